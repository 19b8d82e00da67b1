/*
 * Runs two ten-minute synthetic six-speaker conversations through a scripted fast model that
 * voices six speakers. Each is diarized both as a whole recording and as a stream of small blocks.
 * The streamed probabilities must match the whole-recording ones exactly, and the thresholded
 * segments must score low diarization error against the conversation's reference.
 */
#include "engine/Diarizer/DiarizationDER.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "tests/support/Nemotron3ScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <span>

namespace {

using tessaro::Nemotron3Config;
using tessaro::Nemotron3Diarizer;

class Nemotron3DiarizerConversationTest : public ::testing::Test {
protected:
    // A new diarizer is loaded from the folder on each call, so the whole and streaming runs start
    // from independent state.
    Nemotron3Diarizer diarizer() const {
        return Nemotron3Diarizer(config, tessaro::Nemotron3Models::load(config, folder.path(),
                                                                       platform::ml::MLComputeUnits::cpuOnly));
    }

    void SetUp() override {
        nemotron3test::writeModelFolder(folder.path(), config);
        // Written after writeModelFolder, so the six-voice scripted bundle is the one at the
        // model's file name when load reads it.
        platform::ml::writeScriptedBundle(folder.path() / config.modelFileName, nemotron3test::voicesFunction(config, 6));
    }

    Nemotron3Config config = Nemotron3Config::fast();
    testsupport::TemporaryFolder folder;
};

TEST_F(Nemotron3DiarizerConversationTest, SixSpeakersStreamedOrWholeScoreWell) {
    for (const std::uint64_t seed : {5U, 8U}) {
        const testsupport::SyntheticConversation conversation({.seed = seed, .speakers = 6, .durationSeconds = 600});
        const auto& audio = conversation.samples();
        auto whole = diarizer();
        const auto result = whole.processComplete(audio, std::nullopt);

        auto streaming = diarizer();
        std::vector<float> streamed;
        // Blocks of 8000 samples, with the last one shorter, so chunk boundaries fall between
        // appends.
        for (std::size_t start = 0; start < audio.size(); start += 8000) {
            streaming.appendAudio(std::span(audio).subspan(start, std::min<std::size_t>(8000, audio.size() - start)));
            for (const auto& chunk : streaming.processBufferedAudio()) {
                streamed.insert(streamed.end(), chunk.probabilities.begin(), chunk.probabilities.end());
            }
        }
        for (const auto& chunk : streaming.finishStream()) {
            streamed.insert(streamed.end(), chunk.probabilities.begin(), chunk.probabilities.end());
        }
        // Exact equality: streaming has to reproduce the whole-recording result bit for bit, not
        // just within a tolerance.
        EXPECT_EQ(streamed, result.probabilities) << "seed " << seed;

        std::vector<tessaro::DERSpeakerSegment> hypothesis;
        // Eight speaker slots, threshold 0.5, 10 ms frames, and runs shorter than 0.1 s are
        // dropped; slots are labelled by index because they carry no names.
        for (const auto& segment : Nemotron3Diarizer::segments(result.probabilities, result.frameCount, 8, 0.5F, 0.01F, 0.1F)) {
            hypothesis.push_back({"slot" + std::to_string(segment.speakerIndex), segment.startSeconds, segment.endSeconds});
        }
        const auto score = tessaro::DiarizationDER::compute(conversation.reference(), hypothesis, 0.01, 0.5);
        // Overall error must stay within 2 % and speaker confusion within 0.5 %.
        EXPECT_LE(score.der, 0.02) << "seed " << seed;
        EXPECT_LE(score.confusion, 0.005) << "seed " << seed;
    }
}

}  // namespace
