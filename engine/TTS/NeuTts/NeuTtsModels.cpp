#include "engine/TTS/NeuTts/NeuTtsModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/CompiledModelLoader.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "engine/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <string>
#include <vector>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::foundation::FileSystem;
using platform::ml::MLComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::neuTtsModels)};
    return shared;
}

std::string referencePath(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

std::vector<std::string> requiredEntries() {
    const auto& models = ModelNames::NeuTts::requiredModels();
    std::vector<std::string> entries(models.begin(), models.end());
    entries.emplace_back(ModelNames::NeuTts::tokenizerFile);
    for (const auto speaker : NeuTtsConstants::speakers) entries.push_back(referencePath(speaker));
    return entries;
}

bool allPresent(const fs::path& repoDir) {
    for (const auto& entry : requiredEntries()) {
        std::error_code error;
        if (!fs::exists(repoDir / entry, error)) return false;
    }
    return true;
}

// Only after a repository download: its listing does not bring the references.
void ensureSpeakerReferences(const fs::path& repoDir, std::stop_token stop) {
    FileSystem::createPrivateDirectories(repoDir / "samples");
    for (const auto speaker : NeuTtsConstants::speakers) {
        const std::string relative = referencePath(speaker);
        const auto destination = repoDir / relative;
        std::error_code error;
        if (fs::exists(destination, error)) continue;
        const auto url = ModelRegistry::resolveModel(remotePath(Repo::neuTts), relative, "main");
        const auto body = AssetDownloader::fetchData(url, "neutts " + relative, HFClient::session(), logger(), stop);
        FileSystem::writeFileAtomically(destination, body);
    }
}

std::shared_ptr<const platform::ml::MLModel> loadModel(const fs::path& repoDir, std::string_view file,
                                                        MLComputeUnits units, std::stop_token stop) {
    throwIfCancelled(stop);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return loadBundleOrPackage(repoDir / file, configuration);
}

}  // namespace

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler,
                                std::stop_token stop) {
    const fs::path root = directory ? *directory : TtsCacheDirectory::models();
    const fs::path repoDir = root / folderName(Repo::neuTts);
    if (allPresent(repoDir)) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler,
                           std::nullopt, HubTask{stop});
        ensureSpeakerReferences(repoDir, stop);
    }
    NeuTtsModels models;
    models.prefill = loadModel(repoDir, ModelNames::NeuTts::prefillFile, MLComputeUnits::all, stop);
    models.decode = loadModel(repoDir, ModelNames::NeuTts::decodeFile, MLComputeUnits::cpuAndGPU, stop);
    models.codec = loadModel(repoDir, ModelNames::NeuTts::codecFile, MLComputeUnits::cpuAndNeuralEngine, stop);
    throwIfCancelled(stop);
    models.tokenizer = std::make_shared<const NeuTtsBpeTokenizer>(repoDir / ModelNames::NeuTts::tokenizerFile);
    models.repoDir = repoDir;
    return models;
}

}  // namespace tessaro
