/*
 * Checks that LSEENDDiarizer, run on long synthetic four-speaker conversations, produces the same
 * finalized predictions whether the audio arrives whole or is streamed in small pieces. It also
 * checks that the resulting segments score well against the conversation's reference. hypothesis
 * turns each slot's finalized segments into DER segments labelled by slot number.
 */
#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

using tessaro::DERSpeakerSegment;
namespace DiarizationDER = tessaro::DiarizationDER;
using tessaro::DiarizerTimeline;
using tessaro::LSEENDDiarizer;

std::vector<DERSpeakerSegment> hypothesis(const DiarizerTimeline& timeline) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        for (const auto& segment : speaker->finalizedSegments()) {
            // Labels only need to differ between slots; slot 2 becomes "slot2".
            segments.push_back({"slot" + std::to_string(slot), segment.startTime(), segment.endTime()});
        }
    }
    return segments;
}

class LSEENDDiarizerConversationTest : public ::testing::Test {
protected:
    std::shared_ptr<LSEENDDiarizer> diarizer() const {
        return std::make_shared<LSEENDDiarizer>(model, std::nullopt);
    }

    // Streamed in pieces of `pieceSeconds`, then finalized.
    std::vector<float> streamed(const std::vector<float>& audio, double pieceSeconds) const {
        auto streaming = diarizer();
        // At 16 kHz, 0.1 s gives pieces of 1600 samples and 1.0 s gives 16000; the last piece
        // holds whatever remains.
        const auto piece = static_cast<std::size_t>(pieceSeconds * 16000);
        for (std::size_t start = 0; start < audio.size(); start += piece) {
            streaming->process(std::span(audio).subspan(start, std::min(piece, audio.size() - start)), std::nullopt);
        }
        streaming->finalizeSession();
        return streaming->timeline()->finalizedPredictions();
    }

    testsupport::TemporaryFolder folder;
    // Members initialise in declaration order, so the folder exists before the model is loaded
    // into it.
    std::shared_ptr<tessaro::LSEENDModel> model = lseendtest::loadScriptedModel(folder.path());
};

TEST_F(LSEENDDiarizerConversationTest, FourSpeakersGiveTheSameTimelineHoweverFedAndScoreWell) {
    for (const std::uint64_t seed : {3U, 11U}) {
        const testsupport::SyntheticConversation conversation({.seed = seed, .speakers = 4, .durationSeconds = 600});
        const auto& audio = conversation.samples();

        auto whole = diarizer();
        // The true argument finalizes the session, which matches the streamed runs, since each of
        // them ends with finalizeSession.
        const auto timeline = whole->processComplete(audio, std::nullopt, std::nullopt, true, nullptr);
        const auto predictions = timeline->finalizedPredictions();
        EXPECT_EQ(streamed(audio, 0.1), predictions) << "seed " << seed;
        EXPECT_EQ(streamed(audio, 1.0), predictions) << "seed " << seed;

        const auto score = DiarizationDER::compute(conversation.reference(), hypothesis(*timeline), 0.01, 0.5);
        // Each of the two seeds gives 600 s of audio; the error rate must stay at or below 0.01
        // with no speaker confusion at all.
        EXPECT_LE(score.der, 0.01) << "seed " << seed << " miss " << score.miss << " false alarm " << score.falseAlarm;
        EXPECT_EQ(score.confusion, 0.0) << "seed " << seed;
    }
}

}  // namespace
