// Loading with recovery: the part of ModelHub that makes sure a repository's
// files are cached, loads them, and purges and downloads once more when a
// load fails in a way a fresh download could cure.
#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "engine/Shared/MLModelConfigurationUtils.hpp"
#include "engine/Shared/SystemInfo.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <chrono>
#include <cstdio>

namespace tessaro {
namespace {

namespace fs = std::filesystem;

// Same mapping as the download uses, so the cache check and the download look at the same
// revision.
std::string effectiveRevision(Repo repo) { return ModelRegistry::mapRevision(remotePath(repo), revision(repo)); }

// ["a", "b"]
std::string arrayForm(const std::vector<std::string>& names) {
    // {"a", "b"} gives ["a", "b"]; an empty list gives [].
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return text + "]";
}

// Takes the set by value and returns the merged copy; duplicates collapse.
std::set<std::string> unionOf(std::set<std::string> names, const std::vector<std::string>& more) {
    names.insert(more.begin(), more.end());
    return names;
}

std::set<std::string> without(const std::set<std::string>& names, const std::set<std::string>& removed) {
    std::set<std::string> rest;
    for (const auto& name : names) {
        if (!removed.contains(name)) rest.insert(name);
    }
    return rest;
}

// Names the folder lacks: everything when its marker names another revision
// (or none, for a pinned one), else the names `lacking` finds.
std::vector<std::string> cacheCheck(const fs::path& folder, const std::string& revision,
                                    const std::set<std::string>& names,
                                    std::vector<std::string> (*lacking)(const fs::path&, const std::set<std::string>&)) {
    // An unreadable marker counts as this revision only for "main"; a marker that is not UTF-8 or
    // names another revision counts as a mismatch. With revision "abc" and marker text "abc",
    // `lacking` decides; with marker "def", every name is reported, in set order.
    const auto marker = ModelCache::readRevisionMarker(folder);
    const bool tied = marker.state == RevisionMarker::State::unreadable ? revision == "main" : marker.names(revision);
    if (!tied) return {names.begin(), names.end()};
    return lacking(folder, names);
}

// Holds references only, so it must not outlive the caller's arguments; both users build it on
// their stack.
struct CacheRequest {
    Repo repo;
    const fs::path& directory;
    const std::optional<std::string>& variant;
    const DownloadConfig& config;
    const ProgressHandler& progressHandler;
    const HubTask& task;
};

// Downloads the repository when `names` are not all cached; true when they were.
// The folder's lock covers the check and the download, never a load, which may
// wait on another thread that loads the same folder. Offline, the model loader
// asks only that its bundles exist, so that an incomplete one fails its own
// layout check; online, an incomplete bundle is downloaded (resumed) again.
bool ensureCached(const CacheRequest& request, const std::set<std::string>& names,
                  const std::set<std::string>& additionalModelNames, bool forModelLoad) {
    const fs::path folder = request.directory / folderName(request.repo);
    const FolderLock lock(folder, request.task.stop);
    // Offline model loads only ask that each bundle exist; every other check uses incompleteFiles.
    const auto lacking =
        forModelLoad && HFClient::offlineMode() ? &ModelCache::missingModels : &ModelCache::incompleteFiles;
    const auto missing = cacheCheck(folder, effectiveRevision(request.repo), names, lacking);
    // true means no download ran.
    if (missing.empty()) {
        ModelHub::logger().info("Found " + folderName(request.repo) + " locally, no download needed");
        return true;
    }
    if (HFClient::offlineMode()) {
        ModelHub::logger().error((forModelLoad ? "Offline mode: required models missing at "
                                               : "Offline mode: required models missing or incomplete at ") +
                                 folder.string() + ": " + arrayForm(missing));
        // Offline, nothing can be downloaded, so the missing names are thrown with the
        // repository's folder name.
        throw DownloadError::modelMissing(folderName(request.repo), missing);
    }
    ModelHub::logger().info(forModelLoad ? "Models not found in cache at " + folder.string()
                                         : "Models missing or incomplete in cache at " + folder.string() + ": " +
                                               arrayForm(missing));
    // A null session configuration makes the download list with HFClient::session().
    ModelHub::download(request.repo, request.directory, request.variant, additionalModelNames, request.config,
                       request.progressHandler, std::nullopt, request.task);
    return false;
}

// Rethrows a first load failure that must keep the cache; purges it otherwise.
void purgeUnlessPreserved(std::exception_ptr failure, const fs::path& folder, std::stop_token stop) {
    const std::string description = describeError(failure);
    // Offline mode, a cancellation and a retryable failure each rethrow and leave the cache
    // untouched; any other failure is logged, the folder is purged and the function returns so the
    // caller tries once more.
    if (HFClient::offlineMode()) {
        ModelHub::logger().warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(failure);
    }
    if (RetryPolicy::isCancellation(failure)) {
        ModelHub::logger().info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(failure);
    }
    if (RetryPolicy::isRetryable(failure)) {
        ModelHub::logger().warning("Load failed with transient network error; preserving model cache for resume. " +
                                   description);
        std::rethrow_exception(failure);
    }
    ModelHub::logger().warning("First load failed: " + description);
    ModelHub::logger().info("Deleting cache and re-downloading\u2026");
    // The lock covers only the purge and is released on return, before the second check takes it
    // again.
    const FolderLock lock(folder, stop);
    ModelCache::purgeCorruptedCache(folder);
}

std::string milliseconds(std::chrono::steady_clock::duration elapsed) {
    char text[32];
    // Two decimals: 1.5 ms prints as "1.50".
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double, std::milli>(elapsed).count());
    return text;
}

void report(const ProgressHandler& handler, double fraction, DownloadPhase phase) {
    if (handler) handler({fraction, std::move(phase)});
}

LoadedModels loadModelsOnce(const CacheRequest& request, const std::vector<std::string>& modelNames,
                            platform::ml::MLComputeUnits computeUnits) {
    SystemInfo::logOnce(ModelHub::logger());
    platform::foundation::FileSystem::createPrivateDirectories(request.directory);
    const auto required = ModelNames::getRequiredModelNames(request.repo, request.variant);
    // Names asked for that the variant does not already require become additional names for the
    // download, while the check covers the union.
    const auto additional = without(std::set<std::string>(modelNames.begin(), modelNames.end()), required);
    // The 0.5 report is sent only when the cache was already complete, since no download reported
    // progress.
    if (ensureCached(request, unionOf(required, modelNames), additional, true)) {
        report(request.progressHandler, 0.5, DownloadPhase::downloading(0, 0));
    }
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    const fs::path folder = request.directory / folderName(request.repo);
    LoadedModels models;
    const double count = static_cast<double>(modelNames.size());
    for (std::size_t i = 0; i < modelNames.size(); ++i) {
        const auto& name = modelNames[i];
        const fs::path bundle = folder / name;
        // A bundle that fails the layout check throws before MLModel::load and goes through the
        // same recovery as a failing load.
        ModelCache::validateCompiledModelLayout(bundle, name);
        // Fractions run from 0.5 to 1.0: with two models, 0.5 then 0.75 before each load and 1.0
        // at the end; an empty name list skips the loop and its division.
        report(request.progressHandler, 0.5 + static_cast<double>(i) * 0.5 / count, DownloadPhase::compiling(name));
        const auto start = std::chrono::steady_clock::now();
        // A repeated name loads again and replaces the earlier entry.
        models[name] = platform::ml::MLModel::load(bundle, configuration);
        ModelHub::logger().info("Compiled model " + name + " in " +
                                milliseconds(std::chrono::steady_clock::now() - start) +
                                " ms :: " + SystemInfo::summary());
    }
    report(request.progressHandler, 1.0, DownloadPhase::compiling(""));
    return models;
}

}  // namespace

void ModelHub::loadWithRecoveryErased(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                      const std::optional<std::string>& variant, const DownloadConfig& config,
                                      const ProgressHandler& progressHandler, const std::function<void()>& load,
                                      const HubTask& task) {
    SystemInfo::logOnce(logger());
    const fs::path folder = directory / folderName(repo);
    const CacheRequest request{repo, directory, variant, config, progressHandler, task};
    const auto additional = without(requiredFiles, ModelNames::getRequiredModelNames(repo, variant));
    // The check may download; the first load runs after it with the folder lock already released.
    ensureCached(request, requiredFiles, additional, false);
    try {
        load();
        return;
    } catch (...) {
        // Either rethrows (offline, cancelled, retryable) or purges the folder, in which case the
        // check below downloads everything again.
        purgeUnlessPreserved(std::current_exception(), folder, task.stop);
    }
    ensureCached(request, requiredFiles, additional, false);
    try {
        load();
    } catch (...) {
        // A second failure other than a cancellation logs the size diagnosis; the original
        // exception is rethrown either way.
        if (!RetryPolicy::isCancellation(std::current_exception())) {
            logLoadFailureSizeDiagnosis(repo, directory, requiredFiles, task.stop);
        }
        throw;
    }
}

LoadedModels ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
                                  platform::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant,
                                  const DownloadConfig& config, const ProgressHandler& progressHandler,
                                  const HubTask& task) {
    SystemInfo::logOnce(logger());
    const fs::path folder = directory / folderName(repo);
    const CacheRequest request{repo, directory, variant, config, progressHandler, task};
    try {
        // The whole sequence, including the cache check, is repeated on the second try.
        return loadModelsOnce(request, modelNames, computeUnits);
    } catch (...) {
        purgeUnlessPreserved(std::current_exception(), folder, task.stop);
    }
    try {
        return loadModelsOnce(request, modelNames, computeUnits);
    } catch (...) {
        if (!RetryPolicy::isCancellation(std::current_exception())) {
            // The diagnosis covers the variant's names plus the names asked for, the same union
            // the check used.
            logLoadFailureSizeDiagnosis(repo, directory,
                                        unionOf(ModelNames::getRequiredModelNames(repo, variant), modelNames),
                                        task.stop);
        }
        throw;
    }
}

void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles, std::stop_token stop) {
    // Offline, no listing is possible, so nothing is logged.
    if (HFClient::offlineMode()) return;
    const fs::path folder = directory / folderName(repo);
    const auto sub = subPath(repo);
    std::vector<std::string> requiredRemote;
    for (const auto& name : requiredFiles) requiredRemote.push_back(sub ? *sub + "/" + name : name);
    // Takes a required entry, anything under it, and folders on the way to it: with required
    // "v1/A.mlmodelc", folder "v1" and file "v1/A.mlmodelc/w.bin" are taken, "v1/B.mlmodelc" is
    // not.
    const auto include = [&requiredRemote](const std::string& path, bool isFolder) {
        for (const auto& required : requiredRemote) {
            if (path == required || path.rfind(required + "/", 0) == 0) return true;
            if (isFolder && required.rfind(path + "/", 0) == 0) return true;
        }
        return false;
    };
    std::vector<RemoteFile> listing;
    try {
        listing = HFTreeLister::listTree(remotePath(repo), effectiveRevision(repo), sub.value_or(""), include,
                                         HFTreeLister::fetch(HFClient::session(), stop));
    } catch (...) {
        logger().warning("Load-failure size diagnosis unavailable: " + describeError(std::current_exception()));
        return;
    }
    // Entries are local files shorter than their listed size, formatted by ModelCache as "rel
    // (local/listed bytes)".
    const auto entries = ModelCache::undersizedFiles(listing, folder, sub);
    if (!entries.empty()) {
        std::string joined;
        for (const auto& entry : entries) joined += (joined.empty() ? "" : ", ") + entry;
        logger().error("Load still failing and " + std::to_string(entries.size()) + " " + folderName(repo) +
                       " file(s) are smaller than their published HuggingFace size \u2014 the cache is truncated; "
                       "clear it (ModelHub.clearCache) and re-download: " + joined);
        return;
    }
    // No file is shorter than listed, so the log points away from the download as the cause.
    logger().error("Load still failing but all " + std::to_string(listing.size()) + " required " + folderName(repo) +
                   " files match their published HuggingFace sizes \u2014 the download is intact and re-downloading "
                   "cannot fix this. The model likely cannot run on this hardware/OS (see vovoz #828); try a "
                   "different precision or variant.");
}

}  // namespace tessaro
