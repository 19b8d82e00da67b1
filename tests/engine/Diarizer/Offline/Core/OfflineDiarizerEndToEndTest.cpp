#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "tests/engine/Diarizer/Offline/Core/ScriptedOfflinePipeline.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tessaro;

namespace {

// Ten-minute conversations through the whole pipeline, scored against their
// reference turns. Turns last long enough for a window to hold two seconds of
// one voice alone, the least the embedding stage takes; shorter turns are
// the zero-vote re-embedding's case (OfflineDiarizerManagerPipeline).
class OfflineDiarizerEndToEnd : public offlinetest::ScriptedOfflinePipeline {
protected:
    static void expectScore(const DiarizationResult& result, const testsupport::SyntheticConversation& conversation,
                            int speakers) {
        std::set<std::string> labels;
        for (const auto& segment : result.segments) labels.insert(segment.speakerId);
        EXPECT_EQ(labels.size(), static_cast<std::size_t>(speakers));
        // A collar of 0.25 s on either side of every reference boundary.
        const auto score = DiarizationDER::compute(conversation.reference(), hypothesis(result), 0.01, 0.5);
        EXPECT_LE(score.der, 0.02);
        EXPECT_LE(score.confusion, 0.01 * score.totalRefSpeech);
    }

    // The default settings, then the true count under a threshold that
    // leaves every embedding a cluster of its own.
    void expectBounds(int speakers, std::uint64_t seed) {
        const testsupport::SyntheticConversation conversation(
            {.seed = seed, .speakers = speakers, .durationSeconds = 600, .minTurnSeconds = 4.5, .maxTurnSeconds = 8});
        // Models that listen for the carriers of these voices only.
        testsupport::OfflineScriptedOptions options;
        options.speakers = speakers;
        auto diarizer = manager({}, options);
        const auto prepared = diarizer.prepare(conversation.samples());
        {
            SCOPED_TRACE("default settings");
            expectScore(diarizer.cluster(prepared), conversation, speakers);
        }

        auto counted = OfflineDiarizerConfig{}.withSpeakers(speakers);
        counted.clustering.threshold = 0.1;
        const testsupport::CapturedLog vbx("OfflineVBx");
        const auto result = manager(counted, options).cluster(prepared);
        const auto warmStart = offlinetest::startingWith(vbx.messages(), "VBx warm start clusters: ");
        ASSERT_EQ(warmStart.size(), 1u);
        EXPECT_GT(std::stoll(warmStart.front().substr(std::string("VBx warm start clusters: ").size())),
                  prepared.embeddingCount() / 2);
        SCOPED_TRACE("numSpeakers and threshold 0.1");
        expectScore(result, conversation, speakers);
    }
};

}  // namespace

TEST_F(OfflineDiarizerEndToEnd, TwoSpeakers) { expectBounds(2, 11); }

TEST_F(OfflineDiarizerEndToEnd, FourSpeakers) { expectBounds(4, 12); }

TEST_F(OfflineDiarizerEndToEnd, SevenSpeakers) { expectBounds(7, 13); }
