/*
 * Runs the speech service's work as coroutines over one shared state. prepareModel starts a single
 * spawned preparation on the main executor, which finds the model folder, checks what is on disk,
 * downloads when models are missing, loads them with an encoder fallback and builds a recognizer.
 * Engine calls and disk readings go to the worker pool through runOnWorker, and the coroutines
 * write state fields back between awaits. transcribeFile reuses prepareModel, then reads the
 * decoder layer count and transcribes on the pool. rethrowMapped narrows download and load
 * failures to preparation errors or cancellations, and the state's stop source reaches every
 * engine download.
 */
#include "app/ParakeetService.hpp"

#include "app/ParakeetEngine.hpp"
#include "app/ParakeetPreparationError.hpp"
#include "app/ParakeetPreparationFailureClassifier.hpp"
#include "app/ParakeetPreparationFallback.hpp"
#include "app/WhiteSpaceText.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "platform/foundation/FreeSpace.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <cmath>
#include <stop_token>
#include <system_error>

namespace quenly {

using platform::runtime::isCancelled;
using platform::runtime::runOnWorker;
using platform::runtime::spawn;
using platform::runtime::Task;
using platform::runtime::TaskHandle;
using ModelsHandle = std::shared_ptr<const ParakeetEngine::Models>;

// The service's state, shared with the tasks it starts so that they can finish after it is gone.
struct ParakeetServiceState {
    std::shared_ptr<const ParakeetEngine> engine;
    platform::runtime::MainExecutor& executor;
    platform::runtime::ThreadPool& pool;
    // Set only once a preparation succeeds, and reset when a new preparation starts; together with
    // loadedModel it marks which model is ready.
    std::shared_ptr<ParakeetEngine::Recognizer> manager;
    std::optional<SpeechModel> loadedModel;
    // The running spawned preparation. runPreparation clears it when the preparation ends, whether
    // it succeeded or not, and the destructor clears it too.
    std::optional<TaskHandle<>> preparationTask;
    // The model preparationTask is for: callers asking for the same model join it, and callers
    // asking for another model are refused.
    std::optional<SpeechModel> preparingModel;
    // When set, this folder is used for every model, ahead of modelDirectories and the engine
    // default.
    std::optional<std::filesystem::path> modelDirectory;
    std::map<SpeechModel, std::filesystem::path> modelDirectories;
    ParakeetService::DiskSpaceReader availableDiskSpace;
    // Each engine download gets a token from this source, so request_stop reaches downloads that
    // are running and any that start later.
    std::stop_source stop;
    // prepareModel calls check() on it before touching the state.
    platform::runtime::ThreadChecker thread;
};

namespace {

using StatePtr = std::shared_ptr<ParakeetServiceState>;

constexpr auto precision = tessaro::ParakeetEncoderPrecision::int8;
// Counts in bytes. A download needs 3'000'000'000 free bytes before it starts; loading needs
// 2'000'000'000, checked again after a download against a fresh measurement.
constexpr std::int64_t downloadRequirement = 3'000'000'000;
constexpr std::int64_t loadRequirement = 2'000'000'000;

void requireFreeSpace(std::int64_t free, std::int64_t required) {
    // An equal count passes; with 1.5e9 bytes free and 2e9 required, the error carries 2e9 and
    // 1.5e9.
    if (free < required) throw ParakeetPreparationError::insufficientStorage(required, free);
}

// Cancellations leave as a fresh cancellation error and preparation errors unchanged;
// anything else becomes `otherwise`.
[[noreturn]] void rethrowMapped(std::exception_ptr failure, const ParakeetPreparationError& otherwise) {
    if (tessaro::RetryPolicy::isCancellation(failure)) throw tessaro::CancellationError();
    try {
        // Rethrowing is how the exception's type is tested: only a ParakeetPreparationError leaves
        // unchanged from the handler.
        std::rethrow_exception(failure);
    } catch (const ParakeetPreparationError&) {
        throw;
    } catch (...) {
    }
    throw otherwise;
}

std::optional<double> downloadedFraction(const tessaro::DownloadProgress& progress) {
    const double fraction = progress.fractionCompleted;
    // No value when no files are counted or the fraction is NaN or infinite. Otherwise the
    // fraction is held to 0...1 and floored to hundredths: 0.456 gives 0.45, 1.3 gives 1.0, and
    // -0.2 gives 0.
    if (progress.phase.totalFiles < 1 || !std::isfinite(fraction)) return std::nullopt;
    if (fraction <= 0) return 0.0;
    // The small allowance keeps hundredths such as 0.29 that binary fractions hold as 0.28999...
    return std::floor(std::min(fraction, 1.0) * 100 + 1e-9) / 100;
}

ModelPreparationStage stageOf(const tessaro::DownloadProgress& progress) {
    // Listing maps to contactingSource and compiling to optimizing; downloading, and any other
    // kind value, falls through to downloading with the fraction.
    switch (progress.phase.kind) {
        case tessaro::DownloadPhase::Kind::listing: return ModelPreparationStage::contactingSource();
        case tessaro::DownloadPhase::Kind::compiling: return ModelPreparationStage::optimizing();
        case tessaro::DownloadPhase::Kind::downloading: break;
    }
    return ModelPreparationStage::downloading(downloadedFraction(progress));
}

ParakeetEngine::ProgressHandler progressHandler(const ParakeetService::StageHandler& onProgress) {
    // Without onProgress the engine gets an empty handler; otherwise a copy of onProgress turns
    // each engine report into a stage.
    if (!onProgress) return {};
    return [onProgress](const tessaro::DownloadProgress& progress) { onProgress(stageOf(progress)); };
}

std::filesystem::path modelFolder(const ParakeetServiceState& state, SpeechModel model) {
    // Lookup order: the single override, then the per-model map, then the engine's default folder
    // for the model's repository.
    if (state.modelDirectory) return *state.modelDirectory;
    if (const auto found = state.modelDirectories.find(model); found != state.modelDirectories.end()) {
        return found->second;
    }
    return tessaro::MLModelConfigurationUtils::defaultModelsDirectory(repository(model));
}

// Closures handed to runOnWorker, and tasks, are named before they are awaited: g++ 12 may destroy
// a temporary inside a co_await expression twice.

Task<std::int64_t> measureFreeSpace(StatePtr state, std::filesystem::path folder) {
    // The reader is copied into the closure, so the pool thread calls its own copy.
    auto measure = [reader = state->availableDiskSpace, folder] { return reader(folder); };
    auto measuring = runOnWorker(state->pool, std::move(measure));
    co_return co_await std::move(measuring);
}

Task<> downloadModels(StatePtr state, std::filesystem::path folder, AsrModelVersion version,
                      ParakeetEngine::ProgressHandler progress) {
    // Runs on the pool with the service's stop token, so stop() can end a transfer. Cancellations
    // and preparation errors leave as they are, and any other failure becomes downloadFailed.
    auto download = [engine = state->engine, folder, version, progress, stop = state->stop.get_token()] {
        engine->download(folder, false, version, precision, progress, stop);
    };
    std::exception_ptr failure;
    try {
        auto downloading = runOnWorker(state->pool, std::move(download));
        co_await std::move(downloading);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMapped(failure, ParakeetPreparationError::downloadFailed());
}

Task<ModelsHandle> loadAttempt(StatePtr state, std::filesystem::path folder, AsrModelVersion version,
                               ParakeetLoadBackend backend) {
    // Each attempt measures free space again on the worker, so a shortfall becomes
    // insufficientStorage, which the fallback lets through. The primary backend passes no compute
    // units (the engine default); the fallback forces CPU and GPU.
    auto load = [engine = state->engine, reader = state->availableDiskSpace, folder, version, backend] {
        requireFreeSpace(reader(folder), loadRequirement);
        const auto units = backend == ParakeetLoadBackend::fallback
                               ? std::optional(platform::ml::MLComputeUnits::cpuAndGPU)
                               : std::nullopt;
        return engine->loadLocal(folder, version, std::nullopt, precision, units);
    };
    auto loading = runOnWorker(state->pool, std::move(load));
    co_return co_await std::move(loading);
}

Task<ModelsHandle> loadModelSet(StatePtr state, std::filesystem::path folder, AsrModelVersion version) {
    // The CPU-and-GPU retry happens only when the classifier calls the primary failure an encoder
    // specialization failure. backendsUnavailable is a preparation error and passes through; other
    // failures become modelLoadFailed.
    ParakeetPreparationFallback::Loader<ModelsHandle> loader = [state, folder, version](ParakeetLoadBackend backend) {
        return loadAttempt(state, folder, version, backend);
    };
    std::exception_ptr failure;
    try {
        auto load = ParakeetPreparationFallback::load<ModelsHandle>(
            &ParakeetPreparationFailureClassifier::isEncoderSpecializationFailure, std::move(loader));
        co_return co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowMapped(failure, ParakeetPreparationError::modelLoadFailed());
}

Task<> prepareWork(StatePtr state, SpeechModel model, ParakeetService::StageHandler onProgress) {
    // Order: check the models and measure space. If models are missing, require download space,
    // download with progress, then measure again, since the download used space. After that it
    // requires load space, reports optimizing, loads, and builds the recognizer. Example: 2.5e9
    // bytes free with models missing throws insufficientStorage(3e9, 2.5e9) before any download.
    const auto folder = modelFolder(*state, model);
    const auto version = modelVersion(model);
    auto check = [engine = state->engine, folder, version] { return engine->modelsExist(folder, version, precision); };
    auto checking = runOnWorker(state->pool, std::move(check));
    const bool present = co_await std::move(checking);
    auto measure = measureFreeSpace(state, folder);
    std::int64_t free = co_await std::move(measure);
    if (!present) {
        requireFreeSpace(free, downloadRequirement);
        auto progress = progressHandler(onProgress);
        auto download = downloadModels(state, folder, version, std::move(progress));
        co_await std::move(download);
        auto remeasure = measureFreeSpace(state, folder);
        free = co_await std::move(remeasure);
    }
    requireFreeSpace(free, loadRequirement);
    // Reported here on the main thread; during a download, the engine's compiling phase also
    // reports optimizing through the handler.
    if (onProgress) onProgress(ModelPreparationStage::optimizing());

    auto load = loadModelSet(state, folder, version);
    const ModelsHandle models = co_await std::move(load);
    auto makeRecognizer = [engine = state->engine, models] {
        auto made = engine->makeRecognizer(tessaro::ASRConfig::defaultConfig());
        made->loadModels(models);
        return made;
    };
    auto making = runOnWorker(state->pool, std::move(makeRecognizer));
    const auto recognizer = co_await std::move(making);
    // Published only after every await succeeds, so a failure leaves both fields empty, as
    // prepareModel left them.
    state->manager = recognizer;
    state->loadedModel = model;
}

// The spawned preparation: whatever its end, the service is no longer preparing.
Task<> runPreparation(StatePtr state, SpeechModel model, ParakeetService::StageHandler onProgress) {
    std::exception_ptr failure;
    try {
        auto work = prepareWork(state, model, std::move(onProgress));
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the rethrow, so the next prepare call starts a new preparation instead of
    // joining one that has ended.
    state->preparationTask.reset();
    state->preparingModel.reset();
    if (failure) std::rethrow_exception(failure);
}

Task<> prepareModel(StatePtr state, SpeechModel model, ParakeetService::StageHandler onProgress) {
    state->thread.check();
    // Fast path: the requested model's recognizer is already built.
    if (state->manager && state->loadedModel == model) co_return;
    if (state->preparationTask) {
        // Only a different model is refused; a caller for the same model awaits a copy of the
        // running handle and gets its result.
        if (state->preparingModel != model) throw ParakeetService::ParakeetError::modelChangeInProgress();
        const TaskHandle<> running = *state->preparationTask;
        co_await running;
        co_return;
    }
    // Dropped before spawning, so transcriptions for the old model find no recognizer while the
    // new one prepares.
    state->manager.reset();
    state->loadedModel.reset();
    state->preparingModel = model;
    const TaskHandle<> task = spawn(state->executor, runPreparation(state, model, std::move(onProgress)));
    state->preparationTask = task;
    co_await task;
}

ParakeetTranscript transcriptOf(const tessaro::ASRResult& result) {
    ParakeetTranscript transcript{std::string(WhiteSpaceText::trimmed(result.text)), 0,
                                  TranscriptTokenCountSource::parakeet};
    // The engine's token count is used only when the text is non-empty and timings are present;
    // otherwise the trimmed text is estimated and the source is marked estimated.
    if (!transcript.text.empty() && result.tokenTimings && !result.tokenTimings->empty()) {
        transcript.tokenCount = static_cast<std::int64_t>(result.tokenTimings->size());
    } else {
        transcript.tokenCount = LegacyTranscriptTokenEstimator::estimate(transcript.text);
        transcript.tokenCountSource = TranscriptTokenCountSource::estimated;
    }
    return transcript;
}

Task<ParakeetTranscript> transcribeFile(StatePtr state, std::filesystem::path file, SpeechModel model) {
    // Passes no progress handler, so no stages are reported for a preparation this call starts.
    auto preparation = prepareModel(state, model, {});
    co_await std::move(preparation);
    if (co_await isCancelled()) throw tessaro::CancellationError();
    // A switch that started meanwhile has dropped the recogniser, or replaced it.
    const auto manager = state->manager;
    if (!manager || state->loadedModel != model) throw ParakeetService::ParakeetError::notReady();
    auto readLayers = [manager] { return manager->decoderLayerCount(); };
    auto reading = runOnWorker(state->pool, std::move(readLayers));
    const int layers = co_await std::move(reading);
    if (co_await isCancelled()) throw tessaro::CancellationError();
    // A fresh decoder state is built for each transcription from the layer count. The local
    // manager copy shares ownership, so a model switch that drops state->manager does not end this
    // transcription's recognizer.
    auto recognise = [engine = state->engine, manager, layers, file] {
        const auto decoderState = engine->makeDecoderState(layers);
        return manager->transcribe(file, *decoderState, std::nullopt);
    };
    auto recognising = runOnWorker(state->pool, std::move(recognise));
    const tessaro::ASRResult result = co_await std::move(recognising);
    co_return transcriptOf(result);
}

}  // namespace

ParakeetService::ParakeetError ParakeetService::ParakeetError::notReady() {
    return {Kind::notReady, "The speech model is not ready."};
}

ParakeetService::ParakeetError ParakeetService::ParakeetError::modelChangeInProgress() {
    return {Kind::modelChangeInProgress, "Wait for the current speech model to finish preparing."};
}

ParakeetService::ParakeetService(std::shared_ptr<const ParakeetEngine> engine,
                                 platform::runtime::MainExecutor& executor, platform::runtime::ThreadPool& pool,
                                 std::optional<std::filesystem::path> modelDirectory,
                                 DiskSpaceReader availableDiskSpace,
                                 std::map<SpeechModel, std::filesystem::path> modelDirectories)
    : state_(std::make_shared<ParakeetServiceState>(ParakeetServiceState{
          std::move(engine), executor, pool, nullptr, std::nullopt, std::nullopt, std::nullopt,
          std::move(modelDirectory), std::move(modelDirectories),
          availableDiskSpace ? std::move(availableDiskSpace) : DiskSpaceReader(&readAvailableDiskSpace), {}, {}})) {}

ParakeetService::~ParakeetService() {
    stop();
    // The preparation holds the state until it ends; the state lets go of it here, so that
    // neither keeps the other alive when its end never comes back to the main thread.
    state_->preparationTask.reset();
}

void ParakeetService::stop() { state_->stop.request_stop(); }

Task<> ParakeetService::prepare(SpeechModel model, StageHandler onProgress) {
    return prepareModel(state_, model, std::move(onProgress));
}

Task<ParakeetTranscript> ParakeetService::transcribe(std::filesystem::path fileURL, SpeechModel model) {
    return transcribeFile(state_, std::move(fileURL), model);
}

std::int64_t ParakeetService::readAvailableDiskSpace(const std::filesystem::path& folder) {
    // Walks up from the absolute, normalised path to the nearest existing ancestor, and stops at
    // the root, whose parent is itself. Errors from exists() count as missing. Example: for
    // /data/models/new where only /data exists, /data is measured.
    auto path = std::filesystem::absolute(folder).lexically_normal();
    std::error_code ignored;
    while (!std::filesystem::exists(path, ignored)) {
        const auto parent = path.parent_path();
        if (parent == path) break;
        path = parent;
    }
    return platform::foundation::FreeSpace::availableBytes(path);
}

}  // namespace quenly
