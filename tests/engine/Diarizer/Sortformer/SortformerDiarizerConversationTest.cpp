/*
 * Compares streamed and whole-recording Sortformer diarization on ten-minute synthetic
 * conversations with four voices. Each seed builds one conversation. The same samples are fed once
 * in one-second pieces and once in a single processComplete call, and the two timelines must
 * agree. The whole run is then scored against the conversation's reference with the DER
 * computation.
 */
#include "engine/Diarizer/DiarizationDER.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaro;
using testsupport::SyntheticConversation;

namespace {

// Turns every speaker's finalized segments into DER segments labelled by slot, such as slot2.
std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) {
            segments.push_back({"slot" + std::to_string(slot), segment.startTime(), segment.endTime()});
        }
    }
    return segments;
}

// Finalized predictions and every speaker's segments, to compare two runs.
void expectSameTimeline(const DiarizerTimeline& a, const DiarizerTimeline& b) {
    EXPECT_EQ(a.numFinalizedFrames(), b.numFinalizedFrames());
    const auto pa = a.finalizedPredictions(), pb = b.finalizedPredictions();
    ASSERT_EQ(pa.size(), pb.size());
    // Predictions may differ by up to 1e-5, but the segments must match exactly.
    for (std::size_t i = 0; i < pa.size(); ++i) ASSERT_NEAR(pa[i], pb[i], 1e-5) << "value " << i;
    const auto ha = hypothesis(a), hb = hypothesis(b);
    EXPECT_EQ(ha, hb);
}

class SortformerDiarizerConversationTest : public ::testing::TestWithParam<std::uint64_t> {
protected:
    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST_P(SortformerDiarizerConversationTest, TenMinutesOfFourVoicesStreamedOrWholeScoreTheSame) {
    testsupport::SyntheticConversationOptions options;
    options.seed = GetParam();
    options.speakers = 4;
    options.durationSeconds = 600;
    const SyntheticConversation conversation(options);
    const auto& samples = conversation.samples();

    auto streamed = sortformertest::makeReady(folder);
    // Each piece is 16000 samples; the last piece takes whatever remains.
    for (std::size_t at = 0; at < samples.size(); at += 16000) {
        const std::size_t count = std::min<std::size_t>(16000, samples.size() - at);
        streamed->process(std::span(samples).subspan(at, count), std::nullopt);
    }
    // Finalizing flushes the tail, so the streamed timeline covers the same frames as the whole
    // run.
    streamed->finalizeSession();

    auto whole = sortformertest::makeReady(folder);
    whole->processComplete(samples, std::nullopt, std::nullopt, true, nullptr);
    expectSameTimeline(*streamed->timeline(), *whole->timeline());

    const DERResult score =
        DiarizationDER::compute(conversation.reference(), hypothesis(*whole->timeline()), 0.01, 0.5);
    // The DER must be at most 2%, and speaker confusion at most 0.5% of reference speech.
    EXPECT_LE(score.der, 0.02) << "confusion " << score.confusion << " s, miss " << score.miss << " s, false alarm "
                               << score.falseAlarm << " s of " << score.totalRefSpeech << " s";
    EXPECT_LE(score.confusion / score.totalRefSpeech, 0.005);
    EXPECT_EQ(whole->numFramesProcessed(), whole->timeline()->numFinalizedFrames());
}

INSTANTIATE_TEST_SUITE_P(Seeds, SortformerDiarizerConversationTest, ::testing::Values(7, 21));
