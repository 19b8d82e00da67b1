/*
 * Turns one chunk of text into waveform samples by chaining four models read from the store. The
 * duration predictor sets the length, and the text encoder gives the text embedding. Gaussian
 * noise of that length is refined by the vector estimator over totalSteps passes, and the vocoder
 * turns the final latent into samples. Durations are checked against the configuration's latent
 * geometry before the encoder runs, so an unusable duration fails as the predictor's stage. When
 * the chosen estimator takes a longer fixed length, noise and mask are zero-padded to it and the
 * result is cut back before vocoding.
 */
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"

#include "engine/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaro {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using ArrayPtr = std::shared_ptr<MLMultiArray>;

// Speed is floored at 0.05 before dividing, so a speed of zero or below never divides by zero or
// flips a duration's sign; each result is then floored at 0.05 s.
constexpr float minimumSpeed = 0.05f;
constexpr float minimumDuration = 0.05f;
// A waveform length beyond this no longer converts to a 64-bit count.
constexpr float largestWaveform = 0x1.0p62f;

// A missing feature or a non-array value becomes inferenceFailed of the given stage instead of a
// null array reaching later code.
ArrayPtr output(const MLFeatureProvider& outputs, const std::string& name, const std::string& stage) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) {
        throw Supertonic3Error::inferenceFailed(stage, "missing '" + name + "' output");
    }
    return value->multiArrayValue();
}

// [1] followed by the style component's dims after the first.
MLShape styleShape(const std::vector<std::int64_t>& dims) {
    // The batch dimension is forced to 1: dims {3, 50, 256} give {1, 50, 256}, and empty dims give
    // {1}.
    MLShape shape{1};
    if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
    return shape;
}

// Ids outside int32 range are saturated rather than wrapped, so 3000000000 becomes 2147483647.
std::vector<std::int32_t> clampedIds(const std::vector<std::int64_t>& ids) {
    std::vector<std::int32_t> clamped(ids.size());
    std::transform(ids.begin(), ids.end(), clamped.begin(), [](std::int64_t id) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(id, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    });
    return clamped;
}

// Any std::exception from the builder is replaced by invalidTensorShape of stage "tensor", whose
// got text carries the value count and the original message.
template <class Make, class T>
ArrayPtr tensor(Make make, const std::vector<T>& values, const MLShape& shape) {
    try {
        return make(values, shape);
    } catch (const std::exception& error) {
        throw Supertonic3Error::invalidTensorShape("tensor", platform::ml::shapeText(shape),
                                                   "len=" + std::to_string(values.size()) + " (" + error.what() + ")");
    }
}

// frame is waveform samples per latent frame (baseChunkSize x chunkCompressFactor) and channels is
// latentDim x chunkCompressFactor; with the defaults that is 512 x 6 = 3072 and 24 x 6 = 144.
struct Geometry {
    std::int64_t sampleRate;
    std::int64_t frame;
    std::int64_t channels;
};

// The configuration's latent geometry; a tts.json of sizes below 1 would divide by zero.
Geometry geometry(const Supertonic3Config& config) {
    Geometry result{config.ae.sampleRate, 0, 0};
    const bool positive = config.ae.sampleRate > 0 && config.ae.baseChunkSize > 0 &&
                          config.ttl.chunkCompressFactor > 0 && config.ttl.latentDim > 0;
    // Any size below 1, or either product overflowing 64 bits, fails as configLoadFailed.
    if (!positive || __builtin_mul_overflow(config.ae.baseChunkSize, config.ttl.chunkCompressFactor, &result.frame) ||
        __builtin_mul_overflow(config.ttl.latentDim, config.ttl.chunkCompressFactor, &result.channels)) {
        throw Supertonic3Error::configLoadFailed("the latent geometry is not a set of positive sizes");
    }
    return result;
}

// Before anything else runs: a duration the latent cannot hold fails the predictor's stage.
void requireRepresentable(const std::vector<float>& durations, const Geometry& geometry) {
    for (const float duration : durations) {
        if (!std::isfinite(duration)) {
            throw Supertonic3Error::inferenceFailed("duration_predictor", "predicted duration is not finite");
        }
        // The product is bounded in float before latentLength converts it to an integer, since
        // converting a float beyond the int64 range has no defined result.
        const bool fits = duration * static_cast<float>(geometry.sampleRate) < largestWaveform;
        const std::int64_t frames =
            fits ? Supertonic3LatentSampler::latentLength(duration, geometry.sampleRate, geometry.frame) : 0;
        // The latent's float bytes must also fit 64 bits; at 44100 Hz with the defaults, 1 s gives
        // ceil(44100 / 3072) = 15 frames, 15 x 144 = 2160 elements and 8640 bytes.
        std::int64_t elements = 0;
        std::int64_t bytes = 0;
        if (!fits || __builtin_mul_overflow(frames, geometry.channels, &elements) ||
            __builtin_mul_overflow(elements, std::int64_t{sizeof(float)}, &bytes)) {
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "predicted duration of " + std::to_string(duration) +
                                          " s needs a latent beyond the largest array");
        }
    }
}

// The first `length` values of each of `count` rows of `from` (each `stride` long), in zero-filled rows `width` long.
std::vector<float> rows(const std::vector<float>& from, std::int64_t count, std::int64_t stride, std::int64_t length,
                        std::int64_t width) {
    // count x width values are zero-filled first; each source row must hold at least `length`
    // values and length must not exceed width. With stride 15, length 15 and width 16, each row
    // gains one trailing zero.
    std::vector<float> result(static_cast<std::size_t>(count * width), 0.0f);
    for (std::int64_t row = 0; row < count; ++row) {
        std::copy_n(from.begin() + row * stride, length, result.begin() + row * width);
    }
    return result;
}

}  // namespace

// The four tensors built once per call and shared by the duration predictor, the text encoder and
// every estimator pass.
struct Supertonic3Synthesizer::TextInputs {
    ArrayPtr textIds;
    ArrayPtr textMask;
    ArrayPtr styleTtl;
    ArrayPtr styleDp;
};

// Keeps the estimator chosen for this latent length beside its inputs, because the padded length P
// it takes can exceed the real length T.
struct Supertonic3Synthesizer::Latent {
    ArrayPtr noisy;     // [1, C, P]
    ArrayPtr mask;      // [1, 1, P]
    Supertonic3ModelStore::Model estimator;
    std::int64_t channels = 0;
    std::int64_t length = 0;  // T
    std::int64_t padded = 0;  // P
};

Supertonic3Synthesizer::Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                               Supertonic3UnicodeProcessor processor,
                                               Supertonic3LatentSampler::RandomSource rng)
    : store_(std::move(store)), processor_(std::move(processor)), rng_(std::move(rng)) {}

Supertonic3Synthesizer::Output Supertonic3Synthesizer::infer(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style,
                                                             std::int64_t totalSteps, float speed) const {
    // Durations come before the encoder, because the representability check and the noise both
    // depend on them.
    const TextInputs inputs = textInputs(text, language, style);
    const std::vector<float> adjusted = durations(inputs, speed);
    // The configuration is held by value so the geometry check and the noise use the same sizes.
    const Supertonic3Config config = store_->config();
    requireRepresentable(adjusted, geometry(config));
    const auto encoded = predict("text_encoder", *store_->textEncoder(),
                                 {{"text_ids", MLFeatureValue(inputs.textIds)},
                                  {"text_mask", MLFeatureValue(inputs.textMask)},
                                  {"style_ttl", MLFeatureValue(inputs.styleTtl)}});
    const ArrayPtr textEmb = output(*encoded, "text_emb", "text_encoder");
    const Latent latent = noise(adjusted, config);
    std::vector<float> samples = vocode(denoised(inputs, textEmb, latent, totalSteps));
    // Only the first duration sets the cut and the returned duration.
    const float duration = adjusted.front();
    // 1.5 s at 44100 Hz wants 66150 samples; the vocoder output is cut to that, or left whole when
    // it is shorter.
    const auto wanted = static_cast<std::int64_t>(duration * static_cast<float>(config.ae.sampleRate));
    const auto kept = std::min(static_cast<std::int64_t>(samples.size()), wanted);
    // When kept is below 1, for example when the vocoder gave no samples, the samples are left as
    // they are.
    if (kept >= 1) samples.resize(static_cast<std::size_t>(kept));
    return {std::move(samples), duration};
}

Supertonic3Synthesizer::TextInputs Supertonic3Synthesizer::textInputs(const std::string& text,
                                                                       const std::string& language,
                                                                       const Supertonic3VoiceStyle& style) const {
    // Only the first row of ids and mask is used; both go into 128-wide shapes, so a processor row
    // of another width fails the builders' count check.
    const auto encoded = processor_.encode({text}, {language});
    constexpr std::int64_t width = Supertonic3Constants::textTFixed;
    return {makeInt32(clampedIds(encoded.ids.front()), {1, width}),
            makeFloat32(encoded.mask.front().front(), {1, 1, width}),
            makeFloat32(style.ttlValues, styleShape(style.ttlDims)),
            makeFloat32(style.dpValues, styleShape(style.dpDims))};
}

std::vector<float> Supertonic3Synthesizer::durations(const TextInputs& inputs, float speed) const {
    const auto predicted = predict("duration_predictor", *store_->durationPredictor(),
                                   {{"text_ids", MLFeatureValue(inputs.textIds)},
                                    {"text_mask", MLFeatureValue(inputs.textMask)},
                                    {"style_dp", MLFeatureValue(inputs.styleDp)}});
    std::vector<float> values =
        Supertonic3MultiArray::extractFloats(*output(*predicted, "duration", "duration_predictor"));
    // A duration of 2.0 s at speed 2 becomes 1.0 s; at speed 0.01 the divisor is 0.05, so the same
    // duration becomes 40 s.
    const float divisor = std::max(speed, minimumSpeed);
    for (float& value : values) value = std::max(value / divisor, minimumDuration);
    return values;
}

Supertonic3Synthesizer::Latent Supertonic3Synthesizer::noise(const std::vector<float>& durations,
                                                             const Supertonic3Config& config) const {
    auto sampled = Supertonic3LatentSampler::sampleNoisyLatent(durations, config.ae.sampleRate, config.ae.baseChunkSize,
                                                               config.ttl.chunkCompressFactor, config.ttl.latentDim,
                                                               rng_);
    const std::int64_t channels = sampled.dims.channels;
    const std::int64_t length = sampled.dims.length;
    // The store returns the estimator for this length together with the length that model takes;
    // when that length is longer, the inputs are padded below.
    auto [estimator, padded] = store_->vectorEstimator(length);
    // A fixed-length model takes zero noise under a zero mask past the latent's end.
    if (padded > length) {
        // With batch 1 the noise is `channels` rows of `length` values, so each row is widened to
        // `padded` with zeros; the mask is a single row, so a resize pads it.
        sampled.noisyLatent = rows(sampled.noisyLatent, channels, length, length, padded);
        sampled.latentMask.resize(static_cast<std::size_t>(padded), 0.0f);
    }
    return {makeFloat32(sampled.noisyLatent, {1, channels, padded}),
            makeFloat32(sampled.latentMask, {1, 1, padded}),
            std::move(estimator),
            channels,
            length,
            padded};
}

ArrayPtr Supertonic3Synthesizer::denoised(const TextInputs& inputs, const ArrayPtr& textEmb, const Latent& latent,
                                          std::int64_t totalSteps) const {
    // Every estimator output is brought to [1, C, P] so it can be fed back as the next
    // noisy_latent.
    const MLShape shape{1, latent.channels, latent.padded};
    // total_step is one array reused by every pass, while current_step is rebuilt each pass with
    // the index 0 to totalSteps - 1. A totalSteps of 0 or less runs no pass, and the noise itself
    // is vocoded.
    const ArrayPtr total = makeFloat32({static_cast<float>(totalSteps)}, {1});
    ArrayPtr current = latent.noisy;
    for (std::int64_t step = 0; step < totalSteps; ++step) {
        const auto outputs = predict("vector_estimator", *latent.estimator,
                                     {{"noisy_latent", MLFeatureValue(current)},
                                      {"text_emb", MLFeatureValue(textEmb)},
                                      {"style_ttl", MLFeatureValue(inputs.styleTtl)},
                                      {"latent_mask", MLFeatureValue(latent.mask)},
                                      {"text_mask", MLFeatureValue(inputs.textMask)},
                                      {"current_step", MLFeatureValue(makeFloat32(
                                                                             {static_cast<float>(step)}, {1}))},
                                      {"total_step", MLFeatureValue(total)}});
        current = reshape(output(*outputs, "denoised_latent", "vector_estimator"), shape);
    }
    // After padding, each channel row is cut back from P to T values, so the vocoder never sees
    // the padded tail.
    if (latent.padded == latent.length) return current;
    const auto values = Supertonic3MultiArray::extractFloats(*current);
    return makeFloat32(rows(values, latent.channels, latent.padded, latent.length, latent.length),
                       {1, latent.channels, latent.length});
}

std::vector<float> Supertonic3Synthesizer::vocode(const ArrayPtr& latent) const {
    // The vocoder is read from the store only now, after every estimator pass.
    const auto outputs = predict("vocoder", *store_->vocoder(), {{"latent", MLFeatureValue(latent)}});
    return Supertonic3MultiArray::extractFloats(*output(*outputs, "wav", "vocoder"));
}

std::shared_ptr<MLFeatureProvider> Supertonic3Synthesizer::predict(std::string_view stage,
                                                                   const platform::ml::MLModel& model,
                                                                   MLFeatureDictionary inputs) {
    // The inputs are moved into a dictionary provider; any std::exception from the model is
    // rethrown as inferenceFailed with the stage and the original message.
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    try {
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw Supertonic3Error::inferenceFailed(std::string(stage), error.what());
    }
}

ArrayPtr Supertonic3Synthesizer::reshape(const ArrayPtr& array, const MLShape& shape) {
    // Counts the target shape's elements with the same overflow check as the multi-array builder.
    std::int64_t count = 1;
    bool overflows = false;
    for (const auto dimension : shape) overflows |= __builtin_mul_overflow(count, dimension, &count);
    if (overflows || count != array->count()) {
        throw Supertonic3Error::invalidTensorShape("vector_estimator", platform::ml::shapeText(shape),
                                                   "count=" + std::to_string(array->count()));
    }
    // An output that is already float32 of the wanted shape is passed through unchanged. Any other
    // is read element by element into a new dense float32 array; that builder's own failure keeps
    // its stage "makeFloat32".
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32) return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::extractFloats(*array), shape);
}

ArrayPtr Supertonic3Synthesizer::makeInt32(const std::vector<std::int32_t>& values, const MLShape& shape) {
    // Routed through tensor() so any failure reports stage "tensor".
    return tensor(Supertonic3MultiArray::makeInt32, values, shape);
}

ArrayPtr Supertonic3Synthesizer::makeFloat32(const std::vector<float>& values, const MLShape& shape) {
    return tensor(Supertonic3MultiArray::makeFloat32, values, shape);
}

}  // namespace tessaro
