/*
 * Runs one LuxTTS synthesis pass from token ids and prompt audio to 48 kHz samples. It validates
 * the inputs, trims and levels the prompt, turns it into log-mel rows, and sizes the output from
 * token ratios. It then encodes prompt and text tokens together, spreads their embeddings over
 * frames, integrates seeded Gaussian noise through the flow-matching decoder for a fixed number of
 * steps, and hands the generated frames to the vocoder of the matching bucket. Models come from
 * the shared LuxTtsModelStore; every model call and output read reports failure as LuxTtsError
 * inferenceFailed naming its stage.
 */
#include "engine/TTS/LuxTTS/LuxTtsSynthesizer.hpp"

#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsFloatText.hpp"
#include "engine/TTS/LuxTTS/LuxTtsMelExtractor.hpp"
#include "engine/TTS/LuxTTS/LuxTtsSolver.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "platform/ml/MLFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace tessaro {
namespace {

namespace C = LuxTtsConstants;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using Array = std::shared_ptr<MLMultiArray>;

// Formats a shape or strides for error text, e.g. {1, 256} becomes "[1, 256]".
std::string integerList(const MLShape& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Allocation failures are reported as inferenceFailed with stage "allocation".
Array makeArray(const MLShape& shape, MLMultiArrayDataType type) {
    try {
        return MLMultiArray::make(shape, type);
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

// The named arrays are passed as multi-array features; any std::exception from prediction is
// tagged with the stage, such as "FmDecoder step 3".
std::shared_ptr<platform::ml::MLFeatureProvider> predict(const std::string& stage, const platform::ml::MLModel& model,
                                                         const std::map<std::string, Array>& inputs) {
    try {
        return model.prediction(platform::ml::MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)));
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

// Returns a reference into `outputs`, so the provider must outlive every use; callers keep it in a
// local for that reason.
const MLMultiArray& output(const platform::ml::MLFeatureProvider& outputs, const std::string& name,
                           const std::string& stage, const std::string& missing) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw LuxTtsError::inferenceFailed(stage, missing);
    return *value->multiArrayValue();
}

// Rows of a float32 output whose last dimension is contiguous; anything else
// is reported rather than read past the array.
void copyRows(const MLMultiArray& array, float* into, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
    const MLShape& shape = array.shape();
    const MLShape& strides = array.strides();
    const auto rank = shape.size();
    // Needs float32, rank at least 2, a contiguous last dimension and room for the rows and
    // columns asked for; a rank-1 output is rejected.
    bool fits = array.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides.back() == 1 &&
                shape.back() >= rowLength && shape[rank - 2] >= rowCount;
    const std::int64_t rowStride = fits ? strides[rank - 2] : 0;
    if (fits) {
        const auto span = static_cast<std::int64_t>(array.storage<float>().size());
        // The last row read ends at (rowCount − 1) × rowStride + rowLength; e.g. 3 rows of 100
        // with stride 128 need 356 floats of storage.
        fits = rowStride >= 0 && (rowCount == 0 || (rowCount - 1) * rowStride + rowLength <= span);
    }
    if (!fits) {
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + integerList(shape) + " strides " + integerList(strides) +
                       " dtype " + std::to_string(static_cast<std::int32_t>(array.dataType())) + " for " +
                       std::to_string(rowCount) + "\u00d7" + std::to_string(rowLength) + " read");
    }
    const float* data = array.storage<float>().data();
    for (std::int64_t r = 0; r < rowCount; ++r) std::copy_n(data + r * rowStride, rowLength, into + r * rowLength);
}

void checkInputs(const std::vector<std::int64_t>& promptTokenIds, const std::vector<std::int64_t>& textTokenIds,
                 const std::vector<float>& promptAudio, float speed) {
    // Empty prompt or text tokens would leave featuresLength dividing by zero and the encoder with
    // nothing to encode.
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // Written as !(speed > 0) so that NaN is rejected along with zero and negatives.
    if (!(speed > 0.0f)) {
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + luxTtsFloatText(speed) + ")");
    }
    // The encoder takes 32-bit identifiers; a wider one would be cut silently.
    for (const auto& ids : {&promptTokenIds, &textTokenIds}) {
        for (const std::int64_t id : *ids) {
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit in 32 bits");
            }
        }
    }
}

// The first maxPromptSamples samples, raised to targetRms when quieter; the
// RMS before raising is returned with them.
std::pair<std::vector<float>, float> levelledPrompt(const std::vector<float>& audio) {
    // checkInputs has already rejected empty audio, so kept is at least 1 and the division below
    // is by a positive count.
    const auto kept = std::min<std::size_t>(audio.size(), C::maxPromptSamples);
    std::vector<float> samples(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(kept));
    const float meanSquare = platform::dsp::dot(samples.data(), samples.data(), kept) / static_cast<float>(kept);
    // Catches both an all-zero prompt and a NaN mean square.
    if (!(meanSquare > 0.0f)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    // Only a quiet prompt is raised, e.g. one at half the target gets gain 2; a louder prompt
    // keeps its level.
    if (rms < C::targetRms) {
        const float gain = C::targetRms / rms;
        for (float& sample : samples) sample *= gain;
    }
    return {std::move(samples), rms};
}

struct Lengths {
    std::int64_t generated;
    std::int64_t features;
    std::int64_t bucket;
};

// Derives the frame counts and the vocoder bucket, throwing before any model is touched when the
// request cannot fit.
Lengths lengths(std::int64_t promptFrames, std::size_t promptTokens, std::size_t textTokens, float speed) {
    const std::int64_t features =
        LuxTtsSolver::featuresLength(promptFrames, static_cast<std::int64_t>(promptTokens),
                                     static_cast<std::int64_t>(textTokens), static_cast<double>(speed));
    if (features > C::maxFrames) {
        throw LuxTtsError::inputTooLong("features length " + std::to_string(features) +
                                        " > 1024 frames (shorter text or shorter prompt required)");
    }
    const std::int64_t generated = features - promptFrames;
    // The vocoder keeps (generated − 1) hops of audio, so a single generated frame would yield no
    // samples.
    if (generated < 2) {
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(generated) +
                                           " generated frames \u2014 text too short");
    }
    // Takes the first entry of vocoderBuckets, in its stored order, that holds all generated
    // frames.
    const auto bucket = std::find_if(C::vocoderBuckets.begin(), C::vocoderBuckets.end(),
                                     [generated](std::int64_t size) { return size >= generated; });
    if (bucket == C::vocoderBuckets.end()) {
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(generated) +
                                        " exceed the largest vocoder bucket (" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    }
    return {generated, features, *bucket};
}

// n + 1 embedding rows: the tokens and the first padding slot.
std::vector<float> tokenEmbeddings(const LuxTtsModelStore& store, const std::vector<std::int64_t>& ids) {
    const auto n = static_cast<std::int64_t>(ids.size());
    // Token slots always span maxTokens; the mask marks padding with 1 and real tokens with 0.
    Array tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    Array mask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    auto tokenSlots = tokens->storage<std::int32_t>();
    auto maskSlots = mask->storage<float>();
    for (std::int64_t slot = 0; slot < C::maxTokens; ++slot) {
        if (slot < n) tokenSlots[slot] = static_cast<std::int32_t>(ids[slot]);
        maskSlots[slot] = slot < n ? 0.0f : 1.0f;
    }
    const auto encoder = store.textEncoder();
    const std::string stage = "TextEncoder";
    const auto outputs = predict(stage, *encoder, {{"tokens", tokens}, {"padding_mask", mask}});
    // The extra row n is the first padding slot, which tokensIndex's leftover frames point at;
    // synthesize keeps n ≤ maxTokens − 1 so that slot exists.
    std::vector<float> embeddings(static_cast<std::size_t>((n + 1) * C::featDim));
    copyRows(output(*outputs, "token_embeds", stage, "no token_embeds"), embeddings.data(), n + 1, C::featDim, stage);
    return embeddings;
}

// The decoder's six inputs, made once per pass; "x" and "t" are rewritten at every step.
struct DecoderInputs {
    Array t, x, textCondition, speechCondition, guidanceScale, paddingMask;

    // Built once before the loop; the map holds the same array pointers, so writing into t and x
    // is seen by every later prediction.
    std::map<std::string, Array> features() const {
        return {{"t", t},
                {"x", x},
                {"text_condition", textCondition},
                {"speech_condition", speechCondition},
                {"guidance_scale", guidanceScale},
                {"padding_mask", paddingMask}};
    }
};

DecoderInputs decoderInputs(const std::vector<float>& embeddings, const std::vector<std::int64_t>& frameTokens,
                            const std::vector<std::vector<float>>& mel, std::int64_t features) {
    // Every frame input spans maxFrames rows; only the first `features` rows of text and the
    // prompt rows of speech are written here.
    const MLShape frames{1, C::maxFrames, C::featDim};
    DecoderInputs inputs{makeArray({1}, MLMultiArrayDataType::float32),
                         makeArray(frames, MLMultiArrayDataType::float32),
                         makeArray(frames, MLMultiArrayDataType::float32),
                         makeArray(frames, MLMultiArrayDataType::float32),
                         makeArray({1}, MLMultiArrayDataType::float32),
                         makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32)};
    float* text = inputs.textCondition->storage<float>().data();
    for (std::int64_t f = 0; f < features; ++f) {
        // frameTokens[f] never exceeds n, so each read stays within the n + 1 embedding rows.
        std::copy_n(embeddings.data() + frameTokens[f] * C::featDim, C::featDim, text + f * C::featDim);
    }
    float* speech = inputs.speechCondition->storage<float>().data();
    for (std::size_t f = 0; f < mel.size(); ++f) {
        // The prompt's mel rows fill the leading frames of the speech condition, scaled by
        // featScale.
        for (std::int64_t c = 0; c < C::featDim; ++c) speech[f * C::featDim + c] = mel[f][c] * C::featScale;
    }
    auto mask = inputs.paddingMask->storage<float>();
    // Frames from `features` to maxFrames are marked as padding.
    for (std::int64_t f = features; f < C::maxFrames; ++f) mask[f] = 1.0f;
    inputs.guidanceScale->storage<float>()[0] = C::guidanceScale;
    return inputs;
}

// x1 = state + (1 − tCur) v; on the last step the state becomes x1, otherwise
// (1 − tNext) x0 + tNext x1 with x0 = state − tCur v; all in float.
void anchorEulerStep(std::vector<float>& state, const std::vector<float>& v, float tCur, float tNext, bool isLast) {
    // The float counterpart of LuxTtsSolver::anchorEulerUpdate, updating the state in place.
    const float toOne = 1.0f - tCur;
    const float keep = 1.0f - tNext;
    for (std::size_t i = 0; i < state.size(); ++i) {
        const float x1 = state[i] + toOne * v[i];
        if (isLast) {
            state[i] = x1;
        } else {
            const float x0 = state[i] - tCur * v[i];
            state[i] = keep * x0 + tNext * x1;
        }
    }
}

void integrate(const LuxTtsModelStore& store, DecoderInputs& inputs, std::vector<float>& state,
               std::int64_t features) {
    // The grid is built in double and each time is narrowed to float when used.
    const std::vector<double> times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store.fmDecoder();
    const auto named = inputs.features();
    std::vector<float> velocity(state.size());
    for (std::int64_t step = 0; step < C::numSteps; ++step) {
        const auto tCur = static_cast<float>(times[step]);
        const auto tNext = static_cast<float>(times[step + 1]);
        inputs.t->storage<float>()[0] = tCur;
        // The state covers features × featDim values; the rest of x is left untouched.
        std::copy(state.begin(), state.end(), inputs.x->storage<float>().data());
        const std::string stage = "FmDecoder step " + std::to_string(step);
        const auto outputs = predict(stage, *decoder, named);
        // Only the first `features` rows of the velocity are read; padding frames never reach the
        // state.
        copyRows(output(*outputs, "v", stage, "no v output"), velocity.data(), features, C::featDim, stage);
        // Only the final step passes isLast, so it lands exactly on the projection to time 1.
        anchorEulerStep(state, velocity, tCur, tNext, step == C::numSteps - 1);
    }
}

std::vector<float> vocode(LuxTtsModelStore& store, const std::vector<float>& state, const Lengths& sizes,
                          std::int64_t promptFrames) {
    // The vocoder takes channel-major mel of shape [1, featDim, bucket], so the generated frames
    // (rows after promptFrames) are transposed and multiplied by 10.
    Array mel = makeArray({1, C::featDim, sizes.bucket}, MLMultiArrayDataType::float32);
    float* channels = mel->storage<float>().data();
    for (std::int64_t c = 0; c < C::featDim; ++c) {
        float* row = channels + c * sizes.bucket;
        for (std::int64_t j = 0; j < sizes.generated; ++j) row[j] = 10.0f * state[(promptFrames + j) * C::featDim + c];
        // Columns past the generated frames are filled with logMelFloorValue; e.g. 250 generated
        // frames in bucket 282 fill columns 250 to 281.
        std::fill(row + sizes.generated, row + sizes.bucket, C::logMelFloorValue);
    }
    const auto vocoder = store.vocoder(sizes.bucket);
    const std::string stage = "Vocoder" + std::to_string(sizes.bucket);
    const auto outputs = predict(stage, *vocoder, {{"mel", mel}});
    const MLMultiArray& audio = output(*outputs, "audio", stage, "no audio output");
    // The sample count comes from the last dimension, or from the element count when the shape is
    // empty.
    const std::int64_t available = audio.shape().empty() ? audio.count() : audio.shape().back();
    // Keeps at most (generated − 1) hops of 48 kHz audio, e.g. 249 hops for 250 frames, never more
    // than the output holds.
    const std::int64_t count = std::min(available, (sizes.generated - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(count));
    // Read as one row, which also checks float32, contiguity and rank before copying.
    copyRows(audio, samples.data(), 1, count, stage);
    return samples;
}

}  // namespace

LuxTtsSynthesizer::LuxTtsSynthesizer(AppLogger logger, std::shared_ptr<LuxTtsModelStore> store)
    : logger_(std::move(logger)), store_(std::move(store)) {}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    const std::vector<float>& promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    checkInputs(promptTokenIds, textTokenIds, promptAudio24k, speed);
    const auto [prompt, promptRms] = levelledPrompt(promptAudio24k);
    // A fresh extractor per pass, since one instance serves one pass at a time; a prompt under 128
    // samples yields no rows.
    const auto mel = LuxTtsMelExtractor().extract(prompt);
    const auto promptFrames = static_cast<std::int64_t>(mel.size());
    if (promptFrames == 0) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    // Prompt and text tokens go through the encoder as one sequence, prompt first.
    std::vector<std::int64_t> ids = promptTokenIds;
    ids.insert(ids.end(), textTokenIds.begin(), textTokenIds.end());
    const auto n = static_cast<std::int64_t>(ids.size());
    // Keeps one slot free for the padding row that tokenEmbeddings returns and tokensIndex points
    // at.
    if (n > C::maxTokens - 1) {
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(n) + " + pad slot > 256");
    }
    // The speed ratio uses only the prompt's own token count against its frames.
    const Lengths sizes = lengths(promptFrames, promptTokenIds.size(), textTokenIds.size(), speed);

    const std::vector<float> embeddings = tokenEmbeddings(*store_, ids);
    // Throws degenerateDuration when the features length is shorter than the token count.
    const auto frameTokens = LuxTtsSolver::tokensIndex(n, sizes.features);
    DecoderInputs inputs = decoderInputs(embeddings, frameTokens, mel, sizes.features);
    // The same seeded Box-Muller stream as StyleTTS2's sampler, seed 0 included.
    std::vector<float> state = StyleTTS2NoiseSource(seed).nextGaussianArray(static_cast<int>(sizes.features * C::featDim));
    integrate(*store_, inputs, state, sizes.features);

    LuxTtsSynthesisResult result;
    result.samples = vocode(*store_, state, sizes, promptFrames);
    // Clamping happens before the restore, and the restore factor is below 1, so the output stays
    // within ±1.
    for (float& sample : result.samples) sample = std::clamp(sample, -1.0f, 1.0f);
    if (promptRms < C::targetRms) {
        // Undoes the gain levelledPrompt applied, e.g. a prompt at half the target scales the
        // output by 0.5.
        const float restore = promptRms / C::targetRms;
        for (float& sample : result.samples) sample *= restore;
    }
    result.promptFrames = promptFrames;
    result.generatedFrames = sizes.generated;
    result.featuresLength = sizes.features;
    logger_.info("LuxTTS synth: prompt " + std::to_string(promptFrames) + " frames, generated " +
                 std::to_string(sizes.generated) + " frames (bucket " + std::to_string(sizes.bucket) + "), " +
                 std::to_string(result.samples.size()) + " samples @48kHz");
    return result;
}

}  // namespace tessaro
