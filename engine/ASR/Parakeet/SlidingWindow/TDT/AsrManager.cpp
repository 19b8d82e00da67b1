/*
 * Manages the batch TDT manager's installed models and its token-to-text helpers. The models,
 * vocabulary and punctuation ids live in state_ behind stateMutex_. Readers take a copy through
 * installed(), so they work with it outside the lock. Warming and emptying the shared array pool
 * run as jobs on a one-thread background pool that nobody waits on. Construction installs any
 * given models, queues the prewarm and opens the progress session.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include "engine/Shared/ASRConstants.hpp"
#include "engine/Shared/MLArrayCache.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro {

namespace {

using platform::ml::MLMultiArrayDataType;

// Jobs nobody waits for. The array pool is made first so that it outlives
// the worker, which finishes its queue when the process exits.
void runInBackground(std::function<void()> job) {
    // The cache is touched first so that its function-local static is constructed before the pool;
    // statics are destroyed in reverse order.
    sharedMLArrayCache();
    // With a single worker, prewarm and clear jobs run in the order they were submitted.
    static platform::runtime::ThreadPool pool(1);
    pool.submit(std::move(job));
}

void emptyArrayPoolInBackground() {
    runInBackground([] { sharedMLArrayCache().clear(); });
}

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), state_{std::nullopt, std::make_shared<const Vocabulary>(), {}} {
    // Punctuation ids come from the constants until an installed set supplies ids from its own
    // vocabulary.
    state_.punctuationTokenIds = {ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()};
    if (models) install(*models);
    runInBackground([] {
        sharedMLArrayCache().prewarm({{{1, 240000}, MLMultiArrayDataType::float32},
                                      {{1}, MLMultiArrayDataType::int32},
                                      {{2, 1, 640}, MLMultiArrayDataType::float32}});
    });
    // Opening the stream is cheap and immediate, so it is open before the first transcription.
    progressEmitter_->ensureSession();
}

void AsrManager::install(const AsrModels& models) {
    std::lock_guard lock(stateMutex_);
    state_.models = models;
    // A set without a vocabulary gets an empty one, so the pointer that pieces and vocabulary()
    // dereference is never null.
    state_.vocabulary = models.vocabulary ? models.vocabulary : std::make_shared<const Vocabulary>();
    state_.punctuationTokenIds = ASRConstants::punctuationTokenIds(*state_.vocabulary);
}

void AsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading AsrManager with provided models");
    install(models);
    logger_.info("AsrManager loaded successfully with provided models");
}

AsrManager::Installed AsrManager::installed() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

bool AsrManager::isAvailable(const Installed& state) {
    const auto& models = state.models;
    if (!models || !models->decoder || !models->joint || !models->preprocessor) return false;
    // A tdtCtc110m set counts as available without a separate encoder; every other version needs
    // one.
    return models->version == AsrModelVersion::tdtCtc110m || models->encoder != nullptr;
}

bool AsrManager::isAvailable() const { return isAvailable(installed()); }

std::int64_t AsrManager::decoderLayerCount() const {
    const std::optional<AsrModelVersion> version = modelVersion();
    return version ? decoderLayers(*version) : 2;
}

bool AsrManager::melChunkContext() const {
    // An override in the config wins. Otherwise chunk context is used when there is no model or
    // the model is not in the v3 family.
    if (const auto override = config_.melChunkContextOverride()) return *override;
    const std::optional<AsrModelVersion> version = modelVersion();
    return !version || !isV3Family(*version);
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(stateMutex_);
    if (!state_.models) return std::nullopt;
    return state_.models->version;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

// Keeps the models and only empties the array pool.
void AsrManager::reset() { emptyArrayPoolInBackground(); }

void AsrManager::cleanup() {
    {
        std::lock_guard lock(stateMutex_);
        // Only the models are dropped; the vocabulary and punctuation ids stay, so token
        // conversion still works after cleanup.
        state_.models.reset();
    }
    emptyArrayPoolInBackground();
    logger_.info("AsrManager resources cleaned up");
}

BatchRecognizer::Vocabulary AsrManager::vocabulary() const { return *installed().vocabulary; }

std::shared_ptr<BatchRecognizer> AsrManager::makeWorkerClone() {
    const Installed state = installed();
    // Without models there is no clone. Otherwise the clone gets the same config and models but
    // its own state and mutex.
    if (!state.models) return nullptr;
    return std::make_shared<AsrManager>(config_, state.models);
}

std::vector<std::string> AsrManager::pieces(const std::vector<std::int64_t>& tokenIds) const {
    const std::shared_ptr<const Vocabulary> vocabulary = installed().vocabulary;
    std::vector<std::string> result;
    result.reserve(tokenIds.size());
    for (std::int64_t id : tokenIds) {
        const auto found = vocabulary->find(id);
        // An unknown id becomes an empty piece and so adds nothing to the text.
        result.push_back(found == vocabulary->end() ? std::string() : found->second);
    }
    return result;
}

std::string AsrManager::convertTokensToText(const std::vector<std::int64_t>& tokenIds) {
    if (tokenIds.empty()) return {};
    std::string text;
    for (const std::string& piece : pieces(tokenIds)) text += piece;
    const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
    // Each word-boundary mark becomes one space, and the trim below removes the space a leading
    // mark leaves.
    for (auto found = text.find(mark); found != std::string::npos; found = text.find(mark, found + 1)) {
        text.replace(found, mark.size(), " ");
    }
    return std::string(platform::text::UnicodeText::trimHorizontalWhitespace(text));
}

const platform::ml::MLPredictionOptions& AsrManager::predictionOptions() {
    // The options are built once per manager on first use, even when callers arrive at the same
    // time.
    std::call_once(predictionOptionsOnce_, [this] { predictionOptions_ = AsrModels::optimizedPredictionOptions(); });
    return predictionOptions_;
}

}  // namespace tessaro
