/*
 * Loads the Mimi decoder's starting state from per-tensor binary files and runs the decoder one
 * latent frame at a time. The state maps input names to arrays. Each decoder call feeds these
 * arrays in and then replaces them with the outputs named in stateMapping, so successive calls
 * must share one MimiState in frame order.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/ml/MLModel.hpp"

#include <cstring>
#include <functional>
#include <numeric>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;

namespace tessaro {
namespace {

using namespace PocketTtsSynthesisSupport;

constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;

// An empty shape yields 1.
std::int64_t elementCount(const MLShape& shape) {
    return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
}

// [1, 32], or the 32-element shape the decoder declares for its latent.
MLShape latentShape(const platform::ml::MLModel& model) {
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    const auto declared = inputs.find("latent");
    if (declared != inputs.end() && declared->second.multiArrayConstraint &&
        elementCount(declared->second.multiArrayConstraint->shape) == latentDim) {
        return declared->second.multiArrayConstraint->shape;
    }
    return {1, latentDim};
}

}  // namespace

PocketTtsSynthesizer::MimiState PocketTtsSynthesizer::loadMimiInitialState(const std::filesystem::path& root,
                                                                           const PocketTtsMimiKeys& mimiKeys) {
    const auto folder = root / "constants_bin" / "mimi_init_state";
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        const auto count = static_cast<std::size_t>(array->count());
        const auto file = folder / (name + ".bin");
        // A tensor's file is loaded only if it exists and its size exactly matches the shape's
        // float count; otherwise the array is left as make produced it.
        if (count > 0 && std::filesystem::exists(file)) {
            const std::string bytes = platform::foundation::FileSystem::readFile(file);
            if (bytes.size() == count * sizeof(float)) std::memcpy(array->dataPointer(), bytes.data(), bytes.size());
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

std::vector<float> PocketTtsSynthesizer::runMimiDecoder(std::span<const float> latent, MimiState& state,
                                                        const platform::ml::MLModel& model,
                                                        const PocketTtsMimiKeys& mimiKeys) {
    // The latent must hold exactly latentDim floats.
    Features inputs{{"latent", MLFeatureValue(floatArray(latentShape(model),
                                                           requireCount(latent, latentDim, "latent")))}};
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        const auto tensor = state.tensors.find(input);
        if (tensor == state.tensors.end()) throw processingFailed("Mimi state missing tensor '" + input + "'");
        inputs.insert_or_assign(input, MLFeatureValue(tensor->second));
    }
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    const auto audio = multiArrayOutput(*outputs, mimiKeys.audioOutput);
    if (!audio) throw processingFailed("Missing Mimi audio output");
    auto samples = readFloatArray(*audio, PocketTtsConstants::samplesPerFrame, mimiKeys.audioOutput);
    // State outputs are read only after the audio output. A missing output throws after earlier
    // tensors have already been replaced, which leaves the state partly advanced.
    for (const auto& [input, output] : mimiKeys.stateMapping) {
        auto next = multiArrayOutput(*outputs, output);
        if (!next) throw processingFailed("Missing Mimi state output: " + output + " (for " + input + ")");
        state.tensors[input] = std::move(next);
    }
    return samples;
}

}  // namespace tessaro
