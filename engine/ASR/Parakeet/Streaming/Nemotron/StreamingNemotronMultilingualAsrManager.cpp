/*
 * Buffers converted audio and feeds it, one fixed chunk at a time, through the tracked chunk step,
 * which appends token ids and timings for finish to decode into the utterance's text.
 * loadFromShared adopts a shared model set and then builds this recogniser's own prediction
 * options and reusable step buffers, so predictions never write into another recogniser's outputs.
 * Public operations take mutex_ for their whole run; the helpers processPending, resetLocked,
 * applyForcedPrefixIfNeeded and seedForcedPrefix expect it already held. The forced prefix runs
 * the decoder once on the chosen language's tag token, so decoding starts after that tag.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronMetadata.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronTensors.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <stdexcept>

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using platform::text::UnicodeText;

namespace tessaro {

namespace {

// Decoded samples are shifted out only after this many chunks.
constexpr std::size_t compactionChunks = 16;

std::int32_t int32Of(std::int64_t value, std::string_view key) {
    return static_cast<std::int32_t>(NemotronMetadata::int32Value(value, key));
}

// Outputs fed back as the next prediction's inputs: a backing would be
// overwritten while still in use.
bool isLoopBack(const std::string& name) {
    static const std::array<std::string_view, 6> names{"h_out",         "c_out",        "cache_channel_out",
                                                       "cache_time_out", "cache_len_out", "mel_cache_out"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Fixed means no enumerated shapes, no size ranges, and every dimension at least 1: {1, 640, 1}
// qualifies, while an empty shape or one holding 0 or -1 does not.
bool isFixed(const platform::ml::MLMultiArrayConstraint& constraint) {
    return constraint.enumeratedShapes.empty() && constraint.sizeRanges.empty() && !constraint.shape.empty() &&
           std::all_of(constraint.shape.begin(), constraint.shape.end(), [](std::int64_t d) { return d >= 1; });
}

// Turns an allocation failure into null, so a buffer or backing that cannot be made leaves its
// slot empty; callers test the result.
StreamingNemotronMultilingualAsrManager::Array tryMake(const MLShape& shape, MLMultiArrayDataType type) {
    try {
        return EncoderCacheManager::createZeroArray(shape, type);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// config_ is declared before lastToken_ and currentPromptId_, so it is already default-constructed
// when they read its blank index and default prompt.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::ml::MLModelConfiguration> configuration)
    : lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)),
      logger_(std::string(LoggerCategories::streamingNemotronMultilingualAsrManager)),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(platform::ml::MLComputeUnits::cpuAndNeuralEngine))) {}

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() {
    std::lock_guard lock(mutex_);
    return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() {
    std::lock_guard lock(mutex_);
    return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool value) {
    std::lock_guard lock(mutex_);
    appendTerminalPunctuation_ = value;
}

StreamingNemotronMultilingualAsrManager::~StreamingNemotronMultilingualAsrManager() = default;

// The two rescue counts live in rescue_ rather than counters_, so they are copied into the
// returned snapshot here.
StreamingNemotronMultilingualAsrManager::Counters StreamingNemotronMultilingualAsrManager::counters() {
    std::lock_guard lock(mutex_);
    Counters counters = counters_;
    counters.detectedBlankSpanCount = rescue_.detectedBlankSpanCount;
    counters.blankRescueCount = rescue_.blankRescueCount;
    return counters;
}

// Validation runs before the lock and before any assignment, so a throw from int32Of or product
// leaves the recogniser as it was; product's result is unused.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& models) {
    const auto& config = models.config;
    // Checked before anything changes: the model inputs are 32-bit.
    const auto blank = int32Of(config.blankIdx, "blank_idx");
    const auto prompt = int32Of(config.defaultPromptId, "default_prompt_id");
    NemotronMetadata::product(config.chunkMelFrames, 160, "chunk_mel_frames");
    std::lock_guard lock(mutex_);
    mlConfiguration_ = models.mlConfiguration;
    config_ = config;
    lastToken_ = blank;
    currentPromptId_ = prompt;
    // A separate extractor instance for the prefetch path, built from the same mel settings.
    melExtractor_ = std::make_shared<const NemotronMelExtractor>(config.melFeatures);
    prefetchMelExtractor_ = std::make_shared<const NemotronMelExtractor>(config.melFeatures);
    encoder_ = models.encoder;
    decoder_ = models.decoder;
    joint_ = models.joint;
    decoderJoint_ = models.decoderJoint;
    decoderJointArgmax_ = models.decoderJointArgmax;
    decoderJointNoEncProj_ = models.decoderJointNoEncProj;
    jointNoEncProjBatched_ = models.jointNoEncProjBatched;
    tokenizer_ = models.tokenizer;
    // K is read from dimension 1 of the batched joint's "encoder_proj" input: a shape of [1, 8,
    // 640] gives 8. Without that input or with a shorter shape, the previous K stays.
    if (jointNoEncProjBatched_) {
        const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
        const auto found = inputs.find("encoder_proj");
        if (found != inputs.end() && found->second.multiArrayConstraint) {
            const auto& shape = found->second.multiArrayConstraint->shape;
            if (shape.size() >= 2 && shape[1] >= 1) jointNoEncProjBatchedK_ = shape[1];
        }
    }
    // A stateful encoder gets a fresh state of its own from the shared model.
    if (models.encoderIsStateful && encoder_) encoderState_ = encoder_->makeState();
    // Both steps must follow the config_ assignment: the step buffers are sized from
    // config_.encoderDim.
    resetStates();
    makeOptionsAndBuffers();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config.chunkMs) +
                 "ms chunks).");
}

// Each slot is rebuilt for the current models. The encoder buffers become null when allocation
// fails, but the token and length buffers keep their previous arrays. The length buffer is preset
// to 1 once, since every step feeds one token.
void StreamingNemotronMultilingualAsrManager::makeOptionsAndBuffers() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_);
    decoderPredictionOptions_ = makePredictionOptions(decoder_);
    jointPredictionOptions_ = makePredictionOptions(joint_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);
    encoderStepBuf_ = tryMake({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
    encoderProjStepBuf_ = tryMake({1, 1, 640}, MLMultiArrayDataType::float32);
    if (auto token = tryMake({1, 1}, MLMultiArrayDataType::int32)) tokenInputBuf_ = std::move(token);
    if (auto length = tryMake({1}, MLMultiArrayDataType::int32)) {
        length->storage<std::int32_t>()[0] = 1;
        tokenLenBuf_ = std::move(length);
    }
}

// Loop-back outputs and outputs with flexible or missing shapes get no backing. nullopt, rather
// than empty options, marks that nothing qualified, including for a null model.
StreamingNemotronMultilingualAsrManager::Options StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const Model& model) {
    if (!model) return std::nullopt;
    platform::ml::MLPredictionOptions options;
    for (const auto& [name, description] : model->modelDescription().outputDescriptionsByName) {
        const auto& constraint = description.multiArrayConstraint;
        if (isLoopBack(name) || !constraint || !isFixed(*constraint)) continue;
        if (auto backing = tryMake(constraint->shape, constraint->dataType)) {
            options.outputBackings.emplace(name, std::move(backing));
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// The forced prefix is seeded from the current hState_/cState_, so each call runs one more decoder
// step on the new language's tag.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& code) {
    std::lock_guard lock(mutex_);
    currentPromptId_ = static_cast<std::int32_t>(config_.promptId(code));
    currentLanguageCode_ = code;
    logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " + code.value_or("auto"));
    if (useForcedPrefix_) seedForcedPrefix();
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
    std::lock_guard lock(mutex_);
    useForcedPrefix_ = enabled;
    logger_.info(enabled ? "Forced prefix enabled" : "Forced prefix disabled");
    if (enabled) seedForcedPrefix();
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() {
    std::lock_guard lock(mutex_);
    return useForcedPrefix_;
}

// Checked before the lock, so a rejected id such as 2^31 changes nothing.
void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t id) {
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("Prompt id " + std::to_string(id) + " does not fit 32 bits");
    }
    std::lock_guard lock(mutex_);
    currentPromptId_ = static_cast<std::int32_t>(id);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() {
    std::lock_guard lock(mutex_);
    return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() {
    std::lock_guard lock(mutex_);
    return firstDetectedLanguage_;
}

// Failures are only logged, so setLanguage, setForcedPrefix and resetLocked never throw from
// seeding.
void StreamingNemotronMultilingualAsrManager::seedForcedPrefix() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (const std::exception& error) {
        logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
    }
}

// Needs the decoder states that resetStates builds; without them, a language code, a tokenizer or
// a decoder, it does nothing. On success, h/c advance past the tag and lastToken_ becomes the tag,
// so the next decode step continues from it. The forced code also becomes the detected language
// when none has been detected yet.
void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !decoder_ || !hState_ || !cState_) return;
    const auto& code = *currentLanguageCode_;
    const auto tag = tokenizer_->langTagTokenId(code);
    if (!tag) {
        logger_.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    // Fresh scalar arrays and default options are used here, not tokenInputBuf_ or the decoder's
    // backings.
    const auto output = decoder_->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(
        {{"token", NemotronTensors::int32Scalar({1, 1}, *tag)},
         {"token_length", NemotronTensors::int32Scalar({1}, 1)},
         {"h_in", hState_},
         {"c_in", cState_}})));
    auto h = NemotronTensors::outputArray(*output, "h_out");
    auto c = NemotronTensors::outputArray(*output, "c_out");
    if (!h || !c) {
        logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(*tag);
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = code;
    logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) + " for " + code);
}

// Resets the decoding stream and the rescue tracking, but keeps the audio and the accumulated
// transcript.
void StreamingNemotronMultilingualAsrManager::resetStates() {
    lastDeliveredPartialText_.reset();
    resetStatesForRescue();
    resetRescueState();
}

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Audio, transcript, clock and detected language are cleared first. A resetStates failure is only
// logged, so reset never throws. Seeding comes last because it needs the rebuilt decoder states.
void StreamingNemotronMultilingualAsrManager::resetLocked() {
    lastDeliveredPartialText_.reset();
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    audioBufferOffset_ = 0;
    firstDetectedLanguage_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    try {
        resetStates();
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
    if (useForcedPrefix_) seedForcedPrefix();
}

// The stop is requested before anything is released, so a loadModels running outside the lock can
// see the cancellation. Once melExtractor_ and encoder_ are null, requireModels throws.
void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    loadStop_.request_stop();
    resetLocked();
    melExtractor_.reset();
    prefetchMelExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    tokenizer_.reset();
    cacheChannel_.reset();
    cacheTime_.reset();
    cacheLen_.reset();
    melCache_.reset();
    hState_.reset();
    cState_.reset();
    logger_.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// A decode path is any one of the fused models, or else the separate decoder together with the
// joint.
void StreamingNemotronMultilingualAsrManager::requireModels() const {
    const bool decodePath = decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_);
    if (!melExtractor_ || !encoder_ || !decodePath) throw ASRError::notInitialized();
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Conversion goes into a local vector before requireModels, so audio arriving without models
// throws and is not buffered.
std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PcmBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    std::vector<float> samples;
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, samples);
    requireModels();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processPending();
    return {};
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    requireModels();
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    processPending();
    return {};
}

// Consumes chunks by advancing audioBufferOffset_ instead of erasing each one. A chunk gets a
// look-ahead only when a second whole chunk follows it. With 2.5 chunks buffered, the first is
// processed with next, the second without, and half a chunk stays pending. The offset advances
// only after the step returns, so a throwing step leaves its chunk pending.
void StreamingNemotronMultilingualAsrManager::processPending() {
    const auto length = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() - audioBufferOffset_ >= length) {
        const std::span<const float> chunk(audioBuffer_.data() + audioBufferOffset_, length);
        std::optional<std::span<const float>> next;
        if (audioBuffer_.size() - audioBufferOffset_ >= 2 * length) next = std::span<const float>(chunk.end(), length);
        processChunkTracked(chunk, next);
        audioBufferOffset_ += length;
        // Consumed audio is erased in one go once more than 16 chunks have been consumed, for
        // example after the 17th chunk.
        if (audioBufferOffset_ > compactionChunks * length) {
            audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
            audioBufferOffset_ = 0;
        }
    }
}

std::string StreamingNemotronMultilingualAsrManager::finish() { return finishWithTokenTimings().text; }

// Whole chunks go first, then at most one padded tail. The transcript and timings are then handed
// off and cleared, while caches and decoder state stay for the next utterance.
StreamingNemotronMultilingualAsrManager::FinishResult StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    requireModels();
    if (!tokenizer_) throw ASRError::notInitialized();
    processPending();
    const auto length = static_cast<std::size_t>(config_.chunkSamples());
    // After processPending, fewer than one chunk remains. A tail of 0.3 chunk is padded with 0.7
    // chunk of zeros and decoded without look-ahead.
    if (const auto pending = audioBuffer_.size() - audioBufferOffset_; pending > 0) {
        audioBuffer_.resize(audioBufferOffset_ + length, 0.0f);
        processChunkTracked(std::span<const float>(audioBuffer_.data() + audioBufferOffset_, length), std::nullopt);
        audioBuffer_.clear();
        audioBufferOffset_ = 0;
    }
    // An open rescue span is closed first, so a rescue can still change the tokens before the
    // final partial is published and the text decoded.
    if (rescueActive()) {
        if (rescue_.rescueSpanOpen) closeSpanAndMaybeRescue();
        publishPartialTranscript(partialCallback_, true);
    }
    const auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    // The decoder's detection is used only when neither a forced prefix nor an earlier chunk has
    // set the language.
    if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    lastFinish_ = {static_cast<std::int64_t>(accumulatedTokenIds_.size()), firstDetectedLanguage_, processedChunks_};
    // The moved-from vector's contents are unspecified, hence the explicit clear below. The
    // returned timings are a copy of lastFinishTokenTimings_.
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    lastDeliveredPartialText_.reset();
    if (vocabularyBias_) vocabularyBias_->resetMatchState();
    const std::string text =
        appendTerminalPunctuation_ ? tidyTerminalPunctuation(decoded.text, lastFinish_.detectedLanguage) : decoded.text;
    return {text, lastFinishTokenTimings_};
}

StreamingNemotronMultilingualAsrManager::DecodeStats StreamingNemotronMultilingualAsrManager::lastDecodeStats() {
    std::lock_guard lock(mutex_);
    return lastFinish_;
}

// Decodes every accumulated id. It may also set the detected language, but only when the decode
// found one.
std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    if (!tokenizer_) return {};
    auto decoded = tokenizer_->decode(accumulatedTokenIds_);
    if (decoded.detectedLanguage && !firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

// "  hello world " becomes "Hello world.", and "你好" with "zh-TW" becomes "你好。". Surrounding white
// space is trimmed, and the whole first grapheme cluster is upper-cased. The zh/ja test is
// case-sensitive, and white space alone returns the original text untrimmed.
std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(
    std::string_view text, const std::optional<std::string>& language) {
    const auto trimmed = UnicodeText::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::string(text);
    const auto first = UnicodeText::firstGraphemeCluster(trimmed);
    std::string tidy = UnicodeText::uppercased(first) + std::string(trimmed.substr(first.size()));
    static constexpr std::array<std::string_view, 7> terminals{".", "!", "?", "。", "！", "？", "…"};
    for (const auto terminal : terminals) {
        if (tidy.ends_with(terminal)) return tidy;
    }
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return tidy + (cjk ? "。" : ".");
}

// The match is on prefixes of the lower-cased code: "PT-br" and "en-US" give "latin", while "ja"
// gives "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view code) {
    const auto lower = UnicodeText::lowercased(code);
    static constexpr std::array<std::string_view, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latin) {
        if (lower.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

}  // namespace tessaro
