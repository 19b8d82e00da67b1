/*
 * Runs the English Nemotron streaming recogniser. A load builds a Models bundle from a folder
 * without holding the lock, then installs it under the lock together with a fresh StreamState and
 * spare encoder cache arrays. Incoming audio is converted and buffered, then consumed in whole
 * chunks of config_.chunkSamples(). processChunk decodes each chunk and appends its token ids and
 * timings; when a chunk emitted tokens, the partial callback fires. finish drains the buffer and
 * returns and clears the text and timings, while reset and cleanup clear the stream. cleanup also
 * stops a running load through the stop_source that every load takes its token from.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"

#include "engine/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"

#include <mutex>

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;

namespace tessaro {

namespace {

namespace Names = ModelNames::NemotronStreaming;

// Built once on first use; the returned reference stays valid for the program's lifetime.
const std::string& allZeroEncoderText() {
    static const std::string text =
        "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
        "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS cold-start "
        "failure; re-download or update the encoder model.";
    return text;
}

std::string path(std::string_view name) { return std::string(name); }

}  // namespace

// displayChunkMs_ holds the default geometry's chunk length until install replaces it with the
// loaded folder's value.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : logger_(std::string(LoggerCategories::streamingNemotronAsrManager)),
      requestedChunkSize_(requestedChunkSize),
      displayChunkMs_(NemotronStreamingConfig().chunkMs),
      mlConfiguration_(configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

// displayChunkMs_ is atomic and read without the mutex, so the display name never waits for a
// chunk or a load.
std::string StreamingNemotronAsrManager::displayName() const {
    return "Nemotron 0.6B (" + std::to_string(displayChunkMs_.load()) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() {
    std::lock_guard lock(mutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

// The configuration, the geometry and a stop token are captured under the lock; downloading and
// model loading then run unlocked so cleanup can interrupt them. A configuration passed in is kept
// even when the load fails.
void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& to,
                                             const std::optional<MLModelConfiguration>& configuration,
                                             const ProgressHandler& progressHandler) {
    std::stop_token stop;
    MLModelConfiguration chosen;
    NemotronStreamingConfig current;
    {
        std::lock_guard lock(mutex_);
        if (configuration) mlConfiguration_ = *configuration;
        chosen = mlConfiguration_;
        current = config_;
        stop = loadToken();
    }
    const fs::path root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // With no requested size, the 2240 ms repository is fetched.
    const Repo repository = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const fs::path folder = root / folderName(repository);
    const std::set<std::string> required{path(Names::encoderInt8File), path(Names::decoderFile),
                                         path(Names::jointFile), path(Names::tokenizer)};
    const DownloadConfig download{1800, 1'048'576, 120, 4};
    try {
        // The lambda captures locals by reference; they outlive this call, which runs the lambda
        // synchronously. If the lambda fails, loadWithRecovery may purge the folder, fetch it
        // again and call the lambda again.
        Models loaded = ModelHub::loadWithRecovery(
            repository, root, required, std::nullopt, download, progressHandler,
            [&] { return loadFolder(folder, current, chosen, stop); }, HubTask{stop});
        // install re-checks the token under the lock, so a cleanup that ran during the download
        // still prevents installation.
        install(std::move(loaded), stop);
    } catch (...) {
        // A transfer cut short by cleanup reports its own error; the caller learns of the cancellation.
        throwIfCancelled(stop);
        throw;
    }
}

// No download and no cancellation mapping: any error from loadFolder or install reaches the caller
// as thrown.
void StreamingNemotronAsrManager::loadModelsFrom(const fs::path& folder) {
    std::stop_token stop;
    MLModelConfiguration chosen;
    NemotronStreamingConfig current;
    {
        std::lock_guard lock(mutex_);
        chosen = mlConfiguration_;
        current = config_;
        stop = loadToken();
    }
    install(loadFolder(folder, current, chosen, stop), stop);
}

// Must be called with mutex_ held. A stopped source is replaced, so a load begun after a cleanup
// is not cancelled by it; tokens handed to earlier loads still refer to the stopped source.
std::stop_token StreamingNemotronAsrManager::loadToken() {
    if (loadStop_.stop_requested()) loadStop_ = std::stop_source();
    return loadStop_.get_token();
}

// Touches no member state except the logger, so it can run without the lock. The config argument
// is a copy that the folder's metadata may overwrite.
StreamingNemotronAsrManager::Models StreamingNemotronAsrManager::loadFolder(const fs::path& folder,
                                                                            NemotronStreamingConfig config,
                                                                            const MLModelConfiguration& configuration,
                                                                            std::stop_token stop) const {
    logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    Models models;
    std::error_code ignored;
    if (fs::exists(folder / Names::metadata, ignored)) {
        config = NemotronStreamingConfig(folder / Names::metadata);
        logger_.info("Loaded config: " + std::to_string(config.chunkMs) + "ms chunks, " +
                     std::to_string(config.chunkMelFrames) + " mel frames");
    }
    // A chunk without samples would never leave the buffer.
    if (config.chunkMelFrames < 1) {
        throw ASRError::processingFailed("metadata.json value of chunk_mel_frames is out of range");
    }
    models.config = config;
    models.melExtractor = std::make_shared<const NemotronMelExtractor>(config.melFeatures);
    models.encoder = MLModel::load(folder / Names::encoderInt8File, configuration);
    // Cancellation is checked between model loads, so a cleanup takes effect once the model being
    // loaded finishes.
    throwIfCancelled(stop);
    models.decoder = MLModel::load(folder / Names::decoderFile, configuration);
    throwIfCancelled(stop);
    models.joint = MLModel::load(folder / Names::jointFile, configuration);
    throwIfCancelled(stop);
    if (fs::exists(folder / Names::decoderJointFile, ignored)) {
        models.decoderJoint = MLModel::load(folder / Names::decoderJointFile, configuration);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
        throwIfCancelled(stop);
    }
    models.tokenizer = std::make_shared<const Tokenizer>(folder / Names::tokenizer);
    // Probes the encoder once with synthetic input before anything is installed; an all-zero
    // result aborts the load.
    if (!encoderProducesNonZeroOutput(models, freshState(config))) {
        throw ASRError::encoderInstantiationFailed(allZeroEncoderText());
    }
    return models;
}

// Everything runs under the lock. freshState is built before any member is assigned. Each spare is
// checked against the encoder's declared cache output and stays null when the shape or type
// differs.
void StreamingNemotronAsrManager::install(Models models, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    StreamState state = freshState(models.config);
    config_ = models.config;
    displayChunkMs_ = config_.chunkMs;
    spareChannel_ = spareFor(*models.encoder, "cache_channel_out", state.cacheChannel);
    spareTime_ = spareFor(*models.encoder, "cache_time_out", state.cacheTime);
    models_ = std::move(models);
    state_ = std::move(state);
    logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// Only buffers; loaded models are not required, and nothing is decoded until a process or finish
// call.
void StreamingNemotronAsrManager::appendAudio(const platform::audio::PcmBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// Text is delivered through the partial callback or getPartialTranscript; the return value stays
// empty.
std::string StreamingNemotronAsrManager::process(const platform::audio::PcmBuffer& audioBuffer) {
    std::lock_guard lock(mutex_);
    requireModels();
    StreamingAsrUtils::appendAudio(audioBuffer, audioConverter_, audioBuffer_);
    processBufferedLocked();
    return {};
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard lock(mutex_);
    requireModels();
    processBufferedLocked();
}

void StreamingNemotronAsrManager::requireModels() const {
    if (!models_ || !state_) throw ASRError::notInitialized();
}

// The chunk is erased only after processChunk returns. If it throws, the samples stay buffered and
// the stream state is unchanged. For example, 2.5 chunks of buffered audio run two chunks and
// leave half a chunk.
void StreamingNemotronAsrManager::processBufferedLocked() {
    const auto chunk = static_cast<std::size_t>(config_.chunkSamples());
    while (audioBuffer_.size() >= chunk) {
        const bool emitted = processChunk(std::span<const float>(audioBuffer_.data(), chunk));
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
        if (emitted) notifyPartial();
    }
}

std::string StreamingNemotronAsrManager::finish() { return finishWithTokenTimings().text; }

StreamingNemotronAsrManager::FinishResult StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard lock(mutex_);
    requireModels();
    processBufferedLocked();
    bool emitted = false;
    StreamingAsrUtils::processRemainingAudio(audioBuffer_, config_.chunkSamples(),
                                             [&](std::span<const float> chunk) { emitted = processChunk(chunk); });
    if (emitted) notifyPartial();
    // The timings are moved out. A copy stays in lastFinishTokenTimings_, and the clear below
    // gives the moved-from vector a defined empty state.
    FinishResult result{transcript(), std::move(accumulatedTokenTimings_)};
    lastFinishTokenTimings_ = result.timings;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return result;
}

void StreamingNemotronAsrManager::notifyPartial() {
    if (partialCallback_) partialCallback_(transcript());
}

// Re-decodes the whole id list on every call; empty when no models are installed.
std::string StreamingNemotronAsrManager::transcript() const {
    return models_ ? StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *models_->tokenizer) : std::string();
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void StreamingNemotronAsrManager::resetLocked() {
    StreamingAsrUtils::resetSharedState(audioBuffer_, accumulatedTokenIds_, processedChunks_);
    accumulatedTokenTimings_.clear();
    absoluteFrameBase_ = 0;
    lastFinishTokenTimings_.clear();
    try {
        // A freshState failure is logged and swallowed, so reset never throws; state_ then keeps
        // its previous value.
        state_ = freshState(config_);
    } catch (const std::exception& error) {
        logger_.error(std::string("Failed to reset states: ") + error.what());
    }
}

void StreamingNemotronAsrManager::cleanup() {
    std::lock_guard lock(mutex_);
    // The stop is requested before anything is cleared, so a load running outside the lock fails
    // its next cancellation check or the check in install.
    loadStop_.request_stop();
    resetLocked();
    // Afterwards requireModels throws notInitialized until another load; config_ and the ML
    // configuration are kept.
    models_.reset();
    state_.reset();
    spareChannel_.reset();
    spareTime_.reset();
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingNemotronAsrManager::getPartialTranscript() {
    std::lock_guard lock(mutex_);
    return transcript();
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}

}  // namespace tessaro
