/*
 * Turns a chunk of token ids into a waveform in two model passes. The encoder receives the ids
 * zero-padded to a fixed length with a mask, and returns per-channel means, log deviations and log
 * durations. durations() turns those into frame counts, and sampleLatent() expands them into a
 * seeded latent sized to the store's frame bucket. The bucket's synthesizer then renders audio,
 * which is cut to the real frames, faded at both ends and clamped to [-1, 1]. The static helpers
 * read only their arguments, so synthesize() keeps no state between calls.
 */
#include "engine/TTS/Zudoror/Pipeline/InflectSynthesizer.hpp"

#include "engine/TTS/Zudoror/InflectConstants.hpp"
#include "engine/TTS/Zudoror/InflectError.hpp"
#include "engine/TTS/Zudoror/Pipeline/InflectNoise.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace tessaro {
namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

constexpr std::int64_t encoderTokens = InflectConstants::encoderTokens;
// Ceiling used when frame counts or their sum would not fit in a signed 64-bit integer.
constexpr std::int64_t countLimit = std::numeric_limits<std::int64_t>::max();
// 2^63, the first float a signed 64-bit integer cannot hold.
constexpr float firstBeyondInt64 = 0x1.0p63f;
// Samples in each edge fade, truncated toward zero when the millisecond length does not land on a
// whole sample.
constexpr std::size_t fadeSamples =
    static_cast<std::size_t>(InflectConstants::edgeFadeMs * InflectConstants::sampleRate / 1000.0);

// The copy size comes from the span alone, so callers pass exactly as many values as the shape
// holds.
template <typename T>
std::shared_ptr<MLMultiArray> multiArray(std::span<const T> values, const MLShape& shape) {
    auto array = MLMultiArray::make(shape, platform::ml::MLElementType<T>::value);
    std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

// Any std::exception raised while building the inputs or running the model becomes
// predictionFailed carrying the original message, so callers see one error type.
std::shared_ptr<MLFeatureProvider> predict(const platform::ml::MLModel& model, const Inputs& inputs) {
    try {
        const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw InflectError::predictionFailed(error.what());
    }
}

template <typename T>
std::vector<float> widened(const MLMultiArray& array) {
    const auto storage = array.storage<T>();
    // The element count is the array's logical count, floored at zero and capped at the storage
    // length, so a negative or oversized count never reads past the storage.
    const auto count = std::min(static_cast<std::size_t>(std::max<std::int64_t>(array.count(), 0)), storage.size());
    std::vector<float> values(count);
    std::transform(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(count), values.begin(),
                   [](T value) { return static_cast<float>(value); });
    return values;
}

// Checks only the lower bound; extra values pass through and are simply never indexed.
std::vector<float> atLeast(std::vector<float> values, const std::string& name, std::int64_t expected) {
    if (static_cast<std::int64_t>(values.size()) < expected) {
        throw InflectError::predictionFailed("output '" + name + "' holds " + std::to_string(values.size()) +
                                             " values, expected " + std::to_string(expected));
    }
    return values;
}

// Expects non-negative counts and pins at int64 max instead of overflowing; for example, with sum
// at max minus 5 and a count of 10, the test 10 > 5 gives max.
std::int64_t saturatingSum(std::span<const std::int64_t> counts) {
    std::int64_t sum = 0;
    for (std::int64_t count : counts) sum = count > countLimit - sum ? countLimit : sum + count;
    return sum;
}

}  // namespace

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::vector<float> InflectSynthesizer::synthesize(std::span<const std::int32_t> tokens, float noiseScale, float speed,
                                                  std::uint64_t noiseSeed) const {
    const auto n = static_cast<std::int64_t>(tokens.size());
    if (n < 1 || n > encoderTokens) {
        throw InflectError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(encoderTokens) + ")");
    }
    // The encoder always takes encoderTokens positions; ids past n are 0, and the mask marks only
    // the first n positions as real.
    std::vector<std::int32_t> ids(encoderTokens, 0);
    std::copy(tokens.begin(), tokens.end(), ids.begin());
    std::vector<float> mask(encoderTokens, 0.0f);
    std::fill_n(mask.begin(), n, 1.0f);
    const auto encoderOutputs =
        predict(*store_->encoder(), {{"tokens", multiArray<std::int32_t>(ids, {1, encoderTokens})},
                                     {"x_mask", multiArray<float>(mask, {1, 1, encoderTokens})}});
    const std::int64_t channels = InflectConstants::interChannels(variant_);
    // m_p and logs_p are indexed as channels rows of encoderTokens each, so they must hold at
    // least channels × encoderTokens values; logw needs only the n real tokens.
    const auto means = atLeast(floats(*encoderOutputs, "m_p"), "m_p", channels * encoderTokens);
    const auto logStds = atLeast(floats(*encoderOutputs, "logs_p"), "logs_p", channels * encoderTokens);
    const auto logw = atLeast(floats(*encoderOutputs, "logw"), "logw", n);

    const auto counts = durations(std::span(logw).first(static_cast<std::size_t>(n)), speed);
    const std::int64_t frames = saturatingSum(counts);
    // A zero total happens only when every token's duration rounds to zero or below, which would
    // leave nothing to render.
    if (frames < 1) throw InflectError::inputProcessingFailed("predicted zero total duration");
    // A saturated sum also lands here, because it exceeds maxFrames.
    if (frames > InflectConstants::maxFrames) throw InflectError::durationOverflow(frames, InflectConstants::maxFrames);
    // The frame mask and sampleLatent both rely on the returned bucket being at least frames.
    const auto [model, bucket] = store_->synthesizer(frames);

    const auto latent = sampleLatent(means, logStds, counts, channels, bucket, noiseScale, noiseSeed);
    std::vector<float> frameMask(static_cast<std::size_t>(bucket), 0.0f);
    std::fill_n(frameMask.begin(), frames, 1.0f);
    const auto outputs = predict(*model, {{"z_p", multiArray<float>(latent, {1, channels, bucket})},
                                          {"y_mask", multiArray<float>(frameMask, {1, 1, bucket})}});
    auto audio = floats(*outputs, "audio");
    // Each frame yields hopLength samples, so output past frames × hopLength belongs to the padded
    // frames and is dropped; shorter audio is kept as it is.
    const auto kept = static_cast<std::size_t>(frames * InflectConstants::hopLength);
    if (audio.size() > kept) audio.resize(kept);
    // The fade runs before clamping, so it scales the raw model output.
    fadeEdges(audio);
    for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
    return audio;
}

// Example: logw 0.693 (e^logw ≈ 1.9997) at speed 2 gives lengthScale 0.5 and ceil(0.99985) = 1
// frame; at speed 0.5 it gives ceil(3.9994) = 4 frames. A speed of 0 makes lengthScale infinite,
// so the duration is non-finite and the call throws.
std::vector<std::int64_t> InflectSynthesizer::durations(std::span<const float> logw, float speed) {
    const float lengthScale = 1.0f / speed;
    std::vector<std::int64_t> counts;
    counts.reserve(logw.size());
    for (std::size_t token = 0; token < logw.size(); ++token) {
        const float frames = std::ceil(lengthScale * std::exp(logw[token]));
        if (!std::isfinite(frames)) {
            throw InflectError::inputProcessingFailed("non-finite duration for token " + std::to_string(token));
        }
        // A negative ceiling can only come from a negative speed; those tokens get no frames.
        if (frames < 0) {
            counts.push_back(0);
        } else {
            counts.push_back(frames >= firstBeyondInt64 ? countLimit : static_cast<std::int64_t>(frames));
        }
    }
    return counts;
}

// The layout is channel-major: latent value (c, f) sits at c × bucket + f, and token data sits at
// c × encoderTokens + token. Noise is drawn frame by frame and channel by channel from one
// generator, so equal seeds and counts give equal latents. Frames from the total count up to
// bucket stay 0.
std::vector<float> InflectSynthesizer::sampleLatent(std::span<const float> means, std::span<const float> logStds,
                                                    std::span<const std::int64_t> counts, std::int64_t channels,
                                                    std::int64_t bucket, float noiseScale, std::uint64_t seed) {
    std::vector<float> latent(static_cast<std::size_t>(channels * bucket), 0.0f);
    std::vector<float> deviations(static_cast<std::size_t>(channels));
    InflectNoise noise(seed);
    std::int64_t frame = 0;
    for (std::size_t token = 0; token < counts.size(); ++token) {
        // Zero-count tokens draw no noise, so they do not shift the noise stream for later tokens.
        if (counts[token] == 0) continue;
        // A token's deviations hold for all its frames.
        for (std::int64_t channel = 0; channel < channels; ++channel) {
            deviations[static_cast<std::size_t>(channel)] =
                std::exp(logStds[static_cast<std::size_t>(channel * encoderTokens) + token]);
        }
        for (std::int64_t step = 0; step < counts[token]; ++step, ++frame) {
            for (std::int64_t channel = 0; channel < channels; ++channel) {
                const auto at = static_cast<std::size_t>(channel * encoderTokens) + token;
                const float epsilon = noise.gaussian();
                latent[static_cast<std::size_t>(channel * bucket + frame)] =
                    means[at] + noiseScale * (epsilon * deviations[static_cast<std::size_t>(channel)]);
            }
        }
    }
    return latent;
}

// The gain rises as j divided by length, starting at 0; with length 120, the first and last
// samples become 0 and the samples 60 from each end are halved. For a short waveform of odd
// length, the middle sample is untouched; with fewer than two samples, nothing changes.
void InflectSynthesizer::fadeEdges(std::vector<float>& samples) {
    const std::size_t total = samples.size();
    const std::size_t length = total >= 2 * fadeSamples ? fadeSamples : total / 2;
    for (std::size_t j = 0; j < length; ++j) {
        const float gain = static_cast<float>(j) / static_cast<float>(length);
        samples[j] *= gain;
        samples[total - 1 - j] *= gain;
    }
}

// An absent feature and a non-array value both throw predictionFailed; only float32, float16 and
// float64 arrays are accepted, and each is converted to float.
std::vector<float> InflectSynthesizer::floats(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw InflectError::predictionFailed("missing output '" + name + "'");
    switch (array->dataType()) {
        case MLMultiArrayDataType::float32: return widened<float>(*array);
        case MLMultiArrayDataType::float16: return widened<_Float16>(*array);
        case MLMultiArrayDataType::float64: return widened<double>(*array);
        default: throw InflectError::predictionFailed("unsupported dtype for '" + name + "'");
    }
}

}  // namespace tessaro
