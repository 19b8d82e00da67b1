#pragma once

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/ModelFolder.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tessaro {

// The cache folder of the Paraformer and SenseVoice model sets: both fetch their
// repository whole and say the same things in their own family's name.
class NonAutoregressiveModelFolder {
public:
    NonAutoregressiveModelFolder(Repo repo, std::string family, const AppLogger& logger);

    // The models root + the repository's folder name.
    std::filesystem::path path() const { return models_.path(); }
    // No required file missing or incomplete.
    static bool modelsExist(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);
    // The folder; without `force` nothing is fetched when the required files are complete.
    std::filesystem::path download(bool force, const std::set<std::string>& requiredFiles,
                                   const std::optional<std::string>& variant, const ProgressHandler& progressHandler,
                                   const HubTask& task) const;
    // The compiled bundle, else the compiled package; ASRError processingFailed
    // "<family> model not found: <name>" when neither exists.
    std::shared_ptr<platform::ml::MLModel> load(const std::filesystem::path& folder, std::string_view baseName,
                                                platform::ml::MLComputeUnits units) const {
        return models_.load(folder, baseName, units);
    }
    // "vocab.json" as an array or an id object; its read error passes on,
    // any other content is ASRError processingFailed.
    static TokenVocabulary loadVocabulary(const std::filesystem::path& folder);

    // Caches the required files, then runs `load` on the folder, purging and
    // fetching again once when it fails.
    template <typename Load>
    auto downloadAndLoad(const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                         const ProgressHandler& progressHandler, const HubTask& task, Load&& load) const {
        const std::filesystem::path folder = path();
        return ModelHub::loadWithRecovery(
            repo_, folder.parent_path(), requiredFiles, variant, DownloadConfig::defaultConfig(), progressHandler,
            [&] { return load(folder); }, task);
    }

private:
    Repo repo_;
    std::string family_;
    const AppLogger& logger_;
    ModelFolder models_;
};

}  // namespace tessaro
