/*
 * Loads the Nano model set for one output capacity. modelCache picks the repository variant and
 * the capacity's flow and vocoder files. load ensures the files, then opens prefill, decode, flow
 * and vocoder in turn with a cancellation check before each, and finally reads the tokenizer,
 * tables and voice through loadAuxRepairingOnce. The capacity is stored on the result because the
 * synthesiser derives its budget and buckets from it.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/Chatterbox/Assets/ChatterboxModelCache.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace Names = ModelNames::ChatterboxNano;

const AppLogger& logger() {
    static const AppLogger shared{"ChatterboxNanoModels"};
    return shared;
}

std::shared_ptr<platform::ml::MLModel> loadModel(const fs::path& repoDir, std::string_view file, std::stop_token stop) {
    throwIfCancelled(stop);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndGPU;
    return loadBundleOrPackage(repoDir / file, configuration);
}

ChatterboxModelCache modelCache(const fs::path& root, ChatterboxNanoOutputCapacity capacity) {
    // Only the extended capacity names a variant, "extended"; standard uses the repository without
    // one.
    const auto variant = capacity == ChatterboxNanoOutputCapacity::extended
                             ? std::optional<std::string>(rawValue(capacity))
                             : std::nullopt;
    ChatterboxModelCache cache{Repo::chatterboxNano, root, variant, {}, {}, "Chatterbox Nano", "Chatterbox Nano",
                               "chatterbox-nano", &logger()};
    // Both capacities share the prefill and decode files; only the flow and vocoder files differ.
    for (const auto file : {Names::prefillFile, Names::decodeFile, flowModelFile(capacity), vocoderModelFile(capacity)}) {
        cache.modelFiles.emplace_back(file);
    }
    for (const auto file : Names::auxFiles) cache.auxFiles.emplace_back(file);
    return cache;
}

void loadAux(ChatterboxNanoModels& models) {
    const auto& dir = models.repoDir;
    // The tokenizer reads the repository's vocabulary, merges and added-tokens files.
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(dir / Names::vocabFile, dir / Names::mergesFile,
                                                                     dir / Names::addedTokensFile);
    auto tables = ChatterboxTables::loadNano(dir / Names::tablesFile);
    auto voice = ChatterboxTables::loadVoice(dir / Names::defaultVoiceFile);
    // The tables and voice are checked together, then the tokenizer is checked against the text
    // table's row count. All of this happens before any field is assigned, so a failed check
    // leaves models untouched.
    ChatterboxTables::validateNano(tables, voice);
    tokenizer->validate(tables.textEmb.rows);
    models.tokenizer = std::move(tokenizer);
    models.tables = std::move(tables);
    models.voice = std::move(voice);
}

}  // namespace

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const ProgressHandler& progressHandler, std::stop_token stop) {
    const auto cache = modelCache(directory ? *directory : ChatterboxModelCache::defaultCacheRoot(), capacity);
    cache.ensureFiles(progressHandler, stop);
    ChatterboxNanoModels models;
    models.capacity = capacity;
    models.repoDir = cache.repoDir();
    models.prefill = loadModel(models.repoDir, Names::prefillFile, stop);
    models.decode = loadModel(models.repoDir, Names::decodeFile, stop);
    models.flow = loadModel(models.repoDir, flowModelFile(capacity), stop);
    models.vocoder = loadModel(models.repoDir, vocoderModelFile(capacity), stop);
    // Catches a stop requested during the vocoder load before the auxiliary step starts.
    throwIfCancelled(stop);
    cache.loadAuxRepairingOnce([&] { loadAux(models); }, stop);
    return models;
}

}  // namespace tessaro
