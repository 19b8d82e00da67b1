/*
 * Tests VadManager's scoring against the recording scripted model. They cover how a chunk is cut
 * or padded and prefixed with 64 context samples into the model's 4160-value input. They also
 * cover how process splits audio into 4096-sample slices while threading hidden, cell and context
 * state, and the voice threshold. Further cases check how outputs are matched by name, how errors
 * are worded, that input arrays are reused, how caller states are sized, how a manager without a
 * model behaves, and that buffers and files are converted before scoring. The fixture's
 * constructor drains SileroCalls so recordings from earlier tests never leak in, and LogCapture
 * collects log lines for the message checks.
 */
#include "engine/VAD/VadError.hpp"
#include "engine/VAD/VadManager.hpp"
#include "platform/audio/AudioFile.hpp"
#include "tests/engine/Shared/Download/LogCapture.hpp"
#include "tests/engine/VAD/VadTestSupport.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <vector>

using platform::ml::ScriptedParameters;
using tessaro::VadConfig;
using tessaro::VadError;
using tessaro::VadManager;
using tessaro::VadState;
using vadtest::managerWith;
using vadtest::SileroCall;
using vadtest::SileroCalls;

namespace {

// Values repeat every 997 samples, so the first samples of successive 4096-sample slices differ:
// index 0 gives 0, 4096 gives 0.108 and 8192 gives 0.216.
std::vector<float> ramp(std::size_t count, float step = 0.001f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = step * static_cast<float>(i % 997);
    return samples;
}

// The caller must keep from + count within the vector's size.
std::vector<float> slice(const std::vector<float>& values, std::size_t from, std::size_t count) {
    return {values.begin() + static_cast<std::ptrdiff_t>(from), values.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// The text of the VadError the call throws.
template <class Call>
std::string vadErrorOf(Call&& call) {
    // Exceptions of other types propagate and fail the test. A call that returns normally gives
    // "no VadError".
    try {
        call();
    } catch (const VadError& error) {
        return error.what();
    }
    return "no VadError";
}

class VadManagerTest : public ::testing::Test {
protected:
    VadManagerTest() { SileroCalls::take(); }

    // Adds "record" = "1" to any other parameters, so the model logs each prediction into
    // SileroCalls.
    static ScriptedParameters recorded(std::map<std::string, std::string> extra = {}) {
        extra["record"] = "1";
        return ScriptedParameters(extra);
    }
    LogCapture log;
};

}  // namespace

TEST_F(VadManagerTest, ChunksAreCutOrPaddedToFullSizeAfterTheContext) {
    auto manager = managerWith(recorded());
    const auto full = ramp(5000);
    struct Case {
        std::string name;
        std::vector<float> chunk;
        std::vector<float> expectedChunk;  // what the model sees after the context
    };
    // Starting at sample 1 makes the last value ramp index 100, which is 0.1. Padding repeats that
    // last value up to 4096 samples.
    std::vector<float> hundred = slice(full, 1, 100);
    std::vector<float> padded = hundred;
    padded.resize(4096, hundred.back());
    // An exact chunk passes through unchanged, a longer one is cut to its first 4096 samples, a
    // shorter one is padded with its last sample, and an empty one becomes 4096 zeros.
    const std::vector<Case> cases{
        {"exact", slice(full, 0, 4096), slice(full, 0, 4096)},
        {"longer", full, slice(full, 0, 4096)},
        {"shorter", hundred, padded},
        {"empty", {}, std::vector<float>(4096, 0.0f)},
    };
    VadState state = VadState::initial();
    // The same state is passed to every case, so every call's first 64 audio values must equal
    // this context.
    state.context = std::vector<float>(64, 0.25f);
    for (const auto& c : cases) {
        const auto result = manager->processChunk(c.chunk, state);
        const auto calls = SileroCalls::take();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        const auto& audio = calls[0].audio;
        ASSERT_EQ(audio.size(), 4160u);
        EXPECT_EQ(slice(audio, 0, 64), state.context) << c.name;
        EXPECT_EQ(slice(audio, 64, 4096), c.expectedChunk) << c.name;
        // The next context is samples 4032 to 4095 of the chunk as the model saw it.
        EXPECT_EQ(result.outputState.context, slice(c.expectedChunk, 4032, 64)) << c.name;
    }
    // The next context of a long chunk is its samples 4032 to 4095; of a short one, copies of its last.
    EXPECT_EQ(manager->processChunk(full).outputState.context, slice(full, 4032, 64));
    EXPECT_EQ(manager->processChunk(hundred).outputState.context, std::vector<float>(64, hundred.back()));
}

TEST_F(VadManagerTest, SamplesAreScoredSliceBySliceThreadingTheState) {
    // 10000 samples make three slices of 4096, 4096 and 1808. Under the default 0.85 threshold,
    // only the second slice's 0.9 is voice.
    auto manager = managerWith(recorded({{"probabilities", "0.1,0.9,0.3"}}));
    const auto samples = ramp(10000);
    const auto results = manager->process(std::span<const float>(samples));
    ASSERT_EQ(results.size(), 3u);
    const auto calls = SileroCalls::take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(slice(calls[0].audio, 64, 4096), slice(samples, 0, 4096));
    EXPECT_EQ(slice(calls[1].audio, 64, 4096), slice(samples, 4096, 4096));
    auto last = slice(samples, 8192, 1808);
    last.resize(4096, last.back());
    EXPECT_EQ(slice(calls[2].audio, 64, 4096), last);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // Each slice starts from the previous output: states grow by one per call.
        EXPECT_EQ(calls[k].hidden, std::vector<float>(128, static_cast<float>(k)));
        EXPECT_EQ(calls[k].cell, std::vector<float>(128, static_cast<float>(k)));
        EXPECT_EQ(results[k].outputState.hiddenState, std::vector<float>(128, static_cast<float>(k + 1)));
        EXPECT_GE(results[k].processingTime, 0.0);
    }
    // The second call's context is the last 64 samples of the first slice.
    EXPECT_EQ(slice(calls[1].audio, 0, 64), slice(samples, 4032, 64));
    EXPECT_EQ(results[1].probability, 0.9f);
    EXPECT_TRUE(results[1].isVoiceActive);
    EXPECT_FALSE(results[2].isVoiceActive);

    // Empty input produces no results and no prediction.
    EXPECT_TRUE(manager->processAudioSamples({}).empty());
    EXPECT_TRUE(SileroCalls::take().empty());
}

TEST_F(VadManagerTest, VoiceIsActiveFromExactlyTheThreshold) {
    // The default threshold is 0.85, as the last test confirms, so 0.85 counts as voice and 0.8499
    // does not. 8192 zeros make exactly two slices.
    auto manager = managerWith({{"probabilities", "0.85,0.8499"}});
    const auto results = manager->processAudioSamples(std::vector<float>(8192, 0.0f));
    EXPECT_TRUE(results[0].isVoiceActive);
    EXPECT_FALSE(results[1].isVoiceActive);
    VadConfig config;
    config.defaultThreshold = 0.5f;
    // A configured threshold replaces the default, and the comparison is still inclusive.
    EXPECT_TRUE(managerWith({{"probabilities", "0.5"}}, config)->processChunk({}).isVoiceActive);
}

TEST_F(VadManagerTest, OutputsAreFoundByExactNameThenByNameContainingItInSortedOrder) {
    struct Case {
        std::string name;
        ScriptedParameters parameters;
        float probability;
    };
    // Matching ignores letter case and accepts names that contain the expected one. An exact name
    // wins over a decoy that sorts first. Without an exact name, the first containing name in
    // sorted order wins, so the decoy's 0.5 in "A_VAD_output" beats "Z_vad_output". Float16
    // outputs carry 0.75 and 1.0 exactly.
    const std::vector<Case> cases{
        {"other letter case, longer names",
         {{"vadOutput", "Var_VAD_OUTPUT_0"}, {"hiddenOutput", "Var_New_Hidden_State_1"}, {"cellOutput", "x_NEW_CELL_STATE"}},
         0.75f},
        {"exact name before a containing one", {{"decoy", "A_vad_output"}}, 0.75f},
        {"first containing name in sorted order", {{"vadOutput", "Z_vad_output"}, {"decoy", "A_VAD_output"}}, 0.5f},
        {"float16 outputs", {{"outputType", "float16"}}, 0.75f},
    };
    for (const auto& c : cases) {
        auto values = c.parameters.values();
        // The probability is fixed at 0.75, so a result of 0.5 can only come from the decoy.
        values["probabilities"] = "0.75";
        auto manager = managerWith(ScriptedParameters(values));
        const auto result = manager->processChunk({});
        EXPECT_EQ(result.probability, c.probability) << c.name;
        EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f)) << c.name;
        EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 1.0f)) << c.name;
    }
}

TEST_F(VadManagerTest, MissingOrShortOutputsFailWithTheDoubledMessage) {
    struct Case {
        ScriptedParameters parameters;
        std::string logLine;
        std::string description;
    };
    // "probability" does not contain "vad_output", so no output matches. The hiddenCount case
    // passes name lookup but fails the size check, which writes no separate log line, so its
    // logLine is empty.
    const std::vector<Case> cases{
        {{{"vadOutput", "probability"}}, "No vad output found",
         "Model processing failed: Model processing failed: No VAD output"},
        {{{"hiddenOutput", ""}}, "No new hidden state output found",
         "Model processing failed: Model processing failed: No new hidden state output"},
        {{{"cellOutput", ""}}, "No new cell state output found",
         "Model processing failed: Model processing failed: No new cell state output"},
        {{{"hiddenCount", "64"}}, "",
         "Model processing failed: Model processing failed: new_hidden_state output has 64 values, expected 128"},
    };
    for (const auto& c : cases) {
        auto manager = managerWith(c.parameters);
        EXPECT_EQ(vadErrorOf([&] { manager->processChunk({}); }), c.description);
        const auto lines = log.lines();
        if (!c.logLine.empty()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end()) << c.logLine;
        }
        // The wrapping step logs the inner error's description after its own prefix.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.description), lines.end()) << c.description;
    }
    // A prediction failure is wrapped with the runtime's own sentence.
    auto failing = managerWith({{"failAt", "0"}});
    // The runtime's message follows a single prefix, unlike the doubled prefix of the errors
    // raised by the manager itself.
    EXPECT_EQ(vadErrorOf([&] { failing->processChunk({}); }),
              "Model processing failed: The scripted prediction failed.");
}

TEST_F(VadManagerTest, InputArraysAreReusedAndAFailureChangesNothing) {
    // Call 0 gives 0.2, call 1 throws before recording, and call 2 gives 0.4, so exactly two calls
    // are recorded.
    auto manager = managerWith(recorded({{"failAt", "1"}, {"probabilities", "0.2,0.3,0.4"}}));
    const auto samples = ramp(4096);
    const auto first = manager->processChunk(samples);
    EXPECT_THROW(manager->processChunk(samples, first.outputState), VadError);
    const auto second = manager->processChunk(samples, first.outputState);
    const auto calls = SileroCalls::take();
    ASSERT_EQ(calls.size(), 2u);
    // Identical addresses across the calls show the manager hands the model the same input arrays
    // each time.
    EXPECT_EQ(calls[0].audioArray, calls[1].audioArray);
    EXPECT_EQ(calls[0].hiddenArray, calls[1].hiddenArray);
    EXPECT_EQ(calls[0].cellArray, calls[1].cellArray);
    // The hidden state is 2 because the last call starts from the first call's output of 1, so the
    // failed call changed no state.
    EXPECT_EQ(second.outputState.hiddenState, std::vector<float>(128, 2.0f));
    EXPECT_EQ(second.outputState.context, first.outputState.context);
    EXPECT_TRUE(manager->isAvailable());
}

TEST_F(VadManagerTest, ShortCallerStatesAreZeroFilledAndLongOnesCut) {
    auto manager = managerWith(recorded());
    // The state holds 5 hidden values, 300 cell values and a 100-value context. The expectations
    // show the hidden state padded with zeros to 128, the cell state cut to 128 and the context
    // cut to 64.
    const VadState state{std::vector<float>(5, 2.0f), std::vector<float>(300, 3.0f), std::vector<float>(100, 4.0f)};
    manager->processChunk(std::vector<float>(4096, 0.5f), state);
    const auto call = SileroCalls::take().at(0);
    std::vector<float> hidden(128, 0.0f);
    std::fill_n(hidden.begin(), 5, 2.0f);
    EXPECT_EQ(call.hidden, hidden);
    EXPECT_EQ(call.cell, std::vector<float>(128, 3.0f));
    EXPECT_EQ(slice(call.audio, 0, 64), std::vector<float>(64, 4.0f));
    // The chunk starts right after the 64 context values.
    EXPECT_EQ(call.audio[64], 0.5f);
}

TEST_F(VadManagerTest, GivenModelScoresAtOnceAndNoModelAnswersNotInitialized) {
    auto manager = managerWith({{"probabilities", "0.9"}});
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->processChunk({}).probability, 0.9f);
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "VAD initialized with provided model"), lines.end());

    // SkipModelLoading builds a manager with no model. Every scoring entry point must throw "VAD
    // system not initialized", while the config stays readable.
    VadManager empty(VadManager::SkipModelLoading{}, VadConfig::defaultConfig());
    EXPECT_FALSE(empty.isAvailable());
    const std::vector<float> samples(5000, 0.1f);
    const std::string notInitialized = "VAD system not initialized";
    EXPECT_EQ(vadErrorOf([&] { empty.processChunk(samples); }), notInitialized);
    EXPECT_EQ(vadErrorOf([&] { empty.processAudioSamples(samples); }), notInitialized);
    EXPECT_EQ(vadErrorOf([&] { empty.processStreamingChunk(samples, empty.makeStreamState(), {}); }), notInitialized);
    EXPECT_EQ(vadErrorOf([&] { empty.segmentSpeech(std::span<const float>(samples), {}); }), notInitialized);
    EXPECT_EQ(vadErrorOf([&] { empty.segmentSpeechAudio(samples, {}); }), notInitialized);
    EXPECT_EQ(empty.currentConfig().defaultThreshold, 0.85f);
}

TEST_F(VadManagerTest, BuffersAndFilesAreConvertedBeforeScoring) {
    auto manager = managerWith();  // the probability is each chunk's first sample
    const tessaro::AudioConverter converter;

    // 9000 samples at 16 kHz make three chunks. The first chunk is all 0.25, and the chunk
    // starting at sample 4096 is 0.75.
    auto mono = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000), 9000);
    mono->setFrameLength(9000);
    for (std::uint32_t i = 0; i < 9000; ++i) mono->samples(0)[i] = i < 4096 ? 0.25f : 0.75f;
    const auto fromMono = manager->process(*mono);
    ASSERT_EQ(fromMono.size(), 3u);
    EXPECT_EQ(fromMono[0].probability, 0.25f);
    EXPECT_EQ(fromMono[1].probability, 0.75f);

    auto stereo = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(44100, 2), 44100);
    stereo->setFrameLength(44100);
    for (std::uint32_t i = 0; i < 44100; ++i) {
        stereo->samples(0)[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        stereo->samples(1)[i] = 0.25f;
    }
    // One second of 44.1 kHz stereo becomes 16000 samples, and process on the buffer must match
    // scoring the converter's own output.
    const auto converted = converter.resampleBuffer(*stereo);
    ASSERT_EQ(converted.size(), 16000u);
    const auto fromStereo = manager->process(*stereo);
    const auto expected = manager->processAudioSamples(converted);
    ASSERT_EQ(fromStereo.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(fromStereo[i].probability, expected[i].probability);

    const testsupport::TemporaryFolder folder;
    const auto path = folder / "stereo.wav";
    // Writes 2 × 44100 + 7 stereo frames of a 300 Hz tone. The expected chunk count is the
    // converted length rounded up to a multiple of 4096.
    testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100,
                                  testing_audio::interleavedTone(2, 44100, 2 * 44100 + 7, 300.0));
    const auto fromFile = manager->process(path);
    const auto fileSamples = converter.resampleAudioFile(path);
    const auto expectedFile = manager->processAudioSamples(fileSamples);
    ASSERT_EQ(fromFile.size(), (fileSamples.size() + 4095) / 4096);
    for (std::size_t i = 0; i < expectedFile.size(); ++i) EXPECT_EQ(fromFile[i].probability, expectedFile[i].probability);

    // A missing file and a file that is not audio both surface as AudioFileError, not VadError.
    EXPECT_THROW(manager->process(folder / "missing.wav"), platform::audio::AudioFileError);
    folder.write("noise.wav", "not audio at all");
    EXPECT_THROW(manager->process(folder / "noise.wav"), platform::audio::AudioFileError);
}
