/*
 * Tests SlidingWindowAsrConfig: its presets and builders, the batch-recogniser settings derived
 * from it, and validate() on window durations. It also tests the messages and payloads of
 * SlidingWindowAsrError. expectInvalid requires validate to throw an invalidConfiguration error
 * whose message matches exactly and whose what() carries the "Invalid configuration: " prefix.
 * with() sets only the three window durations on a default config.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"

#include <gtest/gtest.h>

#include <limits>

using tessaro::SlidingWindowAsrConfig;
using tessaro::SlidingWindowAsrError;

namespace {

void expectInvalid(const SlidingWindowAsrConfig& config, const std::string& message) {
    try {
        config.validate();
        ADD_FAILURE() << "valid: " << message;
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(std::string(error.what()), "Invalid configuration: " + message);
    }
}

// Every other field keeps its default, so only the durations decide validity.
SlidingWindowAsrConfig with(double left, double chunk, double right) {
    SlidingWindowAsrConfig config;
    config.leftContextSeconds = left;
    config.chunkSeconds = chunk;
    config.rightContextSeconds = right;
    return config;
}

TEST(SlidingWindowAsrConfigTest, PresetsAndBuildersGiveTheirValues) {
    struct Case {
        SlidingWindowAsrConfig config;
        double chunk, hypothesis, left, right, minContext, threshold;
    };
    // In these rows the hypothesis chunk is half the chunk, up to 1.0 s: a 1.5 s chunk gives 0.75,
    // a 4.0 s chunk gives 1.0.
    const std::vector<Case> cases{
        {SlidingWindowAsrConfig::defaultPreset(), 11.0, 2.0, 2.0, 2.0, 10.0, 0.85},
        {SlidingWindowAsrConfig::streaming(), 11.0, 1.0, 2.0, 2.0, 10.0, 0.8},
        {SlidingWindowAsrConfig::custom(4.0, 0.7), 4.0, 1.0, 2.0, 2.0, 10.0, 0.7},
        {SlidingWindowAsrConfig::custom(1.5, 0.9), 1.5, 0.75, 2.0, 2.0, 10.0, 0.9},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.config.chunkSeconds, row.chunk);
        EXPECT_EQ(row.config.hypothesisChunkSeconds, row.hypothesis);
        EXPECT_EQ(row.config.leftContextSeconds, row.left);
        EXPECT_EQ(row.config.rightContextSeconds, row.right);
        EXPECT_EQ(row.config.minContextForConfirmation, row.minContext);
        EXPECT_EQ(row.config.confirmationThreshold, row.threshold);
        EXPECT_EQ(row.config.tdtConfig, std::nullopt);
        EXPECT_EQ(row.config.language, std::nullopt);
    }
    // The window is 2 + 11 + 2 = 15 s, and 15 × 16000 = 240000 samples.
    EXPECT_EQ(SlidingWindowAsrConfig::defaultPreset().windowSamples(), 240000);
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().windowSamples(), 240000);

    tessaro::TdtConfig tdt;
    tdt.blankId = 1024;
    // Chained applying calls keep earlier fields, as the unchanged 0.8 threshold shows.
    const auto applied = SlidingWindowAsrConfig::streaming().applying(tdt).applying(tessaro::Language::french);
    EXPECT_EQ(applied.tdtConfig, tdt);
    EXPECT_EQ(applied.language, tessaro::Language::french);
    EXPECT_EQ(applied.confirmationThreshold, 0.8);
    // Applying an empty optional clears the language instead of leaving it as it was.
    EXPECT_EQ(applied.applying(std::optional<tessaro::Language>()).language, std::nullopt);
}

TEST(SlidingWindowAsrConfigTest, TheBatchRecognisersSettings) {
    // These values describe the recogniser the manager builds from this config.
    const auto config = SlidingWindowAsrConfig::defaultPreset().asrConfig();
    EXPECT_EQ(config.sampleRate(), 16000);
    EXPECT_EQ(config.tdtConfig(), tessaro::TdtConfig());
    EXPECT_EQ(config.tdtConfig().blankId, 8192);
    EXPECT_EQ(config.encoderHiddenSize(), 1024);
    EXPECT_EQ(config.parallelChunkConcurrency(), 4);
    EXPECT_TRUE(config.streamingEnabled());
    EXPECT_EQ(config.streamingThreshold(), 480000);
    EXPECT_EQ(config.melChunkContextOverride(), std::nullopt);
    EXPECT_FALSE(config.dualDecodeArbitration());
    EXPECT_TRUE(config.seamGapRepair());
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 1.5);
    EXPECT_TRUE(config.seamTimingRealignment());
    tessaro::TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    // A TdtConfig applied to the sliding config passes through to the batch settings unchanged.
    EXPECT_EQ(SlidingWindowAsrConfig().applying(tdt).asrConfig().tdtConfig(), tdt);
}

TEST(SlidingWindowAsrConfigTest, AWindowOfAtMostFifteenSecondsValidates) {
    EXPECT_NO_THROW(with(2, 11, 2).validate());
    // A single-sample chunk with no context is the smallest valid window.
    EXPECT_NO_THROW(with(0, 1.0 / 16000, 0).validate());  // one sample
    // Each duration is truncated on its own: 2.0001 s is 32001 samples.
    EXPECT_EQ(with(2, 11, 2.0001).windowSamples(), 240001);
    // The limit is on samples, not seconds: one extra sample is refused. Whole seconds print with
    // ".0", as in "16.0s".
    expectInvalid(with(2, 11, 2.0001),
                  "leftContextSeconds + chunkSeconds + rightContextSeconds = 15.0001s (240001 samples) exceeds the "
                  "model's maximum input of 15.0s (240000 samples at 16 kHz)");
    expectInvalid(with(3, 11, 2), "leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s (256000 samples) "
                                  "exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
}

TEST(SlidingWindowAsrConfigTest, WindowsThatCannotBeScheduledAreRefusedByField) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<SlidingWindowAsrConfig, std::string>> cases{
        {with(2, 0, 2), "chunkSeconds must be at least one sample: 0.0"},
        {with(2, 0.00006, 2), "chunkSeconds must be at least one sample: 6e-05"},
        {with(2, -1, 2), "chunkSeconds must be at least one sample: -1.0"},
        {with(-0.5, 11, 2), "leftContextSeconds must not be negative: -0.5"},
        {with(2, 11, -2), "rightContextSeconds must not be negative: -2.0"},
        {with(nan, 11, 2), "leftContextSeconds must be finite: nan"},
        {with(2, inf, 2), "chunkSeconds must be finite: inf"},
        {with(2, 11, -inf), "rightContextSeconds must not be negative: -inf"},
        {with(2, 1e300, 2), "chunkSeconds is beyond 64-bit sample counts: 1e+300"},
        {with(5e14, 5e14, 2), "leftContextSeconds + chunkSeconds + rightContextSeconds is beyond 64-bit sample counts"},
    };
    for (const auto& [config, message] : cases) expectInvalid(config, message);
}

TEST(SlidingWindowAsrErrorTest, DescriptionsNameTheirPayloads) {
    // Each factory that takes a cause shows the cause's what() after its own prefix.
    const auto cause = std::make_exception_ptr(std::runtime_error("disk on fire"));
    const std::vector<std::pair<SlidingWindowAsrError, std::string>> cases{
        {SlidingWindowAsrError::streamAlreadyExists(tessaro::AudioSource::system),
         "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(cause), "Audio buffer processing failed: disk on fire"},
        {SlidingWindowAsrError::audioConversionFailed(cause), "Audio conversion failed: disk on fire"},
        {SlidingWindowAsrError::modelProcessingFailed(cause), "Model processing failed: disk on fire"},
        {SlidingWindowAsrError::invalidConfiguration("no"), "Invalid configuration: no"},
        {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
    // underlying() hands back the same exception_ptr it was given.
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(cause).underlying(), cause);
    EXPECT_EQ(SlidingWindowAsrError::streamAlreadyExists(tessaro::AudioSource::microphone).source(),
              tessaro::AudioSource::microphone);
    EXPECT_EQ(tessaro::name(tessaro::AudioSource::microphone), "microphone");
}

}  // namespace
