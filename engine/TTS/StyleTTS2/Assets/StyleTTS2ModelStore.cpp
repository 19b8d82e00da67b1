/*
 * Loads and hands out the eight CoreML stages of a StyleTTS2 synthesiser, plus larger per-bucket
 * bert and sampler models loaded on demand. loadIfNeeded must run first: it fetches the default
 * files, records the folder they sit in, and fills each empty stage. The stage getters and
 * bucketModel then read under mutex_, and throw notInitialized when a stage or the folder is
 * missing. Downloads and model loads happen outside the lock, which is held only to read or store
 * a model. unload drops every model but keeps the folder.
 */
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::StyleTTS2;
using platform::ml::MLComputeUnits;
using Clock = std::chrono::steady_clock;

struct DefaultModel {
    std::string_view file;
    // Each stage's preferred units. A store built for cpuOnly overrides them all through unitsFor.
    MLComputeUnits units;  // unless the store runs on the CPU only
};

// In load order, matching the store's stages.
constexpr std::array<DefaultModel, 8> defaultModels{{
    {Names::textEncoderFile, MLComputeUnits::cpuOnly},
    {Names::bertFile, MLComputeUnits::all},
    {Names::refEncoderFile, MLComputeUnits::cpuAndGPU},
    {Names::fusedDiffusionSamplerFile, MLComputeUnits::all},
    {Names::durationPredictorFile, MLComputeUnits::cpuOnly},
    {Names::fusedF0nHarSourceFile, MLComputeUnits::cpuOnly},
    {Names::decoderPreFile, MLComputeUnits::cpuAndNeuralEngine},
    {Names::decoderUpsampleFile, MLComputeUnits::cpuOnly},
}};

// Elapsed seconds with two decimals: 1.234 s reads "1.23".
std::string seconds(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// Picks the sampler or the bert file family. Any bucket other than 64 or 128 gets the T256 file.
std::string bucketFile(int bucket, bool sampler) {
    switch (bucket) {
        case 64: return std::string(sampler ? Names::fusedDiffusionSamplerT64File : Names::bertT64File);
        case 128: return std::string(sampler ? Names::fusedDiffusionSamplerT128File : Names::bertT128File);
        default: return std::string(sampler ? Names::fusedDiffusionSamplerT256File : Names::bertT256File);
    }
}

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : logger_(std::string(LoggerCategories::styleTTS2ModelStore)), directory_(std::move(directory)),
      computeUnits_(computeUnits) {}

void StyleTTS2ModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // The fast path returns without downloading anything once every stage holds a model.
        if (std::all_of(models_.begin(), models_.end(), [](const Model& model) { return model != nullptr; })) return;
    }
    throwIfCancelled(stop);
    // Runs without the lock, so a slow download does not block getters of stages already loaded.
    const fs::path folder = StyleTTS2ResourceDownloader::ensureDefaultModels(directory_, {}, HubTask{stop});
    {
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    logger_.info("Loading StyleTTS2 CoreML models from " + folder.string() + "\u2026");
    const auto start = Clock::now();
    // Stages left from an earlier, interrupted call are skipped, so a retry loads only what is
    // still empty.
    for (std::size_t stage = 0; stage < defaultModels.size(); ++stage) {
        throwIfCancelled(stop);
        {
            std::lock_guard lock(mutex_);
            if (models_[stage]) continue;
        }
        // Loaded outside the lock. Another call may load the same stage meanwhile, and the later
        // store replaces the earlier one.
        Model model = loadModel(folder, std::string(defaultModels[stage].file), unitsFor(defaultModels[stage].units));
        std::lock_guard lock(mutex_);
        // Rechecked after a possibly long load, so a cancelled call leaves this stage empty and
        // stores nothing.
        throwIfCancelled(stop);
        models_[stage] = std::move(model);
    }
    logger_.info("StyleTTS2 default models loaded in " + seconds(start) + "s");
}

// A CPU-only store keeps every model on the CPU. Any other setting keeps each model's own
// preference.
MLComputeUnits StyleTTS2ModelStore::unitsFor(MLComputeUnits preferred) const {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : preferred;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::loadModel(const fs::path& folder, const std::string& fileName,
                                                          MLComputeUnits units) const {
    const fs::path path = folder / fileName;
    // An error from exists() reads as absence and is reported as modelFileNotFound.
    std::error_code ignored;
    if (!fs::exists(path, ignored)) throw StyleTTS2Error::modelFileNotFound(fileName);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    Model model;
    try {
        model = platform::ml::MLModel::load(path, configuration);
    } catch (const std::exception& error) {
        // Any load failure becomes corruptedModel, carrying the file name and the original
        // message.
        throw StyleTTS2Error::corruptedModel(fileName, error.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::loaded(Stage stage) const {
    std::lock_guard lock(mutex_);
    // Empty both before loadIfNeeded has filled this stage and after unload().
    if (!models_[stage]) throw StyleTTS2Error::notInitialized();
    return models_[stage];
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::textEncoder() const { return loaded(textEncoderStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::bert() const { return loaded(bertStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::refEncoder() const { return loaded(refEncoderStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedDiffusionSampler() const { return loaded(samplerStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::durationPredictor() const { return loaded(durationStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::fusedF0nHarSource() const { return loaded(f0nStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderPre() const { return loaded(decoderPreStage); }
StyleTTS2ModelStore::Model StyleTTS2ModelStore::decoderUpsample() const { return loaded(decoderUpsampleStage); }

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bertModel(int tokenCount, std::stop_token stop) {
    return bucketModel(tokenCount, bertStage, bucketBertModels_, stop);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::samplerModel(int tokenCount, std::stop_token stop) {
    return bucketModel(tokenCount, samplerStage, bucketSamplerModels_, stop);
}

StyleTTS2ModelStore::Model StyleTTS2ModelStore::bucketModel(int tokenCount, Stage defaultStage,
                                                            std::map<int, Model>& bucketModels, std::stop_token stop) {
    // Counts up to the default token size use the default stage model, which must already be
    // loaded.
    if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return loaded(defaultStage);
    const int bucket = resolveBucket(tokenCount);
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = bucketModels.find(bucket); found != bucketModels.end()) return found->second;
        // The folder is known only after loadIfNeeded, so calling this earlier throws even when no
        // download is needed.
        if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
        folder = *repoDirectory_;
    }
    // Fetches the bucket's files into the same folder, outside the lock.
    StyleTTS2ResourceDownloader::ensureBucket(bucket, folder, HubTask{stop});
    Model model = loadModel(folder, bucketFile(bucket, defaultStage == samplerStage), unitsFor(MLComputeUnits::all));
    std::lock_guard lock(mutex_);
    // Cached per bucket in the map the caller passed: the bert map or the sampler map. A
    // concurrent load of the same bucket is overwritten.
    bucketModels[bucket] = model;
    return model;
}

int StyleTTS2ModelStore::resolveBucket(int tokenCount) {
    const auto& sizes = StyleTTS2Constants::bucketTokenSizes;
    // Takes the first listed size that reaches tokenCount. If the sizes were 64, 128 and 256, 100
    // tokens would pick 128, while 300 would find none and throw noBucketAvailable.
    const auto bucket = std::find_if(sizes.begin(), sizes.end(), [tokenCount](int size) { return size >= tokenCount; });
    if (bucket == sizes.end()) throw StyleTTS2Error::noBucketAvailable(tokenCount);
    return *bucket;
}

fs::path StyleTTS2ModelStore::repoDir() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_) throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// repoDirectory_ is kept, so repoDir() still answers. The next loadIfNeeded finds empty stages and
// loads all eight again, and bucket models are reloaded on request.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    for (auto& model : models_) model.reset();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace tessaro
