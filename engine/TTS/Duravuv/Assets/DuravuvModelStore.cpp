/*
 * Keeps one Duravuv variant's text model, acoustic model and vocabulary. loadIfNeeded returns
 * early once all three are held. Otherwise it checks the compute units and makes sure the
 * repository folder has every required file, downloading the repository when any file is missing.
 * It then loads each piece and stores it under the mutex, one at a time. models() and vocabulary()
 * read the stored pieces and throw notInitialized until they are set, and unload() clears all
 * three so the next loadIfNeeded repeats the whole sequence.
 */
#include "engine/TTS/Duravuv/Assets/DuravuvModelStore.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Duravuv/DuravuvError.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

// Only the processor and processor-plus-Neural-Engine settings pass. Both GPU settings throw, and
// a value outside the four enumerators falls past the switch and is reported as "unknown".
void checkComputeUnits(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
        case MLComputeUnits::cpuAndNeuralEngine: return;
        case MLComputeUnits::cpuAndGPU: throw DuravuvError::unsupportedComputeUnits("cpuAndGPU");
        case MLComputeUnits::all: throw DuravuvError::unsupportedComputeUnits("all");
    }
    throw DuravuvError::unsupportedComputeUnits("unknown");
}

}  // namespace

DuravuvModelStore::DuravuvModelStore(DuravuvVariant variant, std::optional<fs::path> directory,
                                     MLComputeUnits computeUnits)
    : logger_(LoggerCategories::textToSpeechLogger(LoggerCategories::duravuvModelStore)),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits) {}

void DuravuvModelStore::loadIfNeeded(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // Skipping needs all three pieces. If the vocabulary load fails, the two models stay set,
        // and the next call loads them again anyway.
        if (textModel_ && acousticModel_ && vocab_) return;
    }
    // Checked before any download, so a refused setting never touches the network or the disk.
    checkComputeUnits(computeUnits_);
    // May download; a stop request surfaces here as CancellationError, before anything is stored.
    const fs::path repoDir = ensureModels(stop);
    auto text = loadModel(repoDir, ModelNames::Duravuv::textFile);
    {
        std::lock_guard lock(mutex_);
        textModel_ = std::move(text);
    }
    auto acoustic = loadModel(repoDir, ModelNames::Duravuv::acousticFile);
    {
        std::lock_guard lock(mutex_);
        acousticModel_ = std::move(acoustic);
    }
    std::optional<DudevaRerVocab> vocab;
    // Whatever the vocabulary loader throws is reported as modelFileNotFound, carrying the file
    // name and the loader's message.
    try {
        vocab = DudevaRerVocab::load(repoDir / ModelNames::Duravuv::vocabFile);
    } catch (const std::exception& error) {
        throw DuravuvError::modelFileNotFound(std::string(ModelNames::Duravuv::vocabFile) + ": " + error.what());
    }
    {
        std::lock_guard lock(mutex_);
        vocab_ = std::move(vocab);
    }
    logger_.info("Duravuv " + std::string(rawValue(variant_)) + " loaded from " + repoDir.string() + " (" +
                 std::string(platform::ml::computeUnitsName(computeUnits_)) + ")");
}

DuravuvModelStore::Models DuravuvModelStore::models() const {
    std::lock_guard lock(mutex_);
    // Only the two models are checked here; vocabulary() checks the third piece separately.
    if (!textModel_ || !acousticModel_) throw DuravuvError::notInitialized();
    return {textModel_, acousticModel_};
}

DudevaRerVocab DuravuvModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw DuravuvError::notInitialized();
    return *vocab_;
}

void DuravuvModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

fs::path DuravuvModelStore::ensureModels(std::stop_token stop) const {
    // Without a caller-given directory, the shared synthesis cache root is used.
    const fs::path root = directory_ ? *directory_ : defaultCacheRoot();
    const Repo repository = repo(variant_);
    const fs::path repoDir = root / folderName(repository);
    const auto& required = ModelNames::Duravuv::requiredModels();
    // Downloads only when some required file is absent. A file that merely exists counts as
    // present, whatever its content.
    if (std::all_of(required.begin(), required.end(), [&](const auto& name) { return fs::exists(repoDir / name); })) {
        return repoDir;
    }
    logger_.info("Downloading Duravuv " + std::string(rawValue(variant_)) + " CoreML models from HuggingFace\u2026");
    try {
        ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaultConfig(), {}, std::nullopt,
                           HubTask{stop});
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw DuravuvError::downloadFailed(error.what());
    }
    // A file still missing after the download shows up later in loadModel as modelFileNotFound.
    return repoDir;
}

fs::path DuravuvModelStore::defaultCacheRoot() {
    return TtsCacheDirectory::models();
}

std::shared_ptr<const platform::ml::MLModel> DuravuvModelStore::loadModel(const fs::path& repoDir,
                                                                          std::string_view fileName) const {
    const fs::path model = repoDir / fileName;
    // Existence is checked first so that a missing file gives modelFileNotFound rather than a load
    // error.
    if (!fs::exists(model)) throw DuravuvError::modelFileNotFound(std::string(fileName));
    try {
        platform::ml::MLModelConfiguration configuration;
        configuration.computeUnits = computeUnits_;
        return loadBundleOrPackage(model, configuration);
    } catch (const std::exception& error) {
        throw DuravuvError::corruptedModel(std::string(fileName), error.what());
    }
}

}  // namespace tessaro
