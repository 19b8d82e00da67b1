/*
 * Owns one variant's models, vocabulary, voice packs and front ends and loads them in the
 * background. loadIfNeeded starts a single asynchronous load, and later callers wait on its shared
 * future instead of starting another. loadModels takes either the legacy seven-model path or the
 * v3 pipeline path and publishes the results under the mutex after a cancellation check. Accessors
 * read under the same mutex and throw modelNotLoaded when data is absent. cleanup asks a running
 * load to stop, bumps the generation so late results are dropped, and clears the caches.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Pipeline.hpp"

#include <chrono>
#include <cstdio>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using Clock = std::chrono::steady_clock;

// Formats into a 64-byte buffer; snprintf truncates anything longer.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Selects the stage's field; an enum value outside the cases falls back to albert's units.
MLComputeUnits unitsOf(const DudevaRerComputeUnits& units, DudevaRerStage stage) {
    switch (stage) {
        case DudevaRerStage::albert: return units.albert;
        case DudevaRerStage::postAlbert: return units.postAlbert;
        case DudevaRerStage::alignment: return units.alignment;
        case DudevaRerStage::prosody: return units.prosody;
        case DudevaRerStage::noise: return units.noise;
        case DudevaRerStage::vocoder: return units.vocoder;
        case DudevaRerStage::tail: return units.tail;
    }
    return units.albert;
}

DudevaRerError modelNotLoaded(std::string what) {
    return DudevaRerError(DudevaRerError::Case::modelNotLoaded, std::move(what));
}

// Adds up every timing whose key passes keep, in the map's key order.
double sumWhere(const std::map<std::string, double>& timings, const auto& keep) {
    double total = 0;
    for (const auto& [key, milliseconds] : timings) {
        if (keep(key)) total += milliseconds;
    }
    return total;
}

// A missing key counts as 0.
double valueOf(const std::map<std::string, double>& timings, const std::string& key) {
    const auto found = timings.find(key);
    return found == timings.end() ? 0 : found->second;
}

}  // namespace

DudevaRerModelStore::DudevaRerModelStore(std::optional<fs::path> directory, DudevaRerComputeUnits computeUnits,
                                         DudevaRerVariant variant, DudevaRerVersion version,
                                         std::shared_ptr<const platform::runtime::Clock> clock, Pins pins)
    : logger_(std::string(LoggerCategories::dudevaRerModelStore)),
      version_(version),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      variant_(variant),
      clock_(clock ? std::move(clock) : std::make_shared<const platform::runtime::SystemClock>()),
      pins_(std::move(pins)) {}

// Stops a running load and waits for it before the members go away, since the load's lambda
// captures this.
DudevaRerModelStore::~DudevaRerModelStore() {
    std::optional<std::shared_future<void>> task;
    {
        const std::lock_guard lock(mutex_);
        loadStop_.request_stop();
        task = loadingTask_;
    }
    // The wait happens without the lock, because the load takes mutex_ to publish its results.
    if (task) task->wait();
}

void DudevaRerModelStore::loadIfNeeded() {
    std::unique_lock lock(mutex_);
    if (isLoadedLocked()) return;
    // Another caller's load is running: wait for it without the lock, and let get rethrow any
    // failure.
    if (loadingTask_) {
        const auto task = *loadingTask_;
        lock.unlock();
        task.get();
        return;
    }
    // A fresh stop source, since an earlier cleanup may have requested a stop on the old one.
    loadStop_ = std::stop_source();
    const std::shared_future<void> task =
        std::async(std::launch::async, [this, stop = loadStop_.get_token()] { loadModels(stop); }).share();
    loadingTask_ = task;
    lock.unlock();
    // The lock is dropped while waiting so the loader and other callers can take it.
    task.wait();
    lock.lock();
    // The task is forgotten before get rethrows, so after a failed load the next call starts a new
    // one.
    loadingTask_.reset();
    lock.unlock();
    task.get();
}

void DudevaRerModelStore::loadModels(std::stop_token stop) {
    if (version_ == DudevaRerVersion::v3) {
        loadV3Models(stop);
    } else {
        loadLegacyModels(stop);
    }
}

void DudevaRerModelStore::loadLegacyModels(std::stop_token stop) {
    const auto folder = DudevaRerResourceDownloader::ensureModels(variant_, directory_, {}, stop);
    logger_.info("Loading 7 DudevaRer CoreML models from " + folder.string() + "...");
    const auto start = Clock::now();
    std::map<DudevaRerStage, std::shared_ptr<const MLModel>> loaded;
    for (const DudevaRerStage stage : allDudevaRerStages) {
        const std::string name(bundleName(stage));
        const auto bundle = folder / name;
        std::error_code ignored;
        // A missing bundle ends the load before anything is published, with the bundle named in
        // the error.
        if (!fs::exists(bundle, ignored)) throw modelNotLoaded(name);
        MLModelConfiguration configuration;
        configuration.computeUnits = unitsOf(computeUnits_, stage);
        configuration.allowLowPrecisionAccumulationOnGPU = true;
        const auto began = Clock::now();
        loaded[stage] = MLModel::load(bundle, configuration);
        logger_.info("  loaded " + name + " in " + formatted("%.0f", secondsSince(began) * 1000) + " ms");
    }
    logger_.info("All 7 DudevaRer models loaded in " + formatted("%.2f", secondsSince(start)) + "s");
    auto vocab = DudevaRerVocab::load(folder / "vocab.json");
    logger_.info("Loaded vocab (" + std::to_string(vocab.map.size()) + " entries)");
    {
        const std::lock_guard lock(mutex_);
        // The stop check sits under the lock right before publishing, so a load stopped by cleanup
        // or the destructor leaves the store empty.
        throwIfCancelled(stop);
        models_ = std::move(loaded);
        vocab_ = std::move(vocab);
        repoDirectory_ = folder;
    }
    // A failure here leaves the store loaded, without the default voice.
    voicePack(std::string(defaultVoice(variant_)), stop);
}

void DudevaRerModelStore::loadV3Models(std::stop_token stop) {
    // The minimum release the ANE-v3 models need counts as present here.
    DudevaRerV3Assets::validateVariant(variant_);
    // Only the default placement and aneTailGpu are accepted; any other compute units fail before
    // any download.
    if (computeUnits_ != DudevaRerComputeUnits::defaultUnits() && computeUnits_ != DudevaRerComputeUnits::aneTailGpu) {
        throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                             "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    }
    const auto folder = DudevaRerV3Assets::ensure(variant_, directory_, stop, pins_);
    auto vocab = DudevaRerVocab::load(folder / "vocab.json");
    const std::string voice(defaultVoice(variant_));
    // The default voice is part of v3 loading, so its failure fails the whole load, unlike on the
    // legacy path.
    auto pack = DudevaRerVoicePack::load(DudevaRerV3Assets::ensureVoice(voice, variant_, folder, stop, pins_));
    auto pipeline = std::make_shared<DudevaRerV3Pipeline>(folder / "base", folder / "fast", folder / "decoder");
    // The lock is held to the end of the function; results are published only after the stop
    // check.
    const std::lock_guard lock(mutex_);
    throwIfCancelled(stop);
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_.insert_or_assign(voice, std::move(pack));
    repoDirectory_ = folder;
}

DudevaRerSynthesisResult DudevaRerModelStore::synthesizeV3(std::span<const std::int32_t> inputIds,
                                                           std::span<const float> styleS,
                                                           std::span<const float> styleTimbre, float speed,
                                                           std::stop_token stop, DudevaRerSampleSink* sink) {
    // The mutex stays held for the whole synthesis, so v3 synthesis calls run one at a time and
    // block accessors and cleanup meanwhile.
    const std::lock_guard lock(mutex_);
    if (!v3Pipeline_) throw modelNotLoaded("ANE-v3");
    // The style passed on is timbre followed by styleS: three timbre values t0..t2 and two styleS
    // values s0..s1 give [t0,t1,t2,s0,s1].
    std::vector<float> style(styleTimbre.begin(), styleTimbre.end());
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto output = v3Pipeline_->synthesize(inputIds, style, speed, stop, sink);
    DudevaRerSynthesisResult result;
    result.samples = std::move(output.samples);
    result.sampleRate = 24000;
    result.encoderTokens = static_cast<std::int64_t>(inputIds.size());
    result.acousticFrames = output.acousticFrames;
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = std::move(output.predictedDurations);
    result.timings = stageTimings(output.timings);
    result.usedFastVocoder = output.usedFastVocoder;
    return result;
}

// Folds the pipeline's named timings into fixed fields. "Albert" and every "Albert_" key sum into
// albert, and every "Decoder_" key sums into decoder; the rest are single lookups defaulting to 0,
// and unmatched keys are dropped. For example, {Albert_0: 2, Albert_1: 3, Decoder_a: 4} gives
// albert 5, decoder 4 and 0 elsewhere.
DudevaRerStageTimings DudevaRerModelStore::stageTimings(const std::map<std::string, double>& timings) {
    DudevaRerStageTimings folded;
    folded.albert = sumWhere(timings, [](const std::string& key) { return key == "Albert" || key.starts_with("Albert_"); });
    folded.postAlbert = valueOf(timings, "PostAlbert");
    folded.alignment = valueOf(timings, "Alignment");
    folded.prosody = valueOf(timings, "Prosody");
    folded.noise = valueOf(timings, "Noise");
    folded.vocoder = valueOf(timings, "Vocoder");
    folded.tail = valueOf(timings, "Tail");
    folded.nativeSource = valueOf(timings, "NativeSource");
    folded.decoder = sumWhere(timings, [](const std::string& key) { return key.starts_with("Decoder_"); });
    folded.generator = valueOf(timings, "SourceGenerator");
    return folded;
}

// Returns a shared handle, so the model stays alive for the caller even if cleanup clears the map.
std::shared_ptr<const MLModel> DudevaRerModelStore::model(DudevaRerStage stage) const {
    const std::lock_guard lock(mutex_);
    const auto found = models_.find(stage);
    if (found == models_.end()) throw modelNotLoaded(std::string(bundleName(stage)));
    return found->second;
}

DudevaRerVocab DudevaRerModelStore::vocabulary() const {
    const std::lock_guard lock(mutex_);
    if (!vocab_) throw modelNotLoaded("vocab.json");
    return *vocab_;
}

// Served from the cache by name; otherwise downloaded from the repository folder set by loading,
// through the v3 or the legacy downloader, and cached unless a cleanup intervened.
DudevaRerVoicePack DudevaRerModelStore::voicePack(const std::string& name, std::stop_token stop) {
    fs::path root;
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = voicePacks_.find(name); found != voicePacks_.end()) return found->second;
        // Before a load there is no repository folder to download from.
        if (!repoDirectory_) throw modelNotLoaded("voice pack (repo not initialized)");
        root = *repoDirectory_;
        generation = generation_;
    }
    const auto file = version_ == DudevaRerVersion::v3
                          ? DudevaRerV3Assets::ensureVoice(name, variant_, root, stop, pins_)
                          : DudevaRerResourceDownloader::ensureVoicePack(name, root, variant_, stop);
    auto pack = DudevaRerVoicePack::load(file);
    keepUnlessCleanedUp(generation, [&] { voicePacks_.insert_or_assign(name, pack); });
    logger_.info("Loaded voice pack '" + name + "'");
    return pack;
}

bool DudevaRerModelStore::isLoaded() const {
    const std::lock_guard lock(mutex_);
    return isLoadedLocked();
}

// The caller must hold mutex_. Both versions need the vocabulary; legacy also needs a model for
// every stage, and v3 needs the pipeline.
bool DudevaRerModelStore::isLoadedLocked() const {
    if (!vocab_) return false;
    return version_ == DudevaRerVersion::v3 ? v3Pipeline_ != nullptr : models_.size() == allDudevaRerStages.size();
}

void DudevaRerModelStore::cleanup() {
    const std::lock_guard lock(mutex_);
    // A running load is asked to stop so that it does not publish into the cleared store.
    if (loadingTask_) loadStop_.request_stop();
    // Bumping the generation makes every front-end or voice load that started earlier drop its
    // result in keepUnlessCleanedUp.
    ++generation_;
    v3Pipeline_.reset();
    vocab_.reset();
    repoDirectory_.reset();
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
    models_.clear();
    voicePacks_.clear();
}

// Runs store under the lock, and only if no cleanup has happened since the caller read the
// generation.
void DudevaRerModelStore::keepUnlessCleanedUp(std::uint64_t generation, const std::function<void()>& store) {
    const std::lock_guard lock(mutex_);
    if (generation == generation_) store();
}

}  // namespace tessaro
