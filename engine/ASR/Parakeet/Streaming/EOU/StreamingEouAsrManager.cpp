/*
 * Runs live recognition one chunk at a time. Appended audio is buffered, and each full chunk
 * becomes mel features that the streaming encoder consumes together with the carried cache
 * tensors. The RNN-T decoder then turns the encoded frames into tokens plus an end-of-utterance
 * signal. Tokens, their timestamps and raw pieces accumulate until finish or reset, and a debounce
 * turns the model's signal into a confirmed event. Models load outside the lock and are installed
 * under it, with a stop token that cleanup triggers. Cache tensors alternate between the current
 * set and spare backings the encoder writes into, so a failing chunk commits nothing.
 */
#include "engine/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace tessaro {

namespace {

// Every sample-to-millisecond conversion here divides by this rate.
constexpr std::int64_t sampleRate = 16000;
constexpr std::string_view fusedFile = "decoder_joint_decision_fused.mlmodelc";

// Used only in error messages, to show shape and element type side by side.
std::string describe(const MLMultiArray& array) {
    return platform::ml::shapeText(array.shape()) + " " + platform::ml::dataTypeName(array.dataType());
}

// The output's next value of a state tensor; absent leaves the tensor as it
// is. One of another shape or type would break the next chunk's prediction.
void replaceState(const MLFeatureProvider& output, const std::string& name, std::shared_ptr<MLMultiArray>& tensor) {
    const auto value = output.featureValue(name);
    if (!value || !value->multiArrayValue()) return;
    const auto& next = value->multiArrayValue();
    if (next->dataType() != tensor->dataType() || next->shape() != tensor->shape()) {
        throw ASRError::processingFailed("Unexpected encoder output " + name + ": " + describe(*next) + ", expected " +
                                         describe(*tensor));
    }
    tensor = next;
}

}  // namespace

// The encoder's outputs that carry each state tensor to the next chunk.
const std::array<std::pair<std::string, StreamingEouAsrManager::StateTensor>, 4>& StreamingEouAsrManager::stateOutputs() {
    // The order is shared by spareFor, encode and the buffer swap in processChunkAndDecode; each
    // name pairs an encoder output with the state member it replaces.
    static const std::array<std::pair<std::string, StateTensor>, 4> outputs{{
        {"new_pre_cache", &EncoderState::preCache},
        {"new_cache_last_channel", &EncoderState::cacheLastChannel},
        {"new_cache_last_time", &EncoderState::cacheLastTime},
        {"new_cache_last_channel_len", &EncoderState::cacheLastChannelLen},
    }};
    return outputs;
}

// The prediction and joint networks live in the decoder.
struct StreamingEouAsrManager::LoadedModels {
    std::shared_ptr<const MLModel> encoder;
    std::unique_ptr<RnntDecoder> rnntDecoder;
    std::shared_ptr<const Tokenizer> tokenizer;
    // Zero caches ready for the first chunk.
    EncoderState encoderState;
    // Built against encoderState so its shapes and types match what the encoder will write.
    EncoderState spareState;
};

StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                                               std::int64_t eouDebounceMs, bool debugFeatures)
    : logger_(std::string(LoggerCategories::streamingEouAsrManager)),
      chunkSize_(chunkSize),
      debugFeatures_(debugFeatures),
      eouDebounceMs_(eouDebounceMs),
      configuration_(std::move(configuration)) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

// Stays true from the first confirmed end of utterance until reset; finish does not clear it.
bool StreamingEouAsrManager::eouDetected() {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}

MLModelConfiguration StreamingEouAsrManager::configuration() {
    std::lock_guard lock(mutex_);
    return configuration_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}

void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}

void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Returns copies taken under the lock, so callers see a consistent snapshot while chunks keep
// arriving.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

std::string StreamingEouAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcript();
}

// Callers must already hold the lock; without a loaded tokenizer the text is empty.
std::string StreamingEouAsrManager::transcript() const {
    return tokenizer_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_) : std::string();
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    // The configuration and stop token are captured under the lock, then the slow download and
    // load run without it so cleanup can interrupt them.
    std::stop_token stop;
    MLModelConfiguration chosen;
    {
        std::lock_guard lock(mutex_);
        if (configuration) configuration_ = *configuration;
        chosen = configuration_;
        stop = loadToken();
    }
    // The folder is the repository's own folder under the chosen base directory.
    const fs::path base = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory("parakeet-eou-streaming"));
    const Repo repository = repo(chunkSize_);
    const fs::path folder = base / folderName(repository);
    const DownloadConfig download{1800, 1'048'576, 120, 4};
    try {
        LoadedModels loaded = ModelHub::loadWithRecovery(
            repository, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, download, progressHandler,
            [&] { return loadFolder(folder, chosen, stop); }, HubTask{stop});
        install(std::move(loaded), stop);
    } catch (...) {
        // A transfer cut short by cleanup reports its own error; the caller learns of the cancellation.
        throwIfCancelled(stop);
        throw;
    }
}

// Skips downloading and recovery; a cancelled stop token still aborts through loadFolder or
// install.
void StreamingEouAsrManager::loadModelsFrom(const fs::path& folder) {
    std::stop_token stop;
    MLModelConfiguration chosen;
    {
        std::lock_guard lock(mutex_);
        chosen = configuration_;
        stop = loadToken();
    }
    install(loadFolder(folder, chosen, stop), stop);
}

// Called with the lock held. A source already stopped by cleanup is replaced, so a new load is not
// cancelled by an earlier cleanup.
std::stop_token StreamingEouAsrManager::loadToken() {
    if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
    return loadStop_.get_token();
}

// Runs without the lock and touches no member state, only the logger. The stop token is checked
// between the model loads so cleanup aborts between loads.
StreamingEouAsrManager::LoadedModels StreamingEouAsrManager::loadFolder(const fs::path& folder,
                                                                        const MLModelConfiguration& configuration,
                                                                        std::stop_token stop) const {
    logger_.info("Loading CoreML models from " + folder.string() + "...");
    LoadedModels models;
    models.encoder = MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration);
    throwIfCancelled(stop);
    auto decoder = MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration);
    throwIfCancelled(stop);
    auto joint = MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration);
    throwIfCancelled(stop);
    models.tokenizer = std::make_shared<const Tokenizer>(folder / ModelNames::ParakeetEOU::vocab);
    std::shared_ptr<const MLModel> fused;
    // The fused model is used only when the variable is exactly "1" and the file exists; otherwise
    // the decoder receives an empty pointer.
    if (platform::foundation::Environment::get("VESK_EOU_FUSED") == "1") {
        const fs::path fusedPath = folder / fusedFile;
        std::error_code ignored;
        if (fs::exists(fusedPath, ignored)) {
            fused = MLModel::load(fusedPath, configuration);
            logger_.info("VESK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("VESK_EOU_FUSED=1 set but " + std::string(fusedFile) + " not found in " + folder.string() +
                            "; using reference decoder+joint path");
        }
    }
    models.rnntDecoder = std::make_unique<RnntDecoder>(std::move(decoder), std::move(joint), std::move(fused));
    // The zero state must exist first, because spareFor copies its shapes and types.
    models.encoderState = zeroEncoderState();
    models.spareState = spareFor(*models.encoder, models.encoderState);
    return models;
}

// The stop check runs under the same lock cleanup takes, so a load either installs before cleanup
// runs, which then discards it, or throws after cleanup without installing. Accumulated tokens,
// chunk count and sample count are left as they were; only the audio buffer is emptied.
void StreamingEouAsrManager::install(LoadedModels models, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    streamingEncoder_ = std::move(models.encoder);
    rnntDecoder_ = std::move(models.rnntDecoder);
    tokenizer_ = std::move(models.tokenizer);
    encoderState_ = std::move(models.encoderState);
    spareState_ = std::move(models.spareState);
    audioBuffer_.clear();
    logger_.info("Models loaded successfully.");
}

// An output the encoder does not declare, declares as something other than a multi-array, or
// declares with a different type or shape gets no spare. encode then passes no backing for it, and
// the runtime allocates that output itself.
StreamingEouAsrManager::EncoderState StreamingEouAsrManager::spareFor(const MLModel& encoder, const EncoderState& like) {
    EncoderState spare;
    const auto& declared = encoder.modelDescription().outputDescriptionsByName;
    for (const auto& [name, tensor] : stateOutputs()) {
        const MLMultiArray& current = *(like.*tensor);
        const auto found = declared.find(name);
        if (found == declared.end() || !found->second.multiArrayConstraint) continue;
        const auto& constraint = *found->second.multiArrayConstraint;
        if (constraint.dataType != current.dataType() || constraint.shape != current.shape()) continue;
        spare.*tensor = EncoderCacheManager::createZeroArray(current.shape(), current.dataType());
    }
    return spare;
}

StreamingEouAsrManager::EncoderState StreamingEouAsrManager::zeroEncoderState() const {
    // Only the pre-cache depends on the chunk size: {1, 128, 16} for 160 ms and 1280 ms, {1, 128,
    // 9} for 320 ms.
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    return {EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)}, MLMultiArrayDataType::float32),
            caches.channel, caches.time, caches.len};
}

void StreamingEouAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    processBufferedLocked();
}

// Text reaches the caller only through the partial and end-of-utterance callbacks.
std::string StreamingEouAsrManager::process(const platform::audio::PcmBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    processBufferedLocked();
    return {};
}

void StreamingEouAsrManager::processBufferedLocked() {
    const auto chunk = static_cast<std::size_t>(chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(shiftSamples(chunkSize_));
    // With 160 ms chunks, a chunk reads 2560 samples, then 1280 are dropped, so each sample is
    // seen by two chunks. If a chunk throws, the buffer is not trimmed and the exception leaves
    // the loop.
    while (audioBuffer_.size() >= chunk) {
        const Notifications owed = processChunkAndDecode(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(shift));
        // Callbacks run only after the chunk's state is committed and its samples dropped, still
        // under the lock.
        notify(owed);
    }
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard lock(mutex_);
    processBufferedLocked();
    Notifications owed;
    // Only the last tail chunk's notifications are kept in owed.
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, chunkSamples(chunkSize_),
                                             [&](std::span<const float> chunk) { owed = processChunkAndDecode(chunk); });
    notify(owed);
    // Without a tokenizer the accumulations are kept, and nothing is returned.
    if (!tokenizer_) return {};
    std::string text = transcript();
    // Only the transcript collections are cleared; encoder caches, chunk and sample counts and the
    // end-of-utterance flag carry over into the next utterance.
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingEouAsrManager::resetLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    debugFeatureBuffer_.clear();
    processedChunks_ = 0;
    totalSamplesProcessed_ = 0;
    eouDetected_ = false;
    eouFirstDetectedAt_.reset();
    // Fresh tensors that cannot be had leave the old ones; reset never fails.
    try {
        // The state is rebuilt only when models are installed, so reset before loading leaves it
        // empty. The spare backings are kept, since they still match the shapes.
        if (encoderState_) encoderState_ = zeroEncoderState();
        if (rnntDecoder_) rnntDecoder_->resetState();
    } catch (const std::exception& error) {
        logger_.warning(std::string("Streaming state not reset: ") + error.what());
    }
}

void StreamingEouAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // Makes a load in progress throw at its next stop check or at install, instead of installing
    // models after this cleanup.
    loadStop_.request_stop();
    resetLocked();
    streamingEncoder_.reset();
    rnntDecoder_.reset();
    tokenizer_.reset();
    encoderState_.reset();
    spareState_ = {};
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
    // 2^63 as a double: every product below it converts to a 64-bit count.
    constexpr double limit = 9223372036854775808.0;
    const double samples = seconds * static_cast<double>(sampleRate);
    // The last test also rejects a finite duration so large that the product overflows to
    // infinity. Example: 0.5 s passes and buffers 8000 zero samples.
    if (!std::isfinite(seconds) || seconds < 0 || !(samples < limit)) {
        throw std::invalid_argument("Silence duration must be finite, not negative and within range: " +
                                    std::to_string(seconds));
    }
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), static_cast<std::size_t>(static_cast<std::int64_t>(samples)), 0.0f);
}

StreamingEouAsrManager::Notifications StreamingEouAsrManager::processChunkAndDecode(std::span<const float> chunk) {
    // A chunk before loading, or after cleanup, throws before any state changes.
    if (!streamingEncoder_ || !encoderState_ || !rnntDecoder_) throw ASRError::notInitialized();
    std::shared_ptr<MLMultiArray> encoded;
    EncoderState next = encode(chunk, encoded);
    // Only the first validOutputLen encoder frames are decoded; the rest of the encoded output is
    // ignored.
    const DecodeResult decoded = rnntDecoder_->decodeWithEOU(encoded, 0, validOutputLen(chunkSize_));
    // Nothing below fails: the chunk is committed as a whole or not at all.
    for (const auto& [name, tensor] : stateOutputs()) {
        // When the encoder wrote into a spare tensor, the outgoing current tensor becomes the next
        // spare, so the two buffers alternate between chunks. A freshly allocated output leaves
        // the spare as it was.
        if (spareState_.*tensor && next.*tensor == spareState_.*tensor) spareState_.*tensor = (*encoderState_).*tensor;
    }
    encoderState_ = std::move(next);
    accumulate(decoded);
    Notifications owed;
    owed.partial = partialCallback_ && tokenizer_ && !decoded.tokenIds.empty();
    // The sample count advances before debounce, so its timing includes this chunk's shift.
    totalSamplesProcessed_ += shiftSamples(chunkSize_);
    owed.endOfUtterance = debounce(decoded);
    ++processedChunks_;
    return owed;
}

StreamingEouAsrManager::EncoderState StreamingEouAsrManager::encode(std::span<const float> chunk,
                                                                    std::shared_ptr<MLMultiArray>& encoded) {
    // With debugging on, the features are kept even if the encoder then fails on this chunk.
    const auto features = melProcessor_.melSpectrogram(chunk);
    if (debugFeatures_) {
        const auto values = std::as_const(*features).storage<float>();
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), values.begin(), values.end());
    }
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    // The length given is the number of mel frames along the feature tensor's third axis.
    length->storage<std::int32_t>()[0] = static_cast<std::int32_t>(features->shape()[2]);
    // A copy of the pointers: inputs read the current tensors, and only outputs that come back
    // replace entries in this copy.
    EncoderState next = *encoderState_;
    const MLDictionaryFeatureProvider input(platform::ml::multiArrayFeatures({{"audio_signal", features},
                                                                             {"audio_length", length},
                                                                             {"pre_cache", next.preCache},
                                                                             {"cache_last_channel", next.cacheLastChannel},
                                                                             {"cache_last_time", next.cacheLastTime},
                                                                             {"cache_last_channel_len",
                                                                              next.cacheLastChannelLen}}));
    platform::ml::MLPredictionOptions options;
    for (const auto& [name, tensor] : stateOutputs()) {
        // Spare tensors are offered as output buffers, so the runtime can write the new state
        // without touching the current one.
        if (spareState_.*tensor) options.outputBackings.emplace(name, spareState_.*tensor);
    }
    const auto output = streamingEncoder_->prediction(input, options);
    for (const auto& [name, tensor] : stateOutputs()) replaceState(*output, name, next.*tensor);
    const auto value = output->featureValue("encoded_output");
    // The state replacements above are local, so this failure still leaves the stream's state
    // unchanged.
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed("Missing encoder output");
    encoded = value->multiArrayValue();
    return next;
}

void StreamingEouAsrManager::accumulate(const DecodeResult& decoded) {
    if (decoded.tokenIds.empty()) return;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
    if (tokenizer_) {
        for (const std::int64_t id : decoded.tokenIds) {
            // A piece the tokenizer cannot name is stored as "<id:N>", so this list stays as long
            // as the token-id list.
            accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
        }
    }
    const std::int64_t frameMs = tokenFrameMs(chunkSize_);
    // Frames are numbered across the stream. Example at 160 ms: chunk 3 holds frames 6 and 7, and
    // a token at frame 1 gets (6 + 1) × 40 = 280 ms.
    const std::int64_t firstFrame = processedChunks_ * validOutputLen(chunkSize_);
    for (const std::int64_t frame : decoded.tokenFrames) {
        accumulatedTokenTimestampsMs_.push_back((firstFrame + frame) * frameMs);
    }
}

bool StreamingEouAsrManager::debounce(const DecodeResult& decoded) {
    const std::int64_t now = totalSamplesProcessed_;
    // Any decoded token cancels a pending end of utterance.
    if (!decoded.tokenIds.empty()) {
        eouFirstDetectedAt_.reset();
        return false;
    }
    // Once one is pending, later token-free chunks keep counting even if the model stops
    // signalling. After one is confirmed, none follows until reset.
    if ((!eouFirstDetectedAt_ && !decoded.eouDetected) || eouDetected_) return false;
    const std::int64_t first = eouFirstDetectedAt_.value_or(now);
    eouFirstDetectedAt_ = first;
    // Example at 160 ms with a 240 ms debounce: a signal at 12800 samples (800 ms) is confirmed
    // three chunks later at 16640, since (16640 − 12800) × 1000 / 16000 = 240. With 0, the
    // confirmation comes in the same chunk.
    if ((now - first) * 1000 / sampleRate < eouDebounceMs_) return false;
    eouDetected_ = true;
    const std::int64_t nowMs = now * 1000 / sampleRate;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(nowMs) + "ms)");
    // The timestamp is recorded even when no callback is set.
    accumulatedEouTimestampsMs_.push_back(nowMs);
    return eouCallback_ && tokenizer_;
}

void StreamingEouAsrManager::notify(const Notifications& owed) {
    if (!owed.partial && !owed.endOfUtterance) return;
    // The transcript is decoded once and shared by both callbacks, which run in the order partial,
    // then end of utterance.
    const std::string text = transcript();
    if (owed.partial) partialCallback_(text);
    if (owed.endOfUtterance) eouCallback_(text);
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) {
    std::lock_guard lock(mutex_);
    // The buffer is empty unless the manager was built with debugFeatures, or after reset.
    const nlohmann::json document{{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
    platform::foundation::FileSystem::writeFileAtomically(file, document.dump(2));
    logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

}  // namespace tessaro
