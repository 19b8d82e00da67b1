#pragma once

#include "engine/Repo.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/Download/DownloadProgress.hpp"
#include "engine/Shared/Download/HFTreeLister.hpp"
#include "engine/Shared/Download/RemoteFile.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelConfiguration.hpp"
#include "platform/net/DataTransfer.hpp"
#include "platform/net/SessionConfiguration.hpp"
#include "platform/net/Url.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

namespace tessaro {

// Receives progress from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;
using LoadedModels = std::map<std::string, std::shared_ptr<platform::ml::MLModel>>;

// How one hub operation is cancelled and waits between attempts.
struct HubTask {
    std::stop_token stop;
    RetryPolicy::Sleeper sleep = &RetryPolicy::taskSleep;
};

// The hub facade: downloads repositories and folders of them into the model
// cache, loads models with a purge-and-download-again recovery, fetches single
// files and clears caches. Operations block their calling thread. One
// check, download or purge of a cache folder runs at a time (FolderLock);
// loads run outside it, so a load may wait on another load of its folder.
class ModelHub {
public:
    using ShouldSkip = std::function<bool(const std::string& path)>;

    static bool offlineMode();
    static void setOfflineMode(bool offline);
    static const AppLogger& logger();
    static const platform::net::SessionConfiguration& session();

    // Brings the files the repository's models need (for `variant`, plus
    // `additionalModelNames`) into `to`/folderName, one file at a time.
    static void download(Repo repo, const std::filesystem::path& to, const std::optional<std::string>& variant,
                         const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                         const ProgressHandler& progressHandler,
                         const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                         const HubTask& task = {});
    // The main listing's rule; every pattern is a required name + "/",
    // prefixed by the sub-path + "/" when there is one.
    static HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                                 const std::vector<std::string>& patterns);

    // Makes sure `requiredFiles` are cached, runs `load`, and once purges,
    // downloads again and loads again when the failure is not a cancellation,
    // a transient network error or offline mode.
    template <typename Load>
    static std::invoke_result_t<Load&> loadWithRecovery(Repo repo, const std::filesystem::path& directory,
                                                        const std::set<std::string>& requiredFiles,
                                                        const std::optional<std::string>& variant,
                                                        const DownloadConfig& config,
                                                        const ProgressHandler& progressHandler, Load&& load,
                                                        const HubTask& task = {}) {
        std::optional<std::invoke_result_t<Load&>> value;
        loadWithRecoveryErased(repo, directory, requiredFiles, variant, config, progressHandler,
                               [&] { value.emplace(load()); }, task);
        return std::move(*value);
    }
    // The named compiled models of the repository, keyed by name, with the
    // same recovery.
    static LoadedModels loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                   const std::filesystem::path& directory, platform::ml::MLComputeUnits computeUnits,
                                   const std::optional<std::string>& variant, const DownloadConfig& config,
                                   const ProgressHandler& progressHandler, const HubTask& task = {});
    // Logs whether local files are shorter than the hub publishes them; never throws.
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles, std::stop_token stop = {});

    // Copies one folder of the repository into `to` (keeping repository
    // paths), up to `config.maxConcurrentFiles` files at a time.
    static void download(Repo repo, const std::string& subdirectory, const std::filesystem::path& to,
                         const DownloadConfig& config, const ProgressHandler& progressHandler,
                         const ShouldSkip& shouldSkip,
                         const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                         const HubTask& task = {});
    // A small file into memory, with retries.
    static std::string fetchFile(const platform::net::Url& url, const std::string& description, int maxAttempts,
                                 double minBackoff, const HubTask& task = {});
    // One authorised GET, returned unchecked.
    static platform::net::DataTransfer::Result fetchWithAuth(const platform::net::Url& url, std::stop_token stop = {});
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Removes the models root and the engine's second cache root; never fails.
    static void clearAllCaches();

private:
    static void loadWithRecoveryErased(Repo repo, const std::filesystem::path& directory,
                                       const std::set<std::string>& requiredFiles,
                                       const std::optional<std::string>& variant, const DownloadConfig& config,
                                       const ProgressHandler& progressHandler, const std::function<void()>& load,
                                       const HubTask& task);
};

}  // namespace tessaro
