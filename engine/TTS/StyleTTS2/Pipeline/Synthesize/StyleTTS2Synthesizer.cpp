/*
 * Turns one token sequence and a reference mel into waveform samples by running each stage model
 * from `store_` in a fixed order and handing flat float vectors from one stage to the next.
 * `synthesize` validates its inputs, runs the text encoder, BERT and reference encoder, then the
 * sampler, which needs the BERT and reference outputs. It blends the style, predicts durations,
 * expands the per-token maps to frames with the glue ops, and runs the source and the two decoder
 * stages. `predict` turns any standard exception from a model call into `inferenceFailed` for the
 * named stage. `singleOutput` and `outputsInOrder` pick outputs by ascending output name.
 * `runMutex_` keeps one whole run at a time.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"

#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2MultiArray.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <algorithm>

namespace tessaro {
namespace {

using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
namespace Arrays = StyleTTS2MultiArray;

constexpr int melBands = StyleTTS2Constants::melNMels;
constexpr int styleDim = StyleTTS2Constants::styleDim;
constexpr int refSplit = StyleTTS2Constants::refSplit;
// The channel count of decoder_pre's output and of decoder_upsample's `x_pre` input;
// `runDecoderPre` checks its output against it.
constexpr int decoderChannels = 512;
// How many auxiliary noise vectors the sampler receives, as `noises_aux` of shape [4, 1, 1,
// styleDim].
constexpr int noiseBlocks = 4;

// Wraps a multi-array as a feature value for the input dictionaries built below.
MLFeatureValue array(std::shared_ptr<MLMultiArray> value) { return MLFeatureValue(std::move(value)); }

// The "got" text of shape errors, e.g. 1537 gives "1537 values".
std::string count(std::size_t values) { return std::to_string(values) + " values"; }

// Channels of a channel x `width` map (or width x channel), or invalidTensorShape
// when the values are no whole number of rows.
int channelsOf(const std::vector<float>& values, int width, const std::string& stage, const std::string& expected) {
    // Rejecting empty output keeps channels at zero or more whole rows; e.g. 1536 values over
    // width 6 give 256 channels, while 1537 throw.
    if (values.empty() || values.size() % static_cast<std::size_t>(width) != 0) {
        throw StyleTTS2Error::invalidTensorShape(stage, expected, count(values.size()));
    }
    return static_cast<int>(values.size() / static_cast<std::size_t>(width));
}

void requireSize(const std::vector<float>& values, std::size_t size, const std::string& stage,
                 const std::string& expected) {
    // An exact count, unlike channelsOf, for outputs whose size is fixed in advance.
    if (values.size() != size) throw StyleTTS2Error::invalidTensorShape(stage, expected, count(values.size()));
}

// Formats a shape for error text, e.g. {1, 512, 30} becomes "[1, 512, 30]" and an empty shape
// "[]".
std::string shapeList(const std::vector<int>& shape) {
    std::string text = "[";
    for (std::size_t index = 0; index < shape.size(); ++index) {
        text += (index == 0 ? "" : ", ") + std::to_string(shape[index]);
    }
    return text + "]";
}

// An all-zero float vector, sent as the `text_mask` input of the text encoder and duration
// predictor.
std::vector<float> zeros(int size) { return std::vector<float>(static_cast<std::size_t>(size), 0.0F); }

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : logger_(std::string(LoggerCategories::styleTTS2Synthesizer)), store_(std::move(store)) {}

// The samples come from decoder_upsample's output with up to tailTrimSamples dropped from the end.
std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel, int referenceMelFrames,
                                                    float alpha, float beta, std::uint64_t noiseSeed) {
    // Held for the whole run, so a second call waits until the first has returned or thrown.
    std::lock_guard run(runMutex_);
    // Checked before any model runs; a zero realN would also zero the divisions by realN further
    // down.
    if (tokenIds.empty()) throw StyleTTS2Error::inferenceFailed("text_encoder", "empty token list");
    const int realN = static_cast<int>(tokenIds.size());
    // Counts up to defaultBertTokens are padded to exactly that length; longer ones take the
    // store's bucket for realN. runBert copies all tokens into a buffer of paddedT ids, so the
    // bucket must be at least realN.
    const int paddedT = realN <= StyleTTS2Constants::defaultBertTokens ? StyleTTS2Constants::defaultBertTokens
                                                                         : StyleTTS2ModelStore::resolveBucket(realN);
    // With the 80 bands in the expected shape, 200 frames need exactly 16000 values; zero or
    // negative frame counts are refused before the size test.
    if (referenceMelFrames < 1 ||
        referenceMel.size() != static_cast<std::size_t>(melBands) * static_cast<std::size_t>(referenceMelFrames)) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[80, " + std::to_string(referenceMelFrames) + "]",
                                                 count(referenceMel.size()));
    }

    const auto tEn = runTextEncoder(tokenIds, realN);
    const auto bert = runBert(tokenIds, realN, paddedT);
    const auto refS = runRefEncoder(referenceMel, referenceMelFrames);
    // runBert already checked that bertDur splits into whole rows of paddedT, so this division
    // leaves no remainder.
    const int bertDurChannels = static_cast<int>(bert.bertDur.size() / static_cast<std::size_t>(paddedT));
    // The sampler model is chosen by the real token count, while its embedding input keeps the
    // padded length.
    const auto sPred = runFusedSampler(bert.bertDur, bertDurChannels, paddedT, refS, noiseSeed, realN);
    // `style.s128` feeds the duration predictor and the source stage; `style.ref128` feeds both
    // decoder stages.
    const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);

    // runBert has trimmed dEn to realN columns per channel, so its size divides by realN rather
    // than paddedT.
    const int dEnChannels = static_cast<int>(bert.dEn.size() / static_cast<std::size_t>(realN));
    const auto duration = runDurationPredictor(bert.dEn, dEnChannels, realN, style.s128);
    // The sum of the rounded per-token durations is the frame count of every expanded map below.
    int totalFrames = 0;
    for (const int frames : duration.durations) totalFrames += frames;
    logger_.info("StyleTTS2 alignment: " + std::to_string(realN) + " tokens \u2192 " + std::to_string(totalFrames) +
                 " frames");

    // Both sizes were checked as whole multiples of realN when their stages returned.
    const int textChannels = static_cast<int>(tEn.size() / static_cast<std::size_t>(realN));
    const int durationChannels = static_cast<int>(duration.d.size() / static_cast<std::size_t>(realN));
    // duration.d is token-major (N x C_p), so it is transposed to channel-major to match tEn's C x
    // N layout before both are expanded by the per-token durations to totalFrames columns.
    const auto en = StyleTTS2GlueOps::hifiganShift(
        StyleTTS2GlueOps::expandFrames(StyleTTS2GlueOps::transposeLast2D(duration.d, realN, durationChannels),
                                       durationChannels, duration.durations),
        durationChannels, totalFrames);
    const auto asr = StyleTTS2GlueOps::hifiganShift(StyleTTS2GlueOps::expandFrames(tEn, textChannels, duration.durations),
                                                    textChannels, totalFrames);

    const auto source = runFusedF0nHarSource(en, durationChannels, totalFrames, style.s128);
    // decoder_pre returns 512 x 2·totalFrames values, which is why the upsampler is told
    // 2·totalFrames frames.
    const auto xPre = runDecoderPre(asr, textChannels, totalFrames, source.f0, source.n, style.ref128);
    auto waveform = runDecoderUpsample(xPre, decoderChannels, 2 * totalFrames, style.ref128, source.har);
    // Taking the minimum keeps the unsigned subtraction from wrapping: a waveform shorter than
    // tailTrimSamples becomes empty.
    const auto trim = std::min<std::size_t>(waveform.size(), StyleTTS2Constants::tailTrimSamples);
    waveform.resize(waveform.size() - trim);
    return waveform;
}

std::vector<float> StyleTTS2Synthesizer::runTextEncoder(const std::vector<std::int32_t>& tokenIds, int realN) {
    const auto model = store_->textEncoder();
    // `input_lengths` carries realN as a one-element array.
    const auto outputs = predict(model,
                                 {{"tokens", array(Arrays::makeInt32(tokenIds, {1, realN}))},
                                  {"input_lengths", array(Arrays::makeInt32({realN}, {1}))},
                                  {"text_mask", array(Arrays::makeFloat32(zeros(realN), {1, realN}))}},
                                 "text_encoder");
    auto tEn = singleOutput(model, outputs, "text_encoder");
    // Only the divisibility check matters here; the channel count is read again in synthesize.
    channelsOf(tEn, realN, "text_encoder", "[C, " + std::to_string(realN) + "]");
    return tEn;
}

StyleTTS2Synthesizer::BertOutputs StyleTTS2Synthesizer::runBert(const std::vector<std::int32_t>& tokenIds, int realN,
                                                                int paddedT) {
    // The BERT model is chosen by the real token count.
    const auto model = store_->bertModel(realN);
    // Padding and mask for realN 3 and paddedT 5: tokens [a, b, c, 0, 0] and mask [1, 1, 1, 0, 0].
    std::vector<std::int32_t> padded(static_cast<std::size_t>(paddedT), 0);
    std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
    std::vector<std::int32_t> mask(static_cast<std::size_t>(paddedT), 0);
    std::fill_n(mask.begin(), realN, 1);
    const auto outputs = predict(model,
                                 {{"tokens", array(Arrays::makeInt32(padded, {1, paddedT}))},
                                  {"attention_mask", array(Arrays::makeInt32(mask, {1, paddedT}))}},
                                 "bert");
    // Outputs are taken in ascending name order, so ordered[0] is used as bertDur and ordered[1]
    // as d_en.
    const auto ordered = outputsInOrder(model, outputs, 2, "bert");
    BertOutputs result{Arrays::extractFloats(*ordered[0]), {}};
    channelsOf(result.bertDur, paddedT, "bert", "[" + std::to_string(paddedT) + ", C]");
    const auto shape = Arrays::shape(*ordered[1]);
    // The shape is checked before the strided copy below reads paddedT values per channel row.
    if (shape.size() != 3 || shape[2] != paddedT) {
        throw StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(paddedT) + "]",
                                                 shapeList(shape));
    }
    const auto full = Arrays::extractFloats(*ordered[1]);
    const int channels = shape[1];
    // Keeps the first realN columns of each channel row and drops the padding; with paddedT 5 and
    // realN 3, row 1 copies source offsets 5–7 to destination offsets 3–5.
    result.dEn.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(realN));
    for (int row = 0; row < channels; ++row) {
        std::copy_n(full.begin() + static_cast<std::ptrdiff_t>(row) * paddedT, realN,
                    result.dEn.begin() + static_cast<std::ptrdiff_t>(row) * realN);
    }
    return result;
}

std::vector<float> StyleTTS2Synthesizer::runRefEncoder(const std::vector<float>& mel, int frames) {
    const auto model = store_->refEncoder();
    // The mel goes in as [1, 1, melBands, frames]; makeFloat32 throws if the count does not match.
    const auto outputs =
        predict(model, {{"mel", array(Arrays::makeFloat32(mel, {1, 1, melBands, frames}))}}, "ref_encoder");
    auto refS = singleOutput(model, outputs, "ref_encoder");
    // Both the sampler and blendStyle rely on a styleDim-long reference style.
    requireSize(refS, styleDim, "ref_encoder", "[256]");
    return refS;
}

std::vector<float> StyleTTS2Synthesizer::runFusedSampler(const std::vector<float>& bertDur, int bertDurChannels,
                                                         int paddedT, const std::vector<float>& refS,
                                                         std::uint64_t noiseSeed, int tokenCount) {
    // The sampler model is chosen by the real token count, like BERT.
    const auto model = store_->samplerModel(tokenCount);
    // Both noise inputs come from one source seeded with noiseSeed, noise_init drawn first.
    StyleTTS2NoiseSource noise(noiseSeed);
    const auto noiseInit = noise.nextGaussianArray(styleDim);
    const auto noisesAux = noise.nextGaussianArray(noiseBlocks * styleDim);
    const auto outputs =
        predict(model,
                {{"noise_init", array(Arrays::makeFloat32(noiseInit, {1, 1, styleDim}))},
                 {"noises_aux", array(Arrays::makeFloat32(noisesAux, {noiseBlocks, 1, 1, styleDim}))},
                 {"embedding", array(Arrays::makeFloat32(bertDur, {1, paddedT, bertDurChannels}))},
                 {"features", array(Arrays::makeFloat32(refS, {1, styleDim}))}},
                "fused_diffusion_sampler");
    auto sPred = singleOutput(model, outputs, "fused_diffusion_sampler");
    requireSize(sPred, styleDim, "fused_diffusion_sampler", "[256]");
    return sPred;
}

StyleTTS2Synthesizer::DurationOutputs StyleTTS2Synthesizer::runDurationPredictor(const std::vector<float>& dEn,
                                                                                 int dEnChannels, int realN,
                                                                                 const std::vector<float>& s) {
    const auto model = store_->durationPredictor();
    const auto outputs = predict(model,
                                 {{"d_en", array(Arrays::makeFloat32(dEn, {1, dEnChannels, realN}))},
                                  {"s", array(Arrays::makeFloat32(s, {1, refSplit}))},
                                  {"text_mask", array(Arrays::makeFloat32(zeros(realN), {1, realN}))}},
                                 "duration_predictor");
    const auto ordered = outputsInOrder(model, outputs, 2, "duration_predictor");
    // The second output in name order holds the logits that roundDurations turns into integer
    // frame counts.
    DurationOutputs result{Arrays::extractFloats(*ordered[0]), StyleTTS2GlueOps::roundDurations(*ordered[1])};
    channelsOf(result.d, realN, "duration_predictor", "[" + std::to_string(realN) + ", C]");
    // One duration per real token is required; the error reports the logits' full shape.
    if (result.durations.size() != static_cast<std::size_t>(realN)) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, " + std::to_string(realN) + ", C]",
                                                 shapeList(Arrays::shape(*ordered[1])));
    }
    return result;
}

StyleTTS2Synthesizer::SourceOutputs StyleTTS2Synthesizer::runFusedF0nHarSource(const std::vector<float>& en,
                                                                               int enChannels, int totalFrames,
                                                                               const std::vector<float>& s) {
    const auto model = store_->fusedF0nHarSource();
    const auto outputs = predict(model,
                                 {{"en", array(Arrays::makeFloat32(en, {1, enChannels, totalFrames}))},
                                  {"s", array(Arrays::makeFloat32(s, {1, refSplit}))}},
                                 "fused_f0n_har_source");
    // The three outputs in name order are taken as f0, n and har; their sizes are not checked
    // here.
    const auto ordered = outputsInOrder(model, outputs, 3, "fused_f0n_har_source");
    return {Arrays::extractFloats(*ordered[0]), Arrays::extractFloats(*ordered[1]), Arrays::extractFloats(*ordered[2])};
}

std::vector<float> StyleTTS2Synthesizer::runDecoderPre(const std::vector<float>& asr, int asrChannels,
                                                       int totalFrames, const std::vector<float>& f0Pred,
                                                       const std::vector<float>& nPred, const std::vector<float>& ref) {
    const auto model = store_->decoderPre();
    const auto outputs =
        predict(model,
                {{"asr", array(Arrays::makeFloat32(asr, {1, asrChannels, totalFrames}))},
                 {"f0_pred", array(Arrays::makeFloat32(f0Pred, {1, static_cast<int>(f0Pred.size())}))},
                 {"n_pred", array(Arrays::makeFloat32(nPred, {1, static_cast<int>(nPred.size())}))},
                 {"ref", array(Arrays::makeFloat32(ref, {1, refSplit}))}},
                "decoder_pre");
    auto xPre = singleOutput(model, outputs, "decoder_pre");
    // The exact size is checked because synthesize passes decoderChannels and 2·totalFrames to the
    // upsampler as its input shape.
    requireSize(xPre, static_cast<std::size_t>(decoderChannels) * 2 * static_cast<std::size_t>(totalFrames),
                "decoder_pre", "[512, " + std::to_string(2 * totalFrames) + "]");
    return xPre;
}

std::vector<float> StyleTTS2Synthesizer::runDecoderUpsample(const std::vector<float>& xPre, int xPreChannels,
                                                            int xPreFrames, const std::vector<float>& ref,
                                                            const std::vector<float>& harSource) {
    const auto model = store_->decoderUpsample();
    const auto outputs =
        predict(model,
                {{"x_pre", array(Arrays::makeFloat32(xPre, {1, xPreChannels, xPreFrames}))},
                 {"ref", array(Arrays::makeFloat32(ref, {1, refSplit}))},
                 {"har_source", array(Arrays::makeFloat32(harSource, {1, 1, static_cast<int>(harSource.size())}))}},
                "decoder_upsample");
    return singleOutput(model, outputs, "decoder_upsample");
}

StyleTTS2Synthesizer::Features StyleTTS2Synthesizer::predict(const Model& model, const MLFeatureDictionary& inputs,
                                                             const std::string& stage) {
    // The provider is built from the input dictionary before the model call.
    const platform::ml::MLDictionaryFeatureProvider provider(inputs);
    try {
        return model->prediction(provider);
    } catch (const std::exception& error) {
        // Every failure derived from std::exception is reported under the stage name with its
        // message; other exception types pass through unchanged.
        throw StyleTTS2Error::inferenceFailed(stage, error.what());
    }
}

std::vector<std::string> StyleTTS2Synthesizer::orderedOutputs(const Model& model) {
    std::vector<std::string> names;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) names.push_back(name);
    // Sorting gives a fixed output order whatever order the model description lists its outputs
    // in.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<float> StyleTTS2Synthesizer::singleOutput(const Model& model, const Features& outputs,
                                                      const std::string& stage) {
    const auto names = orderedOutputs(model);
    // A model with no outputs, or whose alphabetically first output is not a multi-array, yields
    // "no output value".
    const auto value = names.empty() ? std::nullopt : outputs->featureValue(names.front());
    if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return Arrays::extractFloats(*value->multiArrayValue());
}

std::vector<std::shared_ptr<MLMultiArray>> StyleTTS2Synthesizer::outputsInOrder(const Model& model,
                                                                                const Features& outputs,
                                                                                std::size_t expected,
                                                                                const std::string& stage) {
    const auto names = orderedOutputs(model);
    // The output count must match exactly; more or fewer both throw before any value is read.
    if (names.size() != expected) {
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) + " outputs, got " +
                                                         std::to_string(names.size()));
    }
    std::vector<std::shared_ptr<MLMultiArray>> arrays;
    for (const auto& name : names) {
        const auto value = outputs->featureValue(name);
        if (!value || !value->multiArrayValue()) throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(value->multiArrayValue());
    }
    return arrays;
}

}  // namespace tessaro
