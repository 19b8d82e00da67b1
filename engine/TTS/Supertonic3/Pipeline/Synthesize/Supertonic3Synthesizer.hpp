#pragma once

#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "platform/ml/MLFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

class Supertonic3ModelStore;
struct Supertonic3Config;
struct Supertonic3VoiceStyle;

// Runs the model chain on one chunk of text: duration predictor, text encoder,
// noise, the vector estimator `totalSteps` times over its own output, vocoder.
// Keeps no state between calls and reads each model from the store when its
// stage runs, so a store unloaded meanwhile gives notInitialized.
class Supertonic3Synthesizer {
public:
    struct Output {
        std::vector<float> samples;
        float duration = 0;  // the first adjusted predicted duration, seconds
    };

    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::RandomSource rng = Supertonic3LatentSampler::systemUniform);

    // The samples cut to the predicted duration, unless the vocoder gave fewer.
    Output infer(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                 std::int64_t totalSteps, float speed) const;

    // The model's outputs; a failing prediction throws inferenceFailed with the stage.
    static std::shared_ptr<platform::ml::MLFeatureProvider> predict(std::string_view stage,
                                                                    const platform::ml::MLModel& model,
                                                                    platform::ml::MLFeatureDictionary inputs);
    // A float32 array of `shape` with the array's elements; the array itself when
    // it already is one. invalidTensorShape (stage "vector_estimator") when the
    // element counts differ.
    static std::shared_ptr<platform::ml::MLMultiArray> reshape(const std::shared_ptr<platform::ml::MLMultiArray>& array,
                                                               const platform::ml::MLShape& shape);
    // Supertonic3MultiArray's, with every failure as invalidTensorShape of stage "tensor".
    static std::shared_ptr<platform::ml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                                 const platform::ml::MLShape& shape);
    static std::shared_ptr<platform::ml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                   const platform::ml::MLShape& shape);

private:
    struct TextInputs;
    struct Latent;

    TextInputs textInputs(const std::string& text, const std::string& language,
                          const Supertonic3VoiceStyle& style) const;
    std::vector<float> durations(const TextInputs& inputs, float speed) const;
    Latent noise(const std::vector<float>& durations, const Supertonic3Config& config) const;
    std::shared_ptr<platform::ml::MLMultiArray> denoised(const TextInputs& inputs,
                                                         const std::shared_ptr<platform::ml::MLMultiArray>& textEmb,
                                                         const Latent& latent, std::int64_t totalSteps) const;
    std::vector<float> vocode(const std::shared_ptr<platform::ml::MLMultiArray>& latent) const;

    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::RandomSource rng_;
};

}  // namespace tessaro
