/*
 * Finds or downloads the NeuTTS-2E files and loads them into a NeuTtsModels set. The cache
 * describes the repository files, the tokenizer file and the four speaker references; ensureFiles
 * fetches what is missing. The prefill, decode and codec models then load in that order, each on
 * its own compute units, with the stop token checked before each model and again before the
 * tokenizer. The folder is kept so the speaker references can be read later.
 */
#include "engine/TTS/NeuTts/NeuTtsModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxModelCache.hpp"
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"

#include <string>
#include <vector>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::neuTtsModels)};
    return shared;
}

// For example "emily" gives "samples/emily.json".
std::string referencePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

// The repository's files, and the speaker references its listing does not
// bring, fetched one by one after a download.
ChatterboxModelCache cacheIn(const fs::path& root) {
    const auto& models = ModelNames::NeuTts::requiredModels();
    ChatterboxModelCache cache{.repo = Repo::neuTts,
                               .root = root,
                               .variant = std::nullopt,
                               .modelFiles = {models.begin(), models.end()},
                               .auxFiles = {},
                               .familyLabel = "NeuTTS-2E",
                               .cacheLabel = "NeuTTS-2E",
                               .descriptionPrefix = "neutts",
                               .logger = &logger()};
    // The tokenizer file counts as a model file, so its absence also triggers the repository
    // download.
    cache.modelFiles.emplace_back(ModelNames::NeuTts::tokenizerFile);
    // The references are auxiliary files, fetched one by one, in speaker order.
    for (const auto speaker : NeuTtsConstants::speakers) cache.auxFiles.push_back(referencePath(speaker));
    return cache;
}

std::shared_ptr<const platform::ml::MLModel> loadModel(const fs::path& repoDir, std::string_view file,
                                                        MLComputeUnits units, std::stop_token stop) {
    // Checking before each load lets a stop land between models instead of only after all three.
    throwIfCancelled(stop);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return loadBundleOrPackage(repoDir / file, configuration);
}

}  // namespace

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                std::stop_token stop) {
    const ChatterboxModelCache cache = cacheIn(directory ? *directory : TtsCacheDirectory::models());
    cache.ensureFiles(progressHandler, stop);
    const fs::path repoDir = cache.repoDir();
    NeuTtsModels models;
    // The three models ask for different compute units: all units for prefill, CPU and GPU for
    // decode, CPU and Neural Engine for the codec.
    models.prefill = loadModel(repoDir, ModelNames::NeuTts::prefillFile, MLComputeUnits::all, stop);
    models.decode = loadModel(repoDir, ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU, stop);
    models.codec = loadModel(repoDir, ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine, stop);
    // A stop during the codec load is honoured before the tokenizer is read.
    throwIfCancelled(stop);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaro
