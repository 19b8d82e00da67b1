/*
 * Runs the Paraformer manager over scripted preprocessor, encoder, CIF and decoder models written
 * to a temporary folder. Each test builds a fresh model folder from a Script whose parameters tell
 * each scripted stage what to output, and then reads back the calls those stages recorded through
 * Calls. Token ids index the fixed vocabulary below. Tests cover bucketing and truncation, the
 * decode cap, text assembly, tensor layouts, per-token timing, errors for missing or undersized
 * outputs, file input, and use from two threads.
 */
#include "engine/ASR/Paraformer/ParaformerManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Paraformer/ScriptedParaformerModels.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace paraformertest;
using tessaro::ParaformerManager;
using tessaro::ParaformerModels;
using tessaro::ParaformerPrecision;
using tessaro::TimestampedSegment;

namespace {

// Ids are positions in this array, 0 to 13. So id 15 is unknown, 13 has empty text, and 12 is the
// single letter used by the decode-cap test.
const std::string vocabulary =
    R"(["<blank>", "<s>", "</s>", "\u2581he", "\u2581world", "中", "文", "ab@@", "cd", "你", "好", "吗", "a", ""])";

// Weight 1 on the given frames, 0 elsewhere: each fires one token.
std::string firingAt(const std::vector<int>& frames) {
    // Sized to the highest listed frame plus one, so the alphas end at the last firing frame.
    std::vector<double> alphas(static_cast<std::size_t>(*std::max_element(frames.begin(), frames.end()) + 1), 0.0);
    for (const int frame : frames) alphas[static_cast<std::size_t>(frame)] = 1.0;
    return joined(alphas);
}

std::string firstFrames(int count) {
    std::vector<int> frames(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) frames[static_cast<std::size_t>(i)] = i;
    return firingAt(frames);
}

class ParaformerManagerTest : public ::testing::Test {
protected:
    ParaformerManagerTest() {
        registerOnce();
        Calls::clear();
    }

    // A manager over the scripted models; `tokens` are the decoder's ids.
    std::unique_ptr<ParaformerManager> manager(Script script, const std::string& tokens = "") {
        // A non-empty token string replaces whatever decoder parameters the script had.
        if (!tokens.empty()) script.decoder = ScriptedParameters{{"tokens", tokens}};
        // Removing the folder first ensures no file from an earlier script survives into this
        // load.
        std::filesystem::remove_all(temporary / "models");
        writeParaformerFolder(temporary / "models", script, vocabulary);
        return std::make_unique<ParaformerManager>(ParaformerModels::load(temporary / "models", ParaformerPrecision::fp16));
    }
    std::unique_ptr<ParaformerManager> firingManager(const std::string& alphas, const std::string& tokens) {
        Script script;
        script.cif = ScriptedParameters{{"alphas", alphas}};
        return manager(script, tokens);
    }

    const testsupport::TemporaryFolder temporary;
    LogCapture log;
};

}  // namespace

TEST_F(ParaformerManagerTest, EncodesInTheSmallestBucketAndTruncatesPast512Frames) {
    auto recogniser = manager({});
    // 100 and 300 frames fit their buckets whole. 600 frames exceed 512, so only 512 are passed
    // and a truncation line is logged.
    for (const auto& [frames, bucket, used] : std::vector<std::tuple<int, int, int>>{{100, 128, 100}, {300, 512, 300}, {600, 512, 512}}) {
        EXPECT_EQ(recogniser->transcribe(silence(frames)), "");
        const auto calls = Calls::take("encoder");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].bucket, bucket) << frames;
        EXPECT_EQ(calls[0].length, used) << frames;
    }
    const auto everything = log.everything();
    EXPECT_NE(everything.find("audio too long (600 frames); truncating to 512"), std::string::npos);
    // A frame count within range must not log the truncation warning.
    EXPECT_EQ(everything.find("audio too long (100"), std::string::npos);
}

TEST_F(ParaformerManagerTest, NoFiredTokenSkipsTheDecoder) {
    auto recogniser = manager({});
    EXPECT_EQ(recogniser->transcribe(silence(20)), "");
    EXPECT_TRUE(recogniser->transcribeWithTimestamps(silence(20)).empty());
    EXPECT_TRUE(Calls::take("decoder").empty());
}

TEST_F(ParaformerManagerTest, DecodesAtMost128FiredTokens) {
    // 129 frames fire, but only 128 tokens reach the decoder, all id 12, so the text is 128 copies
    // of a. The decoder still sees all 200 encoder frames.
    auto recogniser = firingManager(firstFrames(129), joined(std::vector<double>(128, 12)));
    EXPECT_EQ(recogniser->transcribe(silence(200)), std::string(128, 'a'));
    const auto calls = Calls::take("decoder");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tokens, 128);
    EXPECT_EQ(calls[0].length, 200);
}

TEST_F(ParaformerManagerTest, PlainTextSpacesOnlyAtWordBoundaries) {
    // Start, "▁he", "▁world", "中", "文", "ab@@", "cd", end, an unknown id, an empty text.
    auto recogniser = firingManager(firstFrames(10), "1,3,4,5,6,7,8,2,15,13");
    // The start and end markers, the unknown 15 and the empty 13 add nothing. Word-start pieces
    // get a space except at the very beginning, and ab@@ stays as written in plain text.
    EXPECT_EQ(recogniser->transcribe(silence(20)), "he world中文ab@@cd");
    const auto segments = recogniser->transcribeWithTimestamps(silence(20));
    std::vector<std::string> texts;
    for (const auto& segment : segments) texts.push_back(segment.text);
    // In timed segments, ab@@ and cd merge into the single word abcd, and every other token
    // becomes its own segment.
    EXPECT_EQ(texts, (std::vector<std::string>{"he", "world", "中", "文", "abcd"}));
}

TEST_F(ParaformerManagerTest, Float16EncoderOutputGivesTheSameTranscript) {
    Script script;
    // Encoder output, CIF input and decoder output all switch to float16, and the transcript must
    // not change.
    script.encoder = ScriptedParameters{{"outputType", "float16"}};
    script.cif = ScriptedParameters{{"alphas", firstFrames(3)}, {"inputType", "float16"}};
    script.decoder = ScriptedParameters{{"tokens", "9,10,11"}, {"outputType", "float16"}};
    EXPECT_EQ(manager(script)->transcribe(silence(10)), "你好吗");
}

TEST_F(ParaformerManagerTest, EncoderRowsAreReadThroughTheirLayout) {
    // Frames of RMS 0.5; row i holds 0.5 and i + 1, so the first embedding,
    // fired over frames 0 and 1 with weight 0.5 each, is 0.5 and 1.5.
    const std::vector<float> audio(10 * samplesPerFrame, 0.5f);
    const std::vector<std::pair<std::string, ScriptedParameters>> layouts{
        {"float32", {}},
        {"float16", {{"outputType", "float16"}}},
        {"rows of 520", {{"width", "520"}}},
    };
    for (const auto& [name, encoder] : layouts) {
        Script script;
        script.encoder = encoder;
        // The CIF input settings follow each encoder layout, defaulting to float32 and width 512,
        // so only the manager's reading of rows differs between cases.
        script.cif = ScriptedParameters{{"alphas", "0.5,0.5"},
                                        {"inputType", encoder.text("outputType", "float32")},
                                        {"inputWidth", encoder.text("width", "512")}};
        manager(script, "9")->transcribe(audio);
        const auto calls = Calls::take("decoder");
        ASSERT_EQ(calls.size(), 1u) << name;
        // The 520-wide case shows rows are stepped by their real width rather than by 512.
        EXPECT_EQ(calls[0].firstEmbedding, (std::vector<float>{0.5f, 1.5f})) << name;
    }
}

TEST_F(ParaformerManagerTest, EachTokenIsTimedOnItsToneBurst) {
    // Bursts over 10 ms frames 50-79, 150-179 and 250-279 of 3 s of silence;
    // feature frames 8, 25 and 41 (60 ms each) fire the three tokens.
    std::vector<float> audio(48000, 0.0f);
    // Each burst spans 30 frames of 160 samples, 0.3 s, starting at 0.5, 1.5 and 2.5 s.
    for (const int burst : {50, 150, 250}) {
        for (int i = burst * 160; i < (burst + 30) * 160; ++i) {
            audio[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * i / 16000.0));
        }
    }
    auto recogniser = firingManager(firingAt({8, 25, 41}), "9,10,11");
    EXPECT_EQ(recogniser->transcribe(audio), "你好吗");
    const auto segments = recogniser->transcribeWithTimestamps(audio);
    ASSERT_EQ(segments.size(), 3u);
    const std::vector<std::string> texts{"你", "好", "吗"};
    for (std::size_t i = 0; i < 3; ++i) {
        // Times follow the burst edges to within 20 ms, not the fire frames: frame 8 alone would
        // give 0.48 s.
        const double burstStart = 0.5 + static_cast<double>(i);
        EXPECT_EQ(segments[i].text, texts[i]);
        EXPECT_NEAR(segments[i].startTime, burstStart, 0.02) << i;
        EXPECT_NEAR(segments[i].endTime, burstStart + 0.3, 0.02) << i;
    }
}

TEST_F(ParaformerManagerTest, MissingOutputsAreNamed) {
    // Script fields are preprocessor, encoder, CIF and decoder, in that order. Renaming one
    // stage's output makes that stage's error name the output it expected.
    const std::vector<std::pair<Script, std::string>> cases{
        {{{{"featuresName", "x"}}, {}, {}, {}}, "ASR processing failed: Paraformer preprocessor produced no `features`"},
        {{{}, {{"enc_outName", "x"}}, {}, {}}, "ASR processing failed: Paraformer encoder produced no `enc_out`"},
        {{{}, {}, {{"alphasName", "x"}}, {}}, "ASR processing failed: Paraformer CifAlphas produced no `alphas`"},
        {{{}, {}, {{"alphas", "1"}}, {{"logitsName", "x"}}}, "ASR processing failed: Paraformer decoder produced no `logits`"},
    };
    for (const auto& [script, text] : cases) {
        auto recogniser = manager(script);
        EXPECT_EQ(errorText([&] { recogniser->transcribe(silence(10)); }), text);
    }
}

TEST_F(ParaformerManagerTest, OutputsTooSmallForTheFramesAreRefusedNotOverread) {
    // Each stage reports the shape it got and the shape it expected. With 10 frames the encoder
    // output is checked in its 128 bucket, and three fired tokens need three logit rows.
    const std::vector<std::pair<Script, std::string>> cases{
        {{{{"width", "400"}}, {}, {}, {}},
         "ASR processing failed: Paraformer preprocessor gave `features` of shape [1, 10, 400], expected [1, T, 560]"},
        {{{}, {{"width", "256"}}, {}, {}},
         "ASR processing failed: Paraformer encoder gave `enc_out` of shape [1, 128, 256], expected [1, 10, 512]"},
        {{{}, {}, {{"count", "5"}}, {}},
         "ASR processing failed: Paraformer CifAlphas gave `alphas` of shape [1, 5], expected [1, 10]"},
        {{{}, {}, {{"alphas", firstFrames(3)}}, {{"positions", "2"}}},
         "ASR processing failed: Paraformer decoder gave `logits` of shape [1, 2, 16], expected [1, 3, V]"},
    };
    for (const auto& [script, text] : cases) {
        auto recogniser = manager(script);
        EXPECT_EQ(errorText([&] { recogniser->transcribeWithTimestamps(silence(10)); }), text);
    }
}

TEST_F(ParaformerManagerTest, TranscribesAFileAtAnyRateAndChannelCount) {
    const auto file = temporary / "speech.wav";
    // One second of a two-channel 440 Hz tone at 44100 Hz, which the manager must bring down to
    // the 16 frames noted below.
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 44100, 440));
    auto recogniser = firingManager(firstFrames(2), "9,10");
    EXPECT_EQ(recogniser->transcribe(file), "你好");
    const auto calls = Calls::take("encoder");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].length, 16);  // one second at 16 kHz in 960-sample frames
    EXPECT_EQ(recogniser->transcribeWithTimestamps(file).size(), 2u);
    // A missing file throws, but the exact exception type is not pinned.
    EXPECT_THROW(recogniser->transcribe(temporary / "missing.wav"), std::exception);
}

TEST_F(ParaformerManagerTest, TwoThreadsOnOneManagerRunOneAtATime) {
    auto recogniser = firingManager(firstFrames(2), "9,10");
    // Each thread runs 20 transcriptions. A peak concurrency of 1 shows the runs never overlapped,
    // and all 40 encoder calls still happened.
    const auto work = [&] {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(recogniser->transcribe(silence(10)), "你好");
    };
    std::thread first(work);
    std::thread second(work);
    first.join();
    second.join();
    EXPECT_EQ(Calls::peakConcurrency(), 1);
    EXPECT_EQ(Calls::take("encoder").size(), 40u);
}
