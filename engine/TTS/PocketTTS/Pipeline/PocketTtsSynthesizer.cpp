/*
 * Implements the synthesizer's thread-bound model store, its logger, and the flow-decoding and
 * array helpers. These give Gaussian noise for the flow decoder, run the decoder, read model
 * outputs as floats, and build the [1, 1, latentDim] sequence and BOS arrays the flow-LM consumes.
 * flowDecode draws noise from the caller's generator, runs the model and reads back the latent,
 * which the caller feeds to the next step.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesisSupport.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/ml/MLModel.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {
namespace {

using namespace PocketTtsSynthesisSupport;

// Each thread has its own binding, so a new thread sees none until it makes one.
thread_local std::shared_ptr<PocketTtsModelStore> boundStore;

constexpr auto latentDim = static_cast<std::size_t>(PocketTtsConstants::latentDim);

// The float one unit below the float nearest 2π.
constexpr float twoPi = 6.283185F;

}  // namespace

std::shared_ptr<PocketTtsModelStore> PocketTtsSynthesizer::Context::modelStore() { return boundStore; }

PocketTtsSynthesizer::Context::Binding::Binding(std::shared_ptr<PocketTtsModelStore> store)
    : previous_(std::exchange(boundStore, std::move(store))) {}

PocketTtsSynthesizer::Context::Binding::~Binding() { boundStore = std::move(previous_); }

const AppLogger& PocketTtsSynthesizer::logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

std::array<float, 32> PocketTtsSynthesizer::flowNoise(float temperature, SeededRNG& rng) {
    constexpr std::uint32_t bound = (1U << 24) + 1;
    constexpr float unit = 1.0F / 16777216.0F;
    const float scale = std::sqrt(temperature);
    std::array<float, 32> noise{};
    // Box–Muller with only the cosine output. Each value uses two draws scaled by 2^-24 and is
    // multiplied by sqrt(temperature), giving variance temperature; one call takes 64 draws.
    for (float& value : noise) {
        const float u1 = static_cast<float>(SeededRNG::next(rng, bound)) * unit;
        const float u2 = static_cast<float>(SeededRNG::next(rng, bound)) * unit;
        // denorm_min keeps the log finite when u1 is 0.
        const float radius = std::sqrt(-2.0F * std::log(u1 + std::numeric_limits<float>::denorm_min()));
        value = scale * (radius * std::cos(twoPi * u2));
    }
    return noise;
}

std::vector<float> PocketTtsSynthesizer::flowDecode(const MLMultiArray& transformerOut, float temperature,
                                                    const platform::ml::MLModel& model, SeededRNG& rng) {
    // Noise is drawn before the model runs, so the generator advances even if the call then fails.
    const auto noise = flowNoise(temperature, rng);
    const auto transformer = readFloatArray(transformerOut, PocketTtsConstants::transformerDim, "transformer_out");
    auto inputs = floatArray({1, PocketTtsConstants::transformerDim}, transformer);
    auto latentInit = floatArray({1, PocketTtsConstants::latentDim}, noise);
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(
        {{"transformer_out", MLFeatureValue(std::move(inputs))}, {"latent_init", MLFeatureValue(std::move(latentInit))}}));
    const auto names = outputs->featureNames();
    // Prefers latent_final. When that name is absent, the first name the output set yields is read
    // instead; an empty set falls back to latent_final, which then fails below.
    const std::string name = names.contains("latent_final") || names.empty() ? "latent_final" : *names.begin();
    const auto latent = multiArrayOutput(*outputs, name);
    if (!latent) throw processingFailed("Missing fused flow decoder latent_final output");
    return readFloatArray(*latent, PocketTtsConstants::latentDim, name);
}

std::vector<float> PocketTtsSynthesizer::readFloatArray(const MLMultiArray& array, std::int64_t count,
                                                        std::string_view outputName) {
    const std::string name(outputName);
    if (array.dataType() != MLMultiArrayDataType::float32 && array.dataType() != MLMultiArrayDataType::float16) {
        throw processingFailed(name + " output holds " + platform::ml::dataTypeName(array.dataType()) +
                               " elements, expected Float32 or Float16");
    }
    if (array.count() < count) {
        throw processingFailed(name + " output has " + std::to_string(array.count()) + " elements, expected at least " +
                               std::to_string(count));
    }
    std::vector<float> values(static_cast<std::size_t>(count));
    // The memcpy path serves only dense float32; float16 and strided float32 go element by element
    // through value.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (std::int64_t index = 0; index < count; ++index) values[index] = static_cast<float>(array.value(index));
    return values;
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createSequenceFromLatent(std::span<const float> latent) {
    return floatArray({1, 1, PocketTtsConstants::latentDim}, requireCount(latent, latentDim, "latent"));
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createNaNSequence() {
    // The standard quiet NaN fills every latentDim slot.
    const float nan = std::bit_cast<float>(0x7FC00000U);
    const std::vector<float> values(latentDim, nan);
    return floatArray({1, 1, PocketTtsConstants::latentDim}, values);
}

PocketTtsSynthesizer::Array PocketTtsSynthesizer::createBosEmbedding(std::span<const float> embedding) {
    // Rank one, [latentDim], unlike the [1, 1, latentDim] sequences; extra embedding values are
    // ignored.
    return floatArray({PocketTtsConstants::latentDim}, requireCount(embedding, latentDim, "BOS embedding"));
}

}  // namespace tessaro
