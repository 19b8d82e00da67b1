// One model window: preprocessor, encoder and the greedy TDT decoder, under a
// length policy.
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/MLArrayCache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaro {

namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureDictionary;
using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Samples per encoder frame; every frame count in this file is a sample count divided by it, e.g.
// 16000 samples cover ceil(16000 / 1280) = 13 frames.
constexpr std::int64_t frameSamples = 1280;
// frameAlignedAudio pads only when the rounded-up frame count is at most this, i.e. up to 187 ×
// 1280 = 239360 samples; longer audio keeps its own length.
constexpr std::int64_t maxAlignedFrames = 187;
// This and the next constant are used only under the trimmedTail policy in runInference.
constexpr std::int64_t trimmedTailSamples = 3200;
constexpr std::int64_t minimumTrimmedSamples = 32000;

// Rounds a partial frame up to a whole one: 1280 samples give 1 frame, 1281 give 2, and 0 give 0.
std::int64_t framesCovering(std::int64_t samples) {
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(samples) / static_cast<double>(frameSamples)));
}

// Gives the pooled window array back however the run ends.
class PooledArrayReturn {
public:
    explicit PooledArrayReturn(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    // The destructor hands the array back to the process-wide cache on every exit from the
    // enclosing scope, including a CancellationError or ASRError thrown by encode or decode.
    ~PooledArrayReturn() { sharedMLArrayCache().returnArray(std::move(array_)); }
    PooledArrayReturn(const PooledArrayReturn&) = delete;
    PooledArrayReturn& operator=(const PooledArrayReturn&) = delete;

private:
    std::shared_ptr<MLMultiArray> array_;
};

// Yields null when the provider has no feature of that name, so callers test the pointer instead
// of catching.
std::shared_ptr<MLMultiArray> multiArray(const MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// A NaN or infinite length reads as 0, so the cast to an integer never sees a non-finite double.
std::int64_t firstElement(const MLMultiArray& array) {
    const double value = array.value(0);
    return std::isfinite(value) ? static_cast<std::int64_t>(value) : 0;
}

// Joins the provider's feature names with ", " in the order featureNames gives them; only the
// missing-input error text uses it.
std::string sortedNames(const MLFeatureProvider& provider) {
    std::string text;
    for (const std::string& name : provider.featureNames()) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Called between model stages so that a stop request ends the run before the next prediction
// starts, surfacing as CancellationError.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Returns the config unchanged when the blank id and hidden size already match; otherwise it
// rebuilds it with every other setting copied, so only those two values differ.
ASRConfig withDecoderSettings(const ASRConfig& config, std::int64_t blank, std::int64_t hiddenSize) {
    if (config.tdtConfig().blankId == blank && config.encoderHiddenSize() == hiddenSize) return config;
    TdtConfig tdt = config.tdtConfig();
    tdt.blankId = blank;
    return ASRConfig(config.sampleRate(), tdt, hiddenSize, config.parallelChunkConcurrency(),
                     config.streamingEnabled(), config.streamingThreshold(), config.melChunkContextOverride(),
                     config.dualDecodeArbitration(), config.seamGapRepair(), config.seamGapRepairMinGapSeconds(),
                     config.seamTimingRealignment());
}

}  // namespace

// The audio array comes from the shared pool with shape [1, count]; "audio_length" holds
// actualLength when one is given, else count, so padded audio can declare its real length.
// runInference hands the pooled array back when it is done.
std::shared_ptr<MLFeatureProvider> AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                                        std::optional<std::int64_t> actualLength) {
    const auto count = static_cast<std::int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    // One row whose elements are contiguous, whatever padding follows it.
    if (!samples.empty()) std::memcpy(audio->dataPointer(), samples.data(), samples.size() * sizeof(float));
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setValue(0, static_cast<double>(actualLength.value_or(count)));
    return std::make_shared<MLDictionaryFeatureProvider>(
        platform::ml::multiArrayFeatures({{"audio_signal", std::move(audio)}, {"audio_length", std::move(length)}}));
}

// Returns the preprocessor output itself when it already has every input the encoder declares;
// otherwise it builds a new provider name by name, preferring the output's value and falling back
// to the preprocessor's own input.
std::shared_ptr<const MLFeatureProvider> AsrManager::prepareEncoderInput(
    const platform::ml::MLModel& encoder, const std::shared_ptr<const MLFeatureProvider>& output,
    const MLFeatureProvider& originalInput) {
    const auto& declared = encoder.modelDescription().inputDescriptionsByName;
    const bool complete = std::all_of(declared.begin(), declared.end(),
                                      [&](const auto& entry) { return output->featureValue(entry.first).has_value(); });
    if (complete) return output;
    MLFeatureDictionary features;
    for (const auto& [name, description] : declared) {
        auto value = output->featureValue(name);
        if (!value) value = originalInput.featureValue(name);
        // The error lists the names of both providers so the mismatch with the encoder's
        // description can be seen.
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + sortedNames(*output) +
                                             ", fallback inputs: " + sortedNames(originalInput));
        }
        features.emplace(name, *value);
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

// Leaves the provider as it is unless both "mel" and "mel_length" exist and mel has rank 3; then
// it copies every feature and sets element 0 of a fresh mel_length (same shape and type) to mel's
// last dimension, e.g. a [1, 80, 301] mel gives 301.
std::shared_ptr<const MLFeatureProvider> AsrManager::declaringFullMelLength(
    const std::shared_ptr<const MLFeatureProvider>& provider) {
    const auto mel = multiArray(*provider, "mel");
    const auto melLength = multiArray(*provider, "mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return provider;
    auto full = MLMultiArray::make(melLength->shape(), melLength->dataType());
    full->setValue(0, static_cast<double>(mel->shape()[2]));
    MLFeatureDictionary features;
    for (const std::string& name : provider->featureNames()) features.emplace(name, *provider->featureValue(name));
    features.insert_or_assign("mel_length", MLFeatureValue(std::move(full)));
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

// Pads with zeros only when alignment is allowed, the count is not already a multiple of 1280 and
// it rounds up to at most 187 frames; e.g. 20000 samples give 16 frames, so 20480 samples and
// frameAlignedLength 20480. An empty vector stays empty with length 0.
AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(std::vector<float> samples, bool allowAlignment) {
    const auto count = static_cast<std::int64_t>(samples.size());
    if (allowAlignment) {
        const std::int64_t frames = (count + frameSamples - 1) / frameSamples;
        if (count % frameSamples != 0 && frames <= maxAlignedFrames) {
            samples.resize(static_cast<std::size_t>(frames * frameSamples), 0.0f);
            return {std::move(samples), frames * frameSamples};
        }
    }
    return {std::move(samples), count};
}

// Runs the preprocessor and, when the model set has a separate encoder, the encoder on its output;
// cancellation is checked before each prediction.
std::shared_ptr<const MLFeatureProvider> AsrManager::encode(const Installed& state,
                                                            const std::shared_ptr<MLFeatureProvider>& input,
                                                            InferenceLengthPolicy lengthPolicy,
                                                            const std::stop_token& stop) {
    if (!state.models || !state.models->preprocessor) throw ASRError::notInitialized();
    checkCancellation(stop);
    std::shared_ptr<const MLFeatureProvider> features = state.models->preprocessor->prediction(*input, predictionOptions());
    const auto& encoder = state.models->encoder;
    if (!encoder) return features;  // the fused front end's output is the encoder output
    features = prepareEncoderInput(*encoder, features, *input);
    // Under encoderFull the encoder is told the whole mel is real, padding included, instead of
    // the length the preprocessor derived from "audio_length".
    if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull)) features = declaringFullMelLength(features);
    checkCancellation(stop);
    return encoder->prediction(*features, predictionOptions());
}

// Every model version decodes through TdtDecoderV3. tdtJa and any version outside the v3 family
// lose the language hint and vocabulary, so no script filtering runs; non-v3 versions also get the
// v2-adapted config.
TdtHypothesis AsrManager::decode(const Installed& state, const WindowInference& window,
                                 const MLFeatureProvider& encoded, std::int64_t encoderSequenceLength,
                                 std::int64_t actualFrames, TdtDecoderState& decoderState,
                                 std::stop_token stop) const {
    const AsrModelVersion version = state.models->version;
    // The version's blank id and hidden size go in first, so the v2 adaptation further down starts
    // from them.
    ASRConfig decoderConfig = withDecoderSettings(config_, blankId(version), encoderHiddenSize(version));
    std::optional<Language> language = window.language;
    const Vocabulary* vocabulary = state.vocabulary.get();
    if (version == AsrModelVersion::tdtJa) {
        if (language) {
            logger_.debug("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                          "Latin/Cyrillic only; Japanese output is always kept.");
        }
        language.reset();
        vocabulary = nullptr;
    } else if (!isV3Family(version)) {
        if (language) {
            logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                          std::string(caseName(version)) + ".");
        }
        decoderConfig = TdtDecoderV2::adaptConfigForV2(decoderConfig);
        language.reset();
        vocabulary = nullptr;
    }
    TdtDecoderV3 decoder(decoderConfig);
    // runInference has already checked that "encoder" exists, so encoderOutput is not null here.
    const TdtDecoderV3::Window decoded{
        .encoderOutput = multiArray(encoded, "encoder"),
        .encoderSequenceLength = encoderSequenceLength,
        .actualAudioFrames = actualFrames,
        .decoderModel = state.models->decoder,
        .jointModel = state.models->joint,
        .contextFrameAdjustment = window.contextFrameAdjustment,
        .isLastChunk = window.isLastChunk,
        .globalFrameOffset = window.globalFrameOffset,
        .language = language,
        .vocabulary = vocabulary,
        .punctuationTokenIds = state.punctuationTokenIds,
        .emitTokensAfterGlobalFrame = window.emitTokensAfterGlobalFrame,
        .initialTimeIndexOverride = window.initialTimeIndexOverride,
    };
    return decoder.decodeWithTimings(decoded, decoderState, std::move(stop));
}

// Works on one snapshot of the installed models, so a loadModels or cleanup that runs meanwhile
// does not change the models under this window.
BatchRecognizer::InferenceResult AsrManager::runInference(const WindowInference& window,
                                                          InferenceLengthPolicy lengthPolicy,
                                                          TdtDecoderState& decoderState, std::stop_token stop) {
    const Installed state = installed();
    const auto count = static_cast<std::int64_t>(window.samples.size());
    // originalLength, when the window has one, marks where real audio ends and padding begins.
    const std::int64_t realLength = window.originalLength.value_or(count);
    const bool trimming = lengthPolicy.contains(InferenceLengthPolicy::trimmedTail);
    // The real audio less its last 0.2 s, but at least 2 s, in whole frames.
    const std::int64_t trimmedLength =
        std::max(realLength - trimmedTailSamples, minimumTrimmedSamples) / frameSamples * frameSamples;
    // E.g. realLength 50000: max(46800, 32000) = 46800, rounded down to 36 frames = 46080. With
    // realLength 20000 the floor wins: 32000, which is longer than the audio itself.
    const std::int64_t effectiveLength = trimming ? trimmedLength : realLength;

    // preprocessorFull declares the whole buffer; otherwise the trimmed or real length is
    // declared.
    const auto input = preparePreprocessorInput(
        window.samples, lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull)
                            ? std::nullopt
                            : std::optional<std::int64_t>(effectiveLength));
    const auto audio = multiArray(*input, "audio_signal");
    const PooledArrayReturn giveBack(audio);
    // The zeroing stops at the end of the real audio and never goes past the buffer, so padding
    // after originalLength is left as it is.
    const std::int64_t silencedEnd = std::min(realLength, count);
    // The dropped tail is silenced in the array as well, which matters when preprocessorFull
    // declares the full length; with 20000 real samples trimmedLength (32000) is past the end, so
    // nothing is zeroed.
    if (trimming && trimmedLength < silencedEnd) {
        auto* data = static_cast<float*>(audio->dataPointer());
        std::fill(data + trimmedLength, data + silencedEnd, 0.0f);
    }

    const auto encoded = encode(state, input, lengthPolicy, stop);
    const auto encoder = multiArray(*encoded, "encoder");
    if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
    const auto encoderLength = multiArray(*encoded, "encoder_length");
    if (!encoderLength) throw ASRError::processingFailed("Invalid encoder output length");
    // The length comes from element 0 of "encoder_length"; a non-finite value becomes 0.
    const std::int64_t encoderSequenceLength = firstElement(*encoderLength);

    // With trimming the decoder sees only the frames covering trimmedLength (46080 gives 36);
    // otherwise the window's own frame count, else the frames covering realLength (50000 gives
    // 40).
    const std::int64_t actualFrames =
        trimming ? framesCovering(trimmedLength) : window.actualAudioFrames.value_or(framesCovering(realLength));
    // decode reads the decoder and joint from the snapshot, so both must exist; encode has already
    // required the preprocessor.
    if (!state.models || !state.models->decoder || !state.models->joint) throw ASRError::notInitialized();
    TdtHypothesis hypothesis =
        decode(state, window, *encoded, encoderSequenceLength, actualFrames, decoderState, std::move(stop));
    // The result carries the encoder's reported length, not actualFrames.
    return {std::move(hypothesis), encoderSequenceLength};
}

}  // namespace tessaro
