/*
 * Scores the scripted diarizer on synthetic ten-minute conversations with three and five speakers.
 * Each case first diarizes the whole recording in one call and converts the result to DER
 * segments. Its error is compared with an oracle built from the reference turns cut to the chunk
 * grid. The same audio is then diarized again in three consecutive sections through one manager,
 * and those segments must equal the single-call segments exactly.
 */
#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/DiarizerManager.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaro;
using testsupport::SyntheticConversation;

namespace {

// chunkSeconds is the step between chunk starts. chunkCoverage is how far a chunk's frames reach:
// 589 × 0.016875 ≈ 9.94 s, so the last ~0.06 s of every 10 s chunk is never labelled.
constexpr double chunkSeconds = 10;
constexpr double chunkCoverage = 589 * 0.016875;

// Keeps only speaker and time from each result segment, in result order, so results can be scored
// or compared with ==.
std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& segment : result.segments) {
        segments.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    }
    return segments;
}

// The best a chunked diarizer can do: the reference cut to each chunk's frame
// grid, without pieces shorter than the shortest reported segment.
std::vector<DERSpeakerSegment> oracle(const std::vector<DERSpeakerSegment>& reference, double duration,
                                      double minSpeech) {
    std::vector<DERSpeakerSegment> pieces;
    // Worked case with the default 1 s minimum: a turn from 8 to 12 s gives 8–9.94 in chunk 0 and
    // 10–12 in chunk 10. A turn from 9.5 to 10.5 gives 0.44 s and 0.5 s pieces, and both are
    // dropped.
    for (double chunk = 0; chunk < duration; chunk += chunkSeconds) {
        for (const auto& turn : reference) {
            const double start = std::max(turn.start, chunk);
            const double end = std::min(turn.end, chunk + chunkCoverage);
            if (end - start >= minSpeech) pieces.push_back({turn.speaker, start, end});
        }
    }
    return pieces;
}

class DiarizerManagerConversationTest : public ::testing::TestWithParam<int> {
protected:
    // Each call gets its own numbered model folder through count_, so two managers in one test
    // never share model files.
    DiarizerManager ready(int speakers) {
        testsupport::DiarizerScriptedOptions options;
        options.speakers = speakers;
        DiarizerManager manager;
        manager.initialize(testsupport::loadScriptedDiarizerModels(folder.path() / std::to_string(++count_), options));
        return manager;
    }

    testsupport::TemporaryFolder folder;

private:
    int count_ = 0;
};

}  // namespace

TEST_P(DiarizerManagerConversationTest, TenMinutesScoreNearTheOracleInOneCallOrThree) {
    const int speakers = GetParam();
    testsupport::SyntheticConversationOptions options;
    // The seed depends on the speaker count, so each parameter gets a different conversation that
    // is still the same on every run.
    options.seed = static_cast<std::uint64_t>(speakers) * 7919;
    options.speakers = speakers;
    const SyntheticConversation conversation(options);
    const auto reference = conversation.reference();

    auto manager = ready(speakers);
    const auto result = manager.performCompleteDiarization(conversation.samples());
    const auto scored = DiarizationDER::compute(reference, hypothesis(result), 0.01, 0.5);
    const auto best = DiarizationDER::compute(
        reference, oracle(reference, options.durationSeconds, manager.config().minSpeechDuration), 0.01, 0.5);

    EXPECT_EQ(manager.speakerManager.speakerCount(), static_cast<std::size_t>(speakers));
    EXPECT_EQ(scored.confusion, 0);
    EXPECT_EQ(scored.mapping.size(), static_cast<std::size_t>(speakers));
    // The one-call result may exceed the oracle's error by at most 0.005; the oracle value is
    // printed on failure.
    EXPECT_LE(scored.der, best.der + 0.005) << "oracle " << best.der;

    // The same recording in three sections, one manager: the same identities.
    auto sectioned = ready(speakers);
    std::vector<DERSpeakerSegment> sections;
    // The sections are 0–200, 200–400 and 400–600 s. Each boundary is a multiple of chunkSeconds,
    // so the chunks fall on the same grid as in the single call. The start argument shifts the
    // times back onto the recording's clock.
    for (const double start : {0.0, 200.0, 400.0}) {
        const auto part = hypothesis(sectioned.performCompleteDiarization(conversation.section(start, start + 200),
                                                                          16000, start));
        sections.insert(sections.end(), part.begin(), part.end());
    }
    // Equality needs the same speaker ids in every section, so the manager must carry its speaker
    // database from one call to the next.
    EXPECT_EQ(sections, hypothesis(result));
}

INSTANTIATE_TEST_SUITE_P(Speakers, DiarizerManagerConversationTest, ::testing::Values(3, 5));
