/*
 * Runs a small exported v2 model set, loaded from the QUENLY_TDT_TEST_MODELS directory, through
 * AsrManager on deterministic noise. It checks the encoder length, tokens and frames against
 * greedy.json. The same window is decoded twice, with the fast and the reference kernels, each
 * time with a new manager and decoder state. TearDown switches the reference kernels off, so later
 * tests do not inherit them.
 */
#include "tests/engine/ASR/Parakeet/SlidingWindow/TDT/ParakeetTestSupport.hpp"

#include "platform/ml/mil/Parallel.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

using namespace parakeettest;
using tessaro::BatchRecognizer;
using tessaro::TdtDecoderState;

namespace {

// A tiny exported v2 set run through the model-program backend: preprocessor,
// encoder, prediction network and joint with the real models' features.
const fs::path models = QUENLY_TDT_TEST_MODELS;

// The exporter's noise: a linear congruential generator in four loudness steps.
std::vector<float> exporterAudio() {
    std::vector<float> samples(32000);
    std::uint64_t x = 12345;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // x = (1103515245 · x + 12345) mod 2^31, starting from 12345.
        x = (1103515245 * x + 12345) % (std::uint64_t{1} << 31);
        // Bits 15 to 30 give 0..65535, which is centred and scaled into [-0.5, 0.5).
        const double value = (static_cast<double>((x >> 15) & 0xFFFF) - 32768.0) / 65536.0;
        // n / 4000 % 4 divides each 4000-sample block by 1, 2, 4 or 8 in turn, which runs twice
        // over the 32000 samples.
        samples[n] = static_cast<float>(value / static_cast<double>(1 << (n / 4000 % 4)));
    }
    return samples;
}

class AsrManagerProgramModelsTest : public ParakeetFixture {
protected:
    void TearDown() override { platform::ml::mil::setReferenceKernels(false); }
};

TEST_F(AsrManagerProgramModelsTest, DecodesTheTokensPyTorchDecodesWithFastAndReferenceKernels) {
    std::ifstream file(models / "greedy.json");
    ASSERT_TRUE(file) << models;
    const nlohmann::json expected = nlohmann::json::parse(file);
    const auto tokens = expected["tokens"].get<std::vector<std::int64_t>>();
    ASSERT_FALSE(tokens.empty());
    const std::vector<float> samples = exporterAudio();
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference" : "fast");
        platform::ml::mil::setReferenceKernels(reference);
        AsrManager manager(tessaro::ASRConfig::defaultConfig(), AsrModels::loadLocal(models, AsrModelVersion::v2));
        TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
        const BatchRecognizer::WindowInference window{.samples = samples,
                                                      .originalLength = static_cast<std::int64_t>(samples.size()),
                                                      .actualAudioFrames = std::nullopt,
                                                      .contextFrameAdjustment = 0,
                                                      .isLastChunk = false,
                                                      .globalFrameOffset = 0,
                                                      .language = std::nullopt,
                                                      .emitTokensAfterGlobalFrame = std::nullopt,
                                                      .initialTimeIndexOverride = std::nullopt};
        const auto result = manager.executeMLInferenceWithTimings(window, state, {});
        // 32000 samples give 26 encoder frames, and tokens and frames must match the stored greedy
        // decode under both kernel modes.
        EXPECT_EQ(result.encoderSequenceLength, 26);
        EXPECT_EQ(result.hypothesis.ySequence, tokens);
        EXPECT_EQ(result.hypothesis.timestamps, expected["frames"].get<std::vector<std::int64_t>>());
    }
}

}  // namespace
