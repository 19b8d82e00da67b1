/*
 * Tests CanaryManager, which splits audio into windows and runs each through scripted
 * preprocessor, encoder, decoder and projection models before joining the token streams into text.
 * The fixture writes a float16 bundle into a fresh numbered subfolder for every manager and gives
 * it the English transcribe prompt. CanaryScriptedModels keeps static records of every model call
 * and picks each window's scripted tokens by the value of that window's first sample, so the
 * fixture resets it on both construction and destruction. Cases cover window bounds, tensor
 * layouts and masks, greedy token choice, stream merging, vocabulary decoding, named errors, file
 * input and concurrent calls.
 */
#include "engine/ASR/Canary/CanaryManager.hpp"

#include "engine/ASR/Canary/CanaryConfig.hpp"
#include "platform/ml/MLError.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/support/CanaryScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <limits>
#include <thread>

using tessaro::CanaryManager;
using tessaro::CanaryModels;
using tessaro::CanaryPrecision;
using testsupport::CanaryBundleOptions;
using testsupport::CanaryScriptedModels;
using testsupport::canaryKeyedAudio;

namespace {

namespace fs = std::filesystem;
using Tokens = std::vector<std::int32_t>;

// First-sample values given to successive windows by canaryKeyedAudio, so the first window reads
// the 0.5 script and the second reads the 0.25 script.
const std::vector<float> keys{0.5f, 0.25f, 0.75f};

class CanaryManagerTest : public ::testing::Test {
protected:
    CanaryManagerTest() { CanaryScriptedModels::reset(); }
    ~CanaryManagerTest() override { CanaryScriptedModels::reset(); }

    CanaryManager manager(const CanaryBundleOptions& options = {},
                          const std::string& vocabulary = testsupport::canaryVocabularyJson()) {
        // The counter gives each manager its own folder, so bundles with different options in one
        // test never overwrite each other.
        const fs::path folder = temporary.path() / std::to_string(folders_++);
        testsupport::writeCanaryModels(folder, CanaryPrecision::fp16, options, vocabulary);
        const auto& prompt = tessaro::CanaryConfig::promptEnTranscribePnc;
        return CanaryManager(CanaryModels::load(folder, CanaryPrecision::fp16), Tokens(prompt.begin(), prompt.end()));
    }

    static std::string transcribe(CanaryManager& recogniser, std::size_t samples) {
        return recogniser.transcribe(canaryKeyedAudio(samples, keys));
    }

    // Returns the exception's message, or a fixed text if nothing was thrown, so a test can
    // compare the whole message at once.
    template <class Call>
    static std::string errorText(Call&& call) {
        try {
            call();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    }

    testsupport::TemporaryFolder temporary;
    int folders_ = 0;
};

}  // namespace

TEST_F(CanaryManagerTest, WindowsOfLongAudioStartEvery12Seconds) {
    struct Case {
        std::size_t samples;
        std::vector<std::pair<float, std::int32_t>> windows;  // first sample, audio_length
    };
    // A window holds up to 240000 samples and a new one starts every 192000. So 240001 samples
    // need a second window from 192000 holding 48001, 400000 fits a second window of 208000, and
    // 432001 needs a third from 384000 holding 48001. Even empty audio gets one window of length
    // 0.
    const std::vector<Case> cases{
        {0, {{0.0f, 0}}},
        {240000, {{0.5f, 240000}}},
        {240001, {{0.5f, 240000}, {0.25f, 48001}}},
        {400000, {{0.5f, 240000}, {0.25f, 208000}}},
        {432001, {{0.5f, 240000}, {0.25f, 240000}, {0.75f, 48001}}},
    };
    auto recogniser = manager();
    for (const auto& c : cases) {
        CanaryScriptedModels::reset();
        EXPECT_EQ(transcribe(recogniser, c.samples), "");
        const auto calls = CanaryScriptedModels::preprocessorCalls();
        const auto encoded = CanaryScriptedModels::encoderCalls();
        ASSERT_EQ(calls.size(), c.windows.size()) << c.samples;
        ASSERT_EQ(encoded.size(), c.windows.size()) << c.samples;
        for (std::size_t w = 0; w < calls.size(); ++w) {
            EXPECT_EQ(calls[w].firstSample, c.windows[w].first) << c.samples << " window " << w;
            EXPECT_EQ(calls[w].audioLength, c.windows[w].second) << c.samples << " window " << w;
            // The encoder's feature length is audio length / 160 + 1, for example 240000 / 160 + 1
            // = 1501.
            EXPECT_EQ(encoded[w].featuresLength, c.windows[w].second / 160 + 1) << c.samples << " window " << w;
        }
    }
}

TEST_F(CanaryManagerTest, EmbeddingsHoldTheEncoderFramesThroughTheirStrides) {
    // Encoders with 192 or 200 frames, in float32 or float16, must still give decoder embeddings
    // of exactly 188 frames by 1024 units, with each value in its own place.
    for (const auto& [type, frames] : {std::pair{"float32", 188}, std::pair{"float16", 188}, std::pair{"float32", 192},
                                       std::pair{"float16", 200}}) {
        CanaryScriptedModels::reset();
        CanaryBundleOptions options;
        options.encoderType = type;
        options.encoderFrames = frames;
        auto recogniser = manager(options);
        transcribe(recogniser, 16000);
        const auto calls = CanaryScriptedModels::decoderCalls();
        ASSERT_EQ(calls.size(), 1u);
        const auto& embeddings = *calls[0].embeddings;
        ASSERT_EQ(embeddings.shape(), (platform::ml::MLShape{1, 188, 1024}));
        int wrong = 0;
        for (std::int64_t t = 0; t < 188; ++t) {
            for (std::int64_t h = 0; h < 1024; ++h) {
                // The first value is expected to be the window's key 0.5, and the rest the
                // scripted encoder values.
                const float expected = t == 0 && h == 0 ? 0.5f : testsupport::canaryEncoderValue(h, t);
                wrong += embeddings.valueAt({0, t, h}) != expected;
            }
        }
        EXPECT_EQ(wrong, 0) << type << " " << frames;
    }
}

TEST_F(CanaryManagerTest, TheEncoderMaskCoversTheEncoderLength) {
    for (const auto& [length, ones] : std::vector<std::pair<std::string, int>>{
             {"0", 1}, {"1", 1}, {"50", 50}, {"188", 188}, {"300", 188}, {"none", 188}}) {
        CanaryScriptedModels::reset();
        CanaryBundleOptions options;
        options.encoderLength = length;
        auto recogniser = manager(options);
        transcribe(recogniser, 1000);
        const auto calls = CanaryScriptedModels::decoderCalls();
        ASSERT_EQ(calls.size(), 1u);
        std::vector<float> expected(188, 0.0f);
        std::fill_n(expected.begin(), ones, 1.0f);
        EXPECT_EQ(calls[0].encoderMask, expected) << length;
    }
}

TEST_F(CanaryManagerTest, EachTokenIsWrittenAfterThePromptAndMasked) {
    // Two scripted tokens take three decoder steps. The prompt fills positions 0 to 9, and each
    // new token is written at the next position while one more 1 enters the mask. The projection
    // reads position 9 + step, whose id is the last one written.
    CanaryScriptedModels::script(0.5f, {100, 101});
    auto recogniser = manager();
    EXPECT_EQ(transcribe(recogniser, 16000), "Hello,");
    const auto decoded = CanaryScriptedModels::decoderCalls();
    const auto projected = CanaryScriptedModels::projectionCalls();
    ASSERT_EQ(decoded.size(), 3u);
    ASSERT_EQ(projected.size(), 3u);
    const auto& prompt = tessaro::CanaryConfig::promptEnTranscribePnc;
    for (std::size_t step = 0; step < 3; ++step) {
        Tokens ids(128, 0);
        std::ranges::copy(prompt, ids.begin());
        std::vector<float> mask(128, 0.0f);
        std::fill_n(mask.begin(), 10 + step, 1.0f);
        if (step > 0) ids[10] = 100;
        if (step > 1) ids[11] = 101;
        EXPECT_EQ(decoded[step].inputIds, ids) << step;
        EXPECT_EQ(decoded[step].decoderMask, mask) << step;
        EXPECT_EQ(projected[step].position, static_cast<std::int64_t>(9 + step)) << step;
        EXPECT_EQ(projected[step].lastId, ids[9 + step]) << step;
        EXPECT_EQ(decoded[step].embeddings, decoded[0].embeddings) << "one context per window";
    }
}

TEST_F(CanaryManagerTest, TheDecoderLengthComesFromTheModel) {
    struct Case {
        std::int64_t declared;
        std::size_t decoderCalls;
        std::size_t maskLength;
        std::string text;
    };
    // 12 positions leave room for two of the script's three tokens.
    for (const Case& c : {Case{128, 4, 128, "Hello, world"}, Case{0, 4, 128, "Hello, world"}, Case{12, 2, 12, "Hello,"},
                          Case{10, 0, 0, ""}}) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.5f, {100, 101, 102});
        CanaryBundleOptions options;
        options.decoderLength = c.declared;
        auto recogniser = manager(options);
        LogCapture log;
        EXPECT_EQ(transcribe(recogniser, 16000), c.text) << c.declared;
        const auto calls = CanaryScriptedModels::decoderCalls();
        ASSERT_EQ(calls.size(), c.decoderCalls) << c.declared;
        if (!calls.empty()) {
            EXPECT_EQ(calls[0].decoderMask.size(), c.maskLength) << c.declared;
        }
        const bool cut = log.everything().find("without the end token") != std::string::npos;
        EXPECT_EQ(cut, c.declared == 12) << c.declared;
    }
}

TEST_F(CanaryManagerTest, AnEmptyPromptDecodesNothing) {
    const fs::path folder = temporary.path() / "unprompted";
    testsupport::writeCanaryModels(folder, CanaryPrecision::fp16);
    CanaryScriptedModels::script(0.5f, {100});
    // With an empty prompt, no decoder call runs and the text is empty, even though a token is
    // scripted.
    CanaryManager recogniser(CanaryModels::load(folder, CanaryPrecision::fp16), {});
    EXPECT_EQ(transcribe(recogniser, 16000), "");
    EXPECT_TRUE(CanaryScriptedModels::decoderCalls().empty());
}

TEST_F(CanaryManagerTest, TheLargestScoreWinsFirstOfTiesNeverNaN) {
    for (const char* type : {"float32", "float16"}) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.5f, {testsupport::canaryTie, testsupport::canaryNaN,
                                            testsupport::canaryAllMinusInfinity});
        CanaryBundleOptions options;
        options.logitsType = type;
        auto recogniser = manager(options);
        transcribe(recogniser, 16000);
        const auto calls = CanaryScriptedModels::projectionCalls();
        // The first projection call reads the prompt and the next three show the scripted rows. A
        // tie chooses 200, a row holding NaN chooses 400, and a row of all minus infinity falls
        // back to id 0.
        ASSERT_EQ(calls.size(), 4u) << type;
        EXPECT_EQ(calls[1].lastId, 200) << type;
        EXPECT_EQ(calls[2].lastId, 400) << type;
        EXPECT_EQ(calls[3].lastId, 0) << type;
    }
}

TEST_F(CanaryManagerTest, TokenStreamsJoinAtTheirLongestSharedRun) {
    struct Case {
        Tokens prefix;
        Tokens suffix;
        Tokens joined;
    };
    // Runs are compared over 32 tokens and must be at least 4 long. The prefix is kept whole and
    // the suffix continues after the shared run. In the second case 3, 4, 5, 6 is shared, so only
    // 7 is added. In the first case the shared 4, 5, 6 is one short, so the streams are simply
    // concatenated. An empty side returns the other.
    const std::vector<Case> cases{
        {{1, 2, 3, 4, 5, 6}, {4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 4, 5, 6, 7, 8}},
        {{1, 2, 3, 4, 5, 6}, {9, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {{1, 2, 3, 4, 9, 9}, {1, 2, 3, 4, 7}, {1, 2, 3, 4, 9, 9, 7}},
        {{}, {1, 2}, {1, 2}},
        {{1, 2}, {}, {1, 2}},
        // Two runs of four: the first found (earliest in the tail) wins.
        {{1, 2, 3, 4, 0, 5, 6, 7, 8}, {5, 6, 7, 8, 9, 1, 2, 3, 4, 10}, {1, 2, 3, 4, 0, 5, 6, 7, 8, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.joined);
    // Only the last and first 32 tokens are compared.
    Tokens prefix{1, 2, 3, 4};
    // Padding to 36 pushes 1, 2, 3, 4 out of the last 32 tokens, so no run is found and the result
    // is the plain concatenation.
    prefix.resize(36, 0);
    const Tokens suffix{9, 1, 2, 3, 4, 8};
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4).size(), prefix.size() + suffix.size());
}

TEST_F(CanaryManagerTest, WindowStreamsAreJoinedBeforeTheText) {
    // 432001 samples give three windows. The first window's 103 is a special token and drops out,
    // leaving Hello a b c d. A second window of 5, 6, 7, 8 matches the first's tail and joins
    // after it, adding e and the comma. A second window of 6, 7, 8 is only three long, so the
    // streams are concatenated. An empty second window leaves the text as it was.
    auto recogniser = manager({}, R"({"5": "\u2581a", "6": "\u2581b", "7": "\u2581c", "8": "\u2581d", "9": "\u2581e",
                                      "100": "\u2581Hello", "101": ",", "103": "<|en|>"})");
    struct Case {
        std::vector<int> second;
        std::string text;
    };
    // The third window starts with the end token and leaves the stream as it was.
    for (const Case& c : {Case{{5, 6, 7, 8, 9, 101}, "Hello a b c d e,"}, Case{{6, 7, 8, 9}, "Hello a b c d b c d e"},
                          Case{{}, "Hello a b c d"}}) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.5f, {103, 100, 5, 6, 7, 8});
        CanaryScriptedModels::script(0.25f, c.second);
        EXPECT_EQ(transcribe(recogniser, 432001), c.text);
        EXPECT_EQ(CanaryScriptedModels::preprocessorCalls().size(), 3u);
    }
    CanaryScriptedModels::reset();
    // Two windows whose only tokens are the special <|en|> give empty text.
    CanaryScriptedModels::script(0.5f, {103, 103});
    EXPECT_EQ(transcribe(recogniser, 400000), "");
}

TEST_F(CanaryManagerTest, SpecialTokensGoInOnePlainScan) {
    std::string opener;
    for (int i = 0; i < 20000; ++i) opener += "<|";
    const fs::path folder = temporary.path() / "vocabulary";
    testsupport::writeCanaryModels(folder, CanaryPrecision::fp16, {},
                                   R"({"100": "<|a|b|>", "101": "\u2581x", "102": "<|", "103": "|>",
                                       "104": "<|<|en|>", "105": "\t", "107": "<|en|>", "108": "\u2581",
                                       "109": ")" + opener + R"("})");
    CanaryManager recogniser(CanaryModels::load(folder, CanaryPrecision::fp16),
                             Tokens(tessaro::CanaryConfig::promptEnTranscribePnc.begin(),
                                    tessaro::CanaryConfig::promptEnTranscribePnc.end()));
    struct Case {
        std::vector<int> script;
        std::string text;
    };
    const std::vector<Case> cases{
        {{100, 101}, "<|a|b|> x"},       // "|b" breaks the pattern
        {{102, 101, 103}, ""},            // "<| x|>" is one special token
        {{104, 101, 105}, "<| x"},        // the inner one goes
        {{101, 108, 107, 101}, "x  x"},   // inner spaces stay
        {{999, 101}, "x"},                // unknown ids are skipped
        // Long text of openers: the last one closes, the rest stay.
        {{109, 103}, opener.substr(2)},
    };
    for (const auto& c : cases) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.5f, c.script);
        EXPECT_EQ(recogniser.transcribe(canaryKeyedAudio(1000, keys)), c.text) << c.text.substr(0, 20);
    }
}

TEST_F(CanaryManagerTest, MissingOutputsAndShortShapesAreNamed) {
    const auto option = [](auto change) {
        CanaryBundleOptions options;
        change(options);
        return options;
    };
    const std::string prefix = "ASR processing failed: ";
    // Each fault names the model and then the missing output or the wrong shape, after the common
    // prefix. A missing processed length is reported as a missing processed output.
    const std::vector<std::pair<CanaryBundleOptions, std::string>> cases{
        {option([](auto& o) { o.fault = "noProcessed"; }), "Canary preprocessor produced no `processed`"},
        {option([](auto& o) { o.fault = "noProcessedLength"; }), "Canary preprocessor produced no `processed`"},
        {option([](auto& o) { o.fault = "noEncoder"; }), "Canary encoder produced no `encoder`"},
        {option([](auto& o) { o.fault = "noDecoder"; }), "Canary decoder produced no `decoder`"},
        {option([](auto& o) { o.fault = "noLogits"; }), "Canary projection produced no `logits`"},
        {option([](auto& o) { o.encoderFrames = 187; }),
         "Canary encoder gave `encoder` of shape [1, 1024, 187], expected [1, 1024, 188]"},
        {option([](auto& o) { o.encoderUnits = 1000; }),
         "Canary encoder gave `encoder` of shape [1, 1000, 188], expected [1, 1024, 188]"},
        {option([](auto& o) { o.decoderPositions = 100; }),
         "Canary decoder gave `decoder` of shape [1, 100, 1024], expected [1, 128, 1024]"},
        {option([](auto& o) { o.decoderUnits = 1000; }),
         "Canary decoder gave `decoder` of shape [1, 128, 1000], expected [1, 128, 1024]"},
    };
    for (const auto& [options, text] : cases) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.5f, {100});
        auto recogniser = manager(options);
        EXPECT_EQ(errorText([&] { transcribe(recogniser, 16000); }), prefix + text);
    }
}

TEST_F(CanaryManagerTest, PaddedAndHalfPrecisionDecoderRowsAreRead) {
    // Decoder rows padded to 1040 or 1100 units, or stored as float16, must still decode the 0.25
    // script to the same text.
    for (const auto& [type, units] : {std::pair{"float32", 1040}, std::pair{"float16", 1024}, std::pair{"float16", 1100}}) {
        CanaryScriptedModels::reset();
        CanaryScriptedModels::script(0.25f, {100, 102});
        CanaryBundleOptions options;
        options.decoderType = type;
        options.decoderUnits = units;
        auto recogniser = manager(options);
        EXPECT_EQ(recogniser.transcribe(canaryKeyedAudio(1000, {0.25f})), "Hello world") << type << units;
    }
}

TEST_F(CanaryManagerTest, AFailingLaterWindowFailsTheCall) {
    CanaryScriptedModels::script(0.5f, {100});
    auto recogniser = manager();
    // The second window's key -0.5 makes it fail, and the whole call throws even though the first
    // window decoded. Both projection calls belong to the first window.
    EXPECT_THROW(recogniser.transcribe(canaryKeyedAudio(240001, {0.5f, -0.5f})), platform::ml::MLError);
    EXPECT_EQ(CanaryScriptedModels::projectionCalls().size(), 2u);
}

TEST_F(CanaryManagerTest, AFileIsConvertedTo16kHzMono) {
    const fs::path file = temporary.path() / "stereo.wav";
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // One second of 44.1 kHz stereo at a constant 0.1, expected to reach the preprocessor as about
    // 16000 mono samples, within 2 to allow for resampling.
    const std::vector<float> frames(2 * 44100, 0.1f);
    ASSERT_EQ(sf_writef_float(out, frames.data(), 44100), 44100);
    sf_close(out);

    auto recogniser = manager();
    EXPECT_EQ(recogniser.transcribe(file), "");
    const auto calls = CanaryScriptedModels::preprocessorCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].audioLength, 16000, 2);
    EXPECT_ANY_THROW(recogniser.transcribe(temporary.path() / "missing.wav"));
}

TEST_F(CanaryManagerTest, TwoThreadsTranscribeOneAtATime) {
    // Each transcription of 40 scripted tokens makes 41 projection calls, 82 in all. A single
    // change of first sample between consecutive calls shows that one transcription finished
    // before the other began.
    std::vector<int> script(40, 100);
    CanaryScriptedModels::script(0.5f, script);
    CanaryScriptedModels::script(0.25f, script);
    auto recogniser = manager();
    std::thread first([&] { recogniser.transcribe(canaryKeyedAudio(1000, {0.5f})); });
    std::thread second([&] { recogniser.transcribe(canaryKeyedAudio(1000, {0.25f})); });
    first.join();
    second.join();
    const auto calls = CanaryScriptedModels::projectionCalls();
    ASSERT_EQ(calls.size(), 82u);
    int switches = 0;
    for (std::size_t i = 1; i < calls.size(); ++i) switches += calls[i].firstSample != calls[i - 1].firstSample;
    EXPECT_EQ(switches, 1);
}
