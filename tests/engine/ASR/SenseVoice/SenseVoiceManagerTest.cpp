/*
 * Tests the SenseVoice recogniser against scripted encoder models. Each test writes a model folder
 * whose encoder replays the ids and options it is given, builds a manager over it, and transcribes
 * synthetic silence or a file. It then checks the text along with the calls the scripted models
 * recorded through Calls. The fixture clears that record on construction, so each test sees only
 * its own calls, and log lines are checked through LogCapture.
 */
#include "engine/ASR/SenseVoice/SenseVoiceManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "tests/engine/ASR/Paraformer/ScriptedParaformerModels.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace paraformertest;
using tessaro::SenseVoiceConfig;
using tessaro::SenseVoiceEncoderPrecision;
using tessaro::SenseVoiceManager;
using tessaro::SenseVoiceModels;

namespace {

// Id-object vocabulary shared by every manager here: 0 is the blank, 5 and 7 are plain pieces, 8
// to 11 and 13 are tag tokens, and 12 is the piece that comes out as Hi in the text.
const std::string vocabulary = R"({"0": "<blank>", "5": "a", "7": "b", "8": "<|en|>", "9": "<|NEUTRAL|>",
    "10": "<|Speech|>", "11": "<|withitn|>", "12": "\u2581Hi", "13": "<||>"})";

class SenseVoiceManagerTest : public ::testing::Test {
protected:
    SenseVoiceManagerTest() {
        registerOnce();
        Calls::clear();
    }

    // Removes any earlier folder first, so one test can build several managers with different
    // encoder scripts. Language 3 and textNorm 14 are passed through to the encoder call, as the
    // truncation test checks.
    std::unique_ptr<SenseVoiceManager> manager(const ScriptedParameters& encoder, std::int32_t language = 3,
                                               std::int32_t textNorm = 14) {
        std::filesystem::remove_all(temporary / "models");
        writeSenseVoiceFolder(temporary / "models", {}, encoder, vocabulary);
        return std::make_unique<SenseVoiceManager>(
            SenseVoiceModels::load(temporary / "models", SenseVoiceEncoderPrecision::fp16), language, textNorm);
    }

    const testsupport::TemporaryFolder temporary;
    LogCapture log;
};

}  // namespace

TEST(SenseVoiceConfigTest, PicksTheSmallestBucketThatHoldsTheFrames) {
    // Each pair is frames and expected bucket: a count on a boundary keeps that bucket (128 gives
    // 128), one past it moves up (129 gives 256), and anything above 1800 stays at 1800.
    for (const auto& [frames, bucket] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 128}, {128, 128}, {129, 256}, {700, 1024}, {1800, 1800}, {2000, 1800}}) {
        EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;
    }
}

// 700 frames fit the 1024 bucket whole, so the encoder sees length 700 and nothing is logged. 2000
// frames are cut to 1800, and the truncation line is logged for that input only.
TEST_F(SenseVoiceManagerTest, TruncatesPast1800FramesIntoTheLargestBucket) {
    auto recogniser = manager({});
    for (const auto& [frames, bucket, used] : std::vector<std::tuple<int, int, int>>{{700, 1024, 700}, {2000, 1800, 1800}}) {
        EXPECT_EQ(recogniser->transcribe(silence(frames)), "");
        const auto calls = Calls::take("sensevoice");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].bucket, bucket) << frames;
        EXPECT_EQ(calls[0].length, used) << frames;
        EXPECT_EQ(calls[0].language, 3);
        EXPECT_EQ(calls[0].textNorm, 14);
    }
    EXPECT_NE(log.everything().find("Audio exceeds max length; truncating 2000 \u2192 1800 frames"), std::string::npos);
    EXPECT_EQ(log.everything().find("truncating 700"), std::string::npos);
}

TEST_F(SenseVoiceManagerTest, GreedyCtcEmitsRepeatsSeparatedByABlank) {
    // Scripted argmax ids 5,5,0,5,7,7: the repeated 5 collapses to a, the blank 0 lets the next 5
    // count again, and 7,7 collapses to b, giving aab.
    EXPECT_EQ(manager({{"ids", "5,5,0,5,7,7"}})->transcribe(silence(10)), "aab");
}

TEST_F(SenseVoiceManagerTest, DecodesOnlyThePositionsTheLogitsHold) {
    // Ten frames want 14 positions; three are given.
    EXPECT_EQ(manager({{"ids", "5,7,5,7"}, {"positions", "3"}})->transcribe(silence(10)), "aba");
    // Positions past F + 4 are not read.
    EXPECT_EQ(manager({{"ids", "0,0,0,0,0,5,7"}})->transcribe(silence(2)), "a");
}

TEST_F(SenseVoiceManagerTest, DetailedTranscriptionSeparatesTags) {
    auto recogniser = manager({{"ids", "9,0,8,10,11,12,13"}, {"outputType", "float16"}});
    const auto detailed = recogniser->transcribeDetailed(silence(10));
    EXPECT_EQ(detailed.text, "Hi");
    EXPECT_EQ(detailed.language, "en");
    EXPECT_EQ(detailed.tags, (std::vector<std::string>{"NEUTRAL", "en", "Speech", "withitn", ""}));
    EXPECT_EQ(recogniser->transcribe(silence(10)), "Hi");
}

TEST_F(SenseVoiceManagerTest, MissingOrFlatOutputsAreNamed) {
    // Renaming an output in the scripted folder makes transcription fail with a message naming the
    // missing output, first for the encoder and then for the preprocessor.
    EXPECT_EQ(errorText([&] { manager({{"ctc_logitsName", "x"}})->transcribe(silence(4)); }),
              "ASR processing failed: SenseVoice encoder produced no `ctc_logits`");
    std::filesystem::remove_all(temporary / "models");
    writeSenseVoiceFolder(temporary / "models", {{"featuresName", "x"}}, {}, vocabulary);
    SenseVoiceManager missingFeatures(SenseVoiceModels::load(temporary / "models", SenseVoiceEncoderPrecision::fp16), 0, 15);
    EXPECT_EQ(errorText([&] { missingFeatures.transcribe(silence(4)); }),
              "ASR processing failed: SenseVoice preprocessor produced no `features`");
}

TEST_F(SenseVoiceManagerTest, TranscribesAFileAtAnyRateAndChannelCount) {
    const auto file = temporary / "speech.wav";
    // One second of a stereo 440 Hz tone at 44100 Hz; the recorded encoder length of 16 is what
    // the manager passes for this file.
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 44100, 440));
    EXPECT_EQ(manager({{"ids", "8,12"}})->transcribe(file), "Hi");
    EXPECT_EQ(Calls::take("sensevoice").at(0).length, 16);
}

// Forty calls from two threads with a peak concurrency of 1 show the manager runs one
// transcription at a time on a shared instance.
TEST_F(SenseVoiceManagerTest, TwoThreadsOnOneManagerRunOneAtATime) {
    auto recogniser = manager({{"ids", "5"}});
    const auto work = [&] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(recogniser->transcribe(silence(4)), "a");
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(Calls::peakConcurrency(), 1);
    EXPECT_EQ(Calls::take("sensevoice").size(), 40u);
}
