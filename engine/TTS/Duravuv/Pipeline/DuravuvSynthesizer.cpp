/*
 * Runs one chunk of token ids through the text model, turns its per-token durations into frame
 * counts scaled by speed, repeats each token's prosody and text features across its frames, and
 * feeds them with seeded Gaussian noise to the acoustic model. Every model output goes through
 * readChannelsByTime, which checks name, type and shape before copying, so a malformed output
 * becomes predictionFailed rather than an out-of-range read. Any standard exception from a
 * prediction is rewrapped as predictionFailed.
 */
#include "engine/TTS/Duravuv/Pipeline/DuravuvSynthesizer.hpp"

#include "engine/Diarizer/Offline/Utils/DecimalText.hpp"
#include "engine/TTS/Duravuv/DuravuvConstants.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Duravuv/Pipeline/DuravuvNoise.hpp"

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

constexpr std::int64_t minTokens = 3;
constexpr std::int64_t maxTokens = 512;
// Frame counts and their sums are held at this ceiling instead of wrapping around.
constexpr std::int64_t countLimit = std::numeric_limits<std::int64_t>::max();
// 2^63, the first float a signed 64-bit integer cannot hold.
constexpr float firstBeyondInt64 = 0x1.0p63f;

// Copies bytes into a fresh array of T's element type; the caller must pass a shape whose element
// count equals values.size(), since memcpy checks nothing. Empty values skip the copy.
template <typename T>
std::shared_ptr<MLMultiArray> multiArray(std::span<const T> values, const MLShape& shape) {
    auto array = MLMultiArray::make(shape, platform::ml::MLElementType<T>::value);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size_bytes());
    return array;
}

// Exceptions from building the provider as well as from the model itself come out as
// predictionFailed carrying the original message.
std::shared_ptr<MLFeatureProvider> predict(const platform::ml::MLModel& model, const Inputs& inputs) {
    try {
        const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw DuravuvError::predictionFailed(error.what());
    }
}

// The negated comparison also rejects NaN, because NaN > 0 is false.
void checkInput(std::size_t tokens, float speed) {
    const auto count = static_cast<std::int64_t>(tokens);
    if (count < minTokens || count > maxTokens) {
        throw DuravuvError::inputProcessingFailed("token count " + std::to_string(count) + " out of range (" +
                                                  std::to_string(minTokens) + "..." + std::to_string(maxTokens) + ")");
    }
    if (!(speed > 0)) throw DuravuvError::inputProcessingFailed("speed must be > 0, got " + decimalText(speed));
}

// Adds counts in order, pinning the sum at INT64_MAX once the next addition would pass it; e.g.
// INT64_MAX - 5 plus 10 gives INT64_MAX, and it stays there. Relies on non-negative counts, which
// frameCounts gives.
std::int64_t saturatingSum(std::span<const std::int64_t> counts) {
    std::int64_t sum = 0;
    for (std::int64_t count : counts) sum = count > countLimit - sum ? countLimit : sum + count;
    return sum;
}

std::string expectedShape(const std::string& name, const MLShape& shape, std::int64_t channels, std::int64_t time) {
    return "output '" + name + "' has shape " + platform::ml::shapeText(shape) + ", expected " +
           std::to_string(channels) + "\u00d7" + std::to_string(time);
}

}  // namespace

std::vector<float> DuravuvSynthesizer::synthesize(std::span<const std::int32_t> inputIds, float speed,
                                                  std::uint64_t noiseSeed, const platform::ml::MLModel& text,
                                                  const platform::ml::MLModel& acoustic) {
    checkInput(inputIds.size(), speed);
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const auto textOutputs = predict(text, {{"input_ids", multiArray(inputIds, {1, tokens})}});
    const auto durations = readChannelsByTime(*textOutputs, "duration", 1, tokens);
    const auto prosody = readChannelsByTime(*textOutputs, "d", DuravuvConstants::prosodyChannels, tokens);
    const auto textFeatures = readChannelsByTime(*textOutputs, "asr_tok", DuravuvConstants::textChannels, tokens);

    const auto counts = frameCounts(durations, speed);
    // The saturating total makes one huge duration trip the maxFrames check instead of yielding a
    // wrapped or negative size.
    const std::int64_t frames = saturatingSum(counts);
    if (frames > DuravuvConstants::maxFrames) {
        throw DuravuvError::durationOverflow(frames, DuravuvConstants::maxFrames);
    }
    const auto en = expand(prosody, DuravuvConstants::prosodyChannels, counts);
    const auto asr = expand(textFeatures, DuravuvConstants::textChannels, counts);

    const std::int64_t samples = frames * DuravuvConstants::samplesPerFrame;
    std::vector<float> noise(static_cast<std::size_t>(samples));
    // Equal seeds and equal frame counts give identical noise, so synthesis repeats bit for bit.
    DuravuvNoise(noiseSeed).fill(noise);

    const auto acousticOutputs =
        predict(acoustic, {{"en", multiArray<float>(en, {1, DuravuvConstants::prosodyChannels, frames})},
                           {"asr", multiArray<float>(asr, {1, DuravuvConstants::textChannels, frames})},
                           {"noise", multiArray<float>(noise, {1, 1, samples})}});
    return readChannelsByTime(*acousticOutputs, "audio", 1, samples);
}

std::vector<std::int64_t> DuravuvSynthesizer::frameCounts(std::span<const float> durations, float speed) {
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (float duration : durations) {
        if (!std::isfinite(duration)) throw DuravuvError::predictionFailed("output 'duration' holds a non-finite value");
        // The default rounding mode sends halves to the even neighbour.
        const float rounded = std::nearbyint(duration / speed);
        // A float at or above 2^63 cannot be cast to int64 without undefined behaviour, so it
        // saturates. E.g. at speed 1, 3.5 rounds to 4, 2.5 to 2, and 0.2 to 0, which is lifted to
        // 1 so every token keeps at least one frame; negative values become 1 too.
        if (rounded >= firstBeyondInt64) {
            counts.push_back(countLimit);
        } else {
            counts.push_back(rounded >= 1 ? static_cast<std::int64_t>(rounded) : 1);
        }
    }
    return counts;
}

// Output index is channel * frames + frame; e.g. one channel with values {a, b} and counts {2, 1}
// gives {a, a, b}. The block must hold channels * counts.size() values.
std::vector<float> DuravuvSynthesizer::expand(std::span<const float> block, std::int64_t channels,
                                              std::span<const std::int64_t> counts) {
    const auto tokens = static_cast<std::int64_t>(counts.size());
    const std::int64_t frames = saturatingSum(counts);
    std::vector<float> expanded(static_cast<std::size_t>(channels * frames));
    auto out = expanded.begin();
    for (std::int64_t channel = 0; channel < channels; ++channel) {
        for (std::int64_t token = 0; token < tokens; ++token) {
            out = std::fill_n(out, counts[static_cast<std::size_t>(token)],
                              block[static_cast<std::size_t>(channel * tokens + token)]);
        }
    }
    return expanded;
}

std::vector<float> DuravuvSynthesizer::readChannelsByTime(const MLFeatureProvider& outputs, const std::string& name,
                                                          std::int64_t channels, std::int64_t time) {
    const auto value = outputs.featureValue(name);
    const auto array = value ? value->multiArrayValue() : nullptr;
    if (!array) throw DuravuvError::predictionFailed("missing output '" + name + "'");
    if (array->dataType() != MLMultiArrayDataType::float32) {
        throw DuravuvError::predictionFailed("output '" + name + "' is not float32");
    }
    const MLShape& shape = array->shape();
    // Only the last dimension and the total count are checked, so [1, C, T] and [C, T] both pass.
    if (shape.empty() || shape.back() != time || array->count() != channels * time) {
        throw DuravuvError::predictionFailed(expectedShape(name, shape, channels, time));
    }
    const MLShape& strides = array->strides();
    const std::int64_t timeStride = strides.back();
    // Reading through the array's own strides handles non-contiguous layouts. A one-dimensional
    // array has no channel stride, and the count check then allows only one channel when time is
    // nonzero.
    const std::int64_t channelStride = strides.size() > 1 ? strides[strides.size() - 2] : 0;
    const float* data = static_cast<const float*>(array->dataPointer());
    std::vector<float> block(static_cast<std::size_t>(channels * time));
    auto out = block.begin();
    for (std::int64_t channel = 0; channel < channels; ++channel) {
        const float* row = data + channelStride * channel;
        for (std::int64_t step = 0; step < time; ++step) *out++ = row[timeStride * step];
    }
    return block;
}

}  // namespace tessaro
