/*
 * Shared helpers for the Cohere pipeline tests: a front-end configuration, a vocabulary with
 * awkward keys, seeded noise, a way to turn a thrown exception into its text, and a fixture. The
 * fixture writes scripted models into a temporary folder and runs a pipeline over them. It resets
 * the scripted models on construction and destruction, so scripts and recorded calls do not carry
 * over between tests.
 */
#pragma once

#include "engine/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "engine/ASR/Cohere/CoherePipeline.hpp"
#include "tests/support/CohereScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace cohere_test {

using tessaro::CoherePipeline;
using Language = tessaro::CohereAsrConfig::Language;

// Only the number of mel bands can vary, and every other value is fixed for all tests.
inline tessaro::CohereMelSpectrogram::Config frontEndConfig(int nMels = 128) {
    return {16000, 400, 160, nMels, 0.0f, 8000.0f, 0.97f, 2.0f, 0x1p-24f, 1e-5f};
}

// Byte tokens of "é", a word start, control tokens and keys the reader skips.
inline const std::string vocabularyJson = R"({
  "0": "<unk>", "3": "<|endoftext|>", "4": "<|startoftranscript|>", "7": "<|startofcontext|>",
  "20": "\u2581caf", "21": "<0xC3>", "22": "<0xA9>", "23": "<|nospeech|>", "24": "\u2581au", "25": "\u2581lait",
  "26": "<0xFF>", "27": "", "+12": "twelve", "-3": "minus", "x": "skipped", "99999999999999999999": "huge"
})";

// The same seed gives the same samples, so repeated runs and the reference computation in the
// window test see identical audio. Values lie in [-0.5, 0.5).
inline std::vector<float> noise(std::size_t count, unsigned seed = 5) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = uniform(generator);
    return samples;
}

// Only std::exception is caught, and anything else propagates. A successful call returns the text
// "no error", so a failing text comparison still shows a readable value.
inline std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// A pipeline with the model's front end over scripted models written to a temporary folder.
class PipelineFixture : public ::testing::Test {
protected:
    PipelineFixture() {
        testsupport::CohereScriptedModels::registerOnce();
        testsupport::CohereScriptedModels::reset();
    }
    ~PipelineFixture() override { testsupport::CohereScriptedModels::reset(); }

    // All three model paths are the same folder. A variant option of "v1" selects the v1 decoder,
    // and any other value selects v2.
    CoherePipeline::LoadedModels load(const testsupport::CohereBundleOptions& options = {}) {
        testsupport::writeCohereModels(folder.path(), options, vocabularyJson);
        const auto variant = options.variant == "v1" ? CoherePipeline::DecoderVariant::v1 : CoherePipeline::DecoderVariant::v2;
        return CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(), variant,
                                          platform::ml::MLComputeUnits::cpuOnly);
    }

    CoherePipeline::TranscriptionResult transcribe(const std::vector<float>& audio,
                                                   const CoherePipeline::LoadedModels& models, int maxNewTokens = 50,
                                                   float penalty = 1.0f, int ngram = 0) {
        return pipeline.transcribe(audio, models, Language::english, maxNewTokens, penalty, ngram);
    }

    static void script(testsupport::CohereScript script) { testsupport::CohereScriptedModels::script(0, std::move(script)); }
    static std::vector<testsupport::CohereDecoderStep> steps() { return testsupport::CohereScriptedModels::decoderSteps(); }
    static std::vector<testsupport::CohereEncoderCall> encoderCalls() {
        return testsupport::CohereScriptedModels::encoderCalls();
    }

    testsupport::TemporaryFolder folder;
    // Declared before pipeline, so it is constructed first, and the pipeline then shares it.
    std::shared_ptr<tessaro::CohereMelSpectrogram> front =
        std::make_shared<tessaro::CohereMelSpectrogram>(frontEndConfig());
    CoherePipeline pipeline{front};
};

}  // namespace cohere_test
