/*
 * Loads the multilingual Chatterbox set. modelCache describes the repository's four compiled
 * models and its auxiliary files, and load makes sure they are present. load then opens the models
 * one by one and finally reads the tokenizer, tables and default voice through the cache's
 * loadAuxRepairingOnce. The stop token is checked before each model and once more before the
 * auxiliary step.
 */
#include "engine/TTS/Chatterbox/ChatterboxModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxModelCache.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::Chatterbox;

const AppLogger& logger() {
    static const AppLogger shared{"ChatterboxModels"};
    return shared;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& repoDir, std::string_view file, std::stop_token stop) {
    throwIfCancelled(stop);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    return loadBundleOrPackage(repoDir / file, configuration);
}

ChatterboxModelCache modelCache(const fs::path& root) {
    ChatterboxModelCache cache{Repo::chatterbox, root, std::nullopt, {}, {}, "Chatterbox Multilingual", "Chatterbox",
                               "chatterbox", &logger()};
    for (const auto file : {Names::prefillFile, Names::decodeFile, Names::flowFile, Names::vocoderFile}) {
        cache.modelFiles.emplace_back(file);
    }
    for (const auto file : Names::auxFiles) cache.auxFiles.emplace_back(file);
    return cache;
}

// Builds the tokenizer, tables and voice in locals and validates them against each other before
// assigning any of them, so a failed check leaves all three fields of models as they were.
void loadAux(ChatterboxModels& models) {
    const auto& dir = models.repoDir;
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(dir / Names::tokenizerFile);
    auto tables = ChatterboxTables::load(dir / Names::tablesFile);
    auto voice = ChatterboxTables::loadVoice(dir / Names::defaultVoiceFile);
    ChatterboxTables::validate(tables, voice);
    // The tokenizer is checked against the row count of the text embedding table.
    tokenizer->validate(tables.textEmb.rows);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
}

}  // namespace

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto cache = modelCache(directory ? *directory : ChatterboxModelCache::defaultCacheRoot());
    cache.ensureFiles(progressHandler, stop);
    ChatterboxModels models;
    models.repoDir = cache.repoDir();
    models.prefill = loadModel(models.repoDir, Names::prefillFile, stop);
    models.decode = loadModel(models.repoDir, Names::decodeFile, stop);
    models.flow = loadModel(models.repoDir, Names::flowFile, stop);
    models.vocoder = loadModel(models.repoDir, Names::vocoderFile, stop);
    // Catches a stop requested while the vocoder was loading, before the auxiliary files are read.
    throwIfCancelled(stop);
    cache.loadAuxRepairingOnce([&] { loadAux(models); }, stop);
    return models;
}

}  // namespace tessaro
