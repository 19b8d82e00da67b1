/*
 * Exercises the FSMN voice-activity detector over scripted preprocessor and scorer models. Audio
 * is cut into overlapping windows, and each window's frames are padded to a bucket and scored into
 * per-frame silence probabilities. decideFsmnSegments then turns those probabilities into
 * millisecond segments. expectedSilence recomputes from frame energy exactly what the scripted
 * pair returns, so whole runs compare for equality.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/VAD/Fsmn/FsmnVadDecision.hpp"
#include "engine/VAD/Fsmn/FsmnVadManager.hpp"
#include "engine/Shared/AudioConverter.hpp"
#include "tests/engine/VAD/Fsmn/ScriptedFsmnModels.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using tessaro::FsmnVadManager;
using tessaro::FsmnVadModels;
using tessaro::FsmnVadSegment;
using platform::ml::ScriptedParameters;

namespace {

// Builds a probability sequence from (count, value) runs; for example {{2, 0.0}, {1, 0.9}} gives
// 0, 0, 0.9.
std::vector<float> frames(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> made;
    for (const auto& [count, value] : runs) made.insert(made.end(), static_cast<std::size_t>(count), value);
    return made;
}

// Writes both bundles under the file names load expects, each with its own scripted parameters,
// then loads the pair from that folder.
FsmnVadModels scriptedModels(const ScriptedParameters& pre = {}, const ScriptedParameters& scorer = {}) {
    fsmntest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "FsmnVadPreprocessor.mlmodelc", {"fsmn-preprocessor", pre});
    platform::ml::writeScriptedBundle(folder / "FsmnVad.mlmodelc", {"fsmn-scorer", scorer});
    return FsmnVadModels::load(folder.path());
}

// Blocks of loud (0.5) and quiet (0.001) noise, one block per 7000 samples.
std::vector<float> speechAndSilence(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::uint32_t state = 7;
    for (std::int64_t i = 0; i < count; ++i) {
        // A fixed linear congruential step makes the audio repeat on every run. The top 24 bits
        // divided by 2^23, minus 1, fall in [-1, 1), and each third 7000-sample block is loud.
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        samples[static_cast<std::size_t>(i)] = noise * ((i / 7000) % 3 == 0 ? 0.5f : 0.001f);
    }
    return samples;
}

// What the scripted pair gives for the whole audio, frame by frame.
std::vector<float> expectedSilence(const std::vector<float>& samples) {
    std::vector<float> scaled(samples.size());
    // Scaled to the 16-bit sample range before measuring energy. Frames are 400 samples with a
    // 160-sample hop, so 560 samples give 2 frames.
    for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 32768.0f;
    std::vector<float> silence;
    for (std::size_t start = 0; start + 400 <= scaled.size(); start += 160) {
        const auto energy = static_cast<float>(fsmntest::frameEnergy(scaled.data() + start));
        // Energy above the threshold counts as speech (probability 0); anything else is silence
        // (0.9).
        silence.push_back(energy > fsmntest::energyThreshold ? 0.0f : 0.9f);
    }
    return silence;
}

// Returns the ASRError message, or a sentinel if the call returns, so a missing throw fails the
// comparison. Other exception types propagate.
std::string asrErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const tessaro::ASRError& error) {
        return error.what();
    }
    return "no ASRError";
}

}  // namespace

TEST(FsmnVadManagerTest, DecisionRuleTable) {
    struct Case {
        std::string name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> segments;
    };
    // Times are milliseconds at 10 ms per frame, so 100 frames span 0 to 1000. Silence at 0.2
    // still counts as speech. Runs of 14 speech frames never open a segment, while 15 do. The 3130
    // end and the split of 7000 frames into two overlapping segments are pinned outputs of the
    // rule.
    const std::vector<Case> cases{
        {"no audio", {}, {}},
        {"100 speech frames", frames({{100, 0.0f}}), {{0, 1000}}},
        {"0.2 counts as speech", frames({{100, 0.2f}}), {{0, 1000}}},
        {"300 speech then 200 silent", frames({{300, 0.0f}, {200, 0.9f}}), {{0, 3130}}},
        {"7000 speech frames", frames({{7000, 0.0f}}), {{0, 60000}, {59660, 70000}}},
        {"runs of 14 never open", frames({{20, 0.9f}, {14, 0.0f}, {20, 0.9f}, {14, 0.1f}, {30, 0.9f}}), {}},
        {"15 in a row open", frames({{40, 0.9f}, {15, 0.0f}, {100, 0.9f}}), {{190, 680}}},
    };
    for (const auto& c : cases) EXPECT_EQ(tessaro::decideFsmnSegments(c.silence), c.segments) << c.name;
}

TEST(FsmnVadManagerTest, WindowsOverlapByTwoFramesAndCoverTheWholeAudio) {
    FsmnVadManager manager(scriptedModels());
    // 1.5 and 3 windows of audio force overlapping windows and a partial last one.
    for (std::int64_t count : {FsmnVadManager::windowSamples * 3 / 2, FsmnVadManager::windowSamples * 3}) {
        SCOPED_TRACE(count);
        const auto samples = speechAndSilence(count);
        fsmntest::Buckets::take();
        const auto silence = manager.silenceProbabilities(samples);
        EXPECT_EQ(silence, expectedSilence(samples));
        // No window may use a bucket larger than 3072 frames.
        for (std::int64_t bucket : fsmntest::Buckets::take()) EXPECT_LE(bucket, 3072);
        EXPECT_EQ(manager.detect(samples), tessaro::decideFsmnSegments(silence));
    }
    // Empty audio gives no segments.
    EXPECT_TRUE(manager.detect(std::span<const float>()).empty());
}

TEST(FsmnVadManagerTest, FramesGoToTheSmallestBucketAndPaddingIsNeverRead) {
    FsmnVadManager manager(scriptedModels());
    // Each frame count goes to the smallest bucket that holds it: 1 and 512 use 512, 513 uses
    // 1024, and 3050 uses 3072.
    const std::vector<std::pair<std::int64_t, std::int64_t>> framesToBucket{{1, 512}, {512, 512}, {513, 1024}, {3050, 3072}};
    for (const auto& [frameCount, bucket] : framesToBucket) {
        // The first frame takes 400 samples and each further frame 160, giving exactly frameCount
        // frames.
        const auto samples = speechAndSilence(400 + (frameCount - 1) * 160);
        fsmntest::Buckets::take();
        const auto silence = manager.silenceProbabilities(samples);
        EXPECT_EQ(fsmntest::Buckets::take(), std::vector<std::int64_t>{bucket}) << frameCount;
        ASSERT_EQ(static_cast<std::int64_t>(silence.size()), frameCount);
        // Padded frames past the real ones must not leak into results; NaN would show they did.
        for (float value : silence) EXPECT_FALSE(std::isnan(value));
    }
}

// Windows reuse their model inputs: a shorter window after a full one in the
// same bucket must still get zeros past its own frames.
TEST(FsmnVadManagerTest, AShorterWindowInTheSameBucketIsPaddedWithZeros) {
    FsmnVadManager manager(scriptedModels());
    const std::int64_t lastFrames = 3000;
    // The audio holds a full first window followed by a second window of exactly 3000 frames,
    // starting one stride later.
    const std::int64_t stride = FsmnVadManager::windowSamples - 4 * FsmnVadManager::frameSamples;
    const auto samples = speechAndSilence(stride + 400 + (lastFrames - 1) * 160);
    fsmntest::Buckets::take();
    fsmntest::Buckets::takeFilledFrames();
    const auto silence = manager.silenceProbabilities(samples);
    EXPECT_EQ(fsmntest::Buckets::take(), (std::vector<std::int64_t>{3072, 3072}));
    // Both windows use the 3072 bucket. The second matches expectations only if frames 3000 onward
    // were zeroed after the first window filled 3050.
    EXPECT_EQ(fsmntest::Buckets::takeFilledFrames(), (std::vector<std::int64_t>{3050, lastFrames}));
    EXPECT_EQ(silence, expectedSilence(samples));
}

TEST(FsmnVadManagerTest, MalformedModelsFailNamingTheShapeOrCount) {
    // Exactly one full window, which is 3050 frames according to the messages below.
    const auto full = speechAndSilence(FsmnVadManager::windowSamples);
    struct Case {
        ScriptedParameters pre, scorer;
        std::string message;
    };
    // Each row breaks one output. Renamed outputs, 100 extra frames (3150 > 3072), a feature width
    // other than 400, and too few frames each give their own message.
    const std::vector<Case> cases{
        {{{"featuresName", "feature"}}, {}, "ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
        {{}, {{"scoresName", "score"}}, "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
        {{{"extraFrames", "100"}}, {}, "ASR processing failed: FSMN-VAD preprocessor produced 3150 frames, more than 3072"},
        {{{"width", "200"}}, {},
         "ASR processing failed: FSMN-VAD preprocessor features have shape [1, 3050, 200], expected [1, F, 400]"},
        {{{"fixedFrames", "2"}}, {},
         "ASR processing failed: FSMN-VAD preprocessor gave 2 frames for a full window, expected at least 3"},
    };
    for (const auto& c : cases) {
        FsmnVadManager manager(scriptedModels(c.pre, c.scorer));
        EXPECT_EQ(asrErrorOf([&] { manager.detect(full); }), c.message);
    }
}

TEST(FsmnVadManagerTest, OtherElementTypesAndRowLayoutsGiveTheSameProbabilities) {
    const auto full = speechAndSilence(FsmnVadManager::windowSamples);
    const auto expected = expectedSilence(full);
    struct Case {
        std::string name;
        ScriptedParameters pre, scorer;
    };
    // Outputs in float16, and score rows padded beyond their two values, must read back to the
    // same probabilities within 1e-3.
    const std::vector<Case> cases{
        {"float16 features", {{"outputType", "float16"}}, {}},
        {"float16 scores", {}, {{"outputType", "float16"}}},
        {"score rows padded past their two values", {}, {{"rowWidth", "5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FsmnVadManager manager(scriptedModels(c.pre, c.scorer));
        const auto silence = manager.silenceProbabilities(full);
        ASSERT_EQ(silence.size(), expected.size());
        for (std::size_t i = 0; i < silence.size(); ++i) ASSERT_NEAR(silence[i], expected[i], 1e-3) << i;
    }
}

TEST(FsmnVadManagerTest, DetectsOnAFileAsOnItsConvertedSamples) {
    const testsupport::TemporaryFolder folder;
    // 48 kHz stereo, so the file goes through conversion to 16 kHz mono.
    std::vector<float> stereo;
    // Each 16 kHz sample is repeated three times on both channels, giving 48 kHz stereo of the
    // same content.
    for (const float sample : speechAndSilence(3 * 16000)) {
        for (int repeat = 0; repeat < 3; ++repeat) stereo.insert(stereo.end(), {sample, sample});
    }
    const auto file = folder / "speech.wav";
    testing_audio::writeAudioFile(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, stereo);
    FsmnVadManager manager(scriptedModels());
    const auto segments = manager.detect(file);
    EXPECT_FALSE(segments.empty());
    // Detecting on the file must equal detecting on the converter's 16 kHz mono output for it.
    EXPECT_EQ(segments, manager.detect(tessaro::AudioConverter().resampleAudioFile(file)));
    EXPECT_THROW(manager.detect(folder / "missing.wav"), platform::audio::AudioFileError);
}
