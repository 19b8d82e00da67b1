/*
 * Brings hub repositories and their folders into the model cache. Each download takes the folder's
 * FolderLock and lists the remote entries through an include rule. Under that lock it then hands
 * ModelCache::adoptLegacyCache the listing plus any hub entries matching a cache filled before
 * revision markers, calls prepareForDownload, and only then starts fetching. The repository
 * download fetches one file at a time and ends by checking that each required model exists; the
 * folder download fetches on worker threads from runInParallel and shares one ConcurrentProgress.
 * A file already at its destination counts as done, and each fetched file is written to a
 * ".partial" sibling and renamed into place.
 */
#include "engine/Shared/Download/ModelHub.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/FileDownloader.hpp"
#include "engine/Shared/Download/FolderLock.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/HubPath.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/Download/ProgressReporter.hpp"
#include "platform/foundation/FileError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Paths.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::net::SessionConfiguration;

// Attempt count and first backoff handed to FileDownloader::download for every listed file.
constexpr int fileAttempts = 4;
constexpr double firstBackoff = 1.0;
// Timeout of the single request fetchWithAuth makes.
constexpr double fetchTimeout = 1800;

// An empty prefix always matches; startsWith and endsWith are the only path tests the include
// rules use.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Text after the last '/', or the whole path when it has none: "a/b/c.json" gives "c.json",
// "c.json" gives itself.
std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A negative listed size counts as 0, so a size of -1 adds nothing to totals or completed bytes.
std::int64_t countedSize(const RemoteFile& file) { return std::max<std::int64_t>(file.size, 0); }

std::int64_t totalSize(const std::vector<RemoteFile>& files) {
    std::int64_t total = 0;
    for (const auto& file : files) total += countedSize(file);
    return total;
}

// The revision that every listing and file URL here uses: the repository's revision as
// ModelRegistry::mapRevision maps it for its remote path.
std::string effectiveRevision(Repo repo) { return ModelRegistry::mapRevision(remotePath(repo), revision(repo)); }

// The listed path with each segment percent-encoded, "/" kept between them.
std::string encodedPath(const std::string& path) {
    std::string encoded;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        // A length of npos takes the rest of the string, so the last segment needs no special
        // case, and the '/' between segments is never passed to percentEncode; "a b/c" encodes "a
        // b" and "c" separately. A trailing '/' yields a final empty segment.
        encoded += platform::net::percentEncode(path.substr(start, slash == std::string::npos ? slash : slash - start));
        if (slash == std::string::npos) return encoded;
        encoded += '/';
        start = slash + 1;
    }
}

// The large-file SHA-256 a download is checked against, when the listing gave a usable one.
std::optional<std::string> expectedDigest(const RemoteFile& file) {
    // Only a large-file SHA-256 content ID counts; a file with no content ID or one of another
    // kind downloads without a digest check.
    if (!file.contentID || file.contentID->kind != RemoteFile::ContentID::Kind::lfsSHA256) return std::nullopt;
    std::string digest = file.contentID->digest;
    // Lowercasing first lets an upper-case digest pass; after that the digest must be exactly 64
    // characters of 0-9 and a-f, so a 63-character one, or one holding 'g', is dropped instead of
    // failing the download.
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool hex = std::all_of(digest.begin(), digest.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (digest.size() != 64 || !hex) return std::nullopt;
    return digest;
}

// An empty result from HubPath::resolve is treated as a bad hub response and aborts the whole
// download before any directory is made for that file.
fs::path destinationOf(const fs::path& folder, const std::string& rel) {
    auto destination = HubPath::resolve(folder, rel);
    if (!destination) throw DownloadError::invalidResponse();
    return *destination;
}

// An empty file for a listed size of 0; a file that cannot be made fails the download.
void createEmptyFile(const fs::path& destination) {
    // Owner-only mode 0600, and O_CLOEXEC keeps the descriptor out of child processes; a failure
    // is thrown with errno and the path.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::foundation::FileError::posix(errno, destination);
    ::close(fd);
}

// Fetches one listed file into its partial file and moves it to `destination`.
void fetchIntoPlace(const std::string& remote, const std::string& revision, const RemoteFile& file,
                    const fs::path& destination, const ByteProgressCallback& onProgress, const DownloadConfig& config,
                    const std::optional<SessionConfiguration>& configuration, const HubTask& task) {
    // The URL is built from the percent-encoded listed path and the mapped revision, and the
    // request carries config.timeout.
    const auto url = ModelRegistry::resolveModel(remote, encodedPath(file.path), revision);
    const auto request = HFClient::authorizedRequest(url, config.timeout);
    // The data goes to destination + ".partial"; the call also receives the attempt budget, the
    // task's stop token and sleeper, and the expected digest, and returns the path of the finished
    // file.
    const auto finished =
        FileDownloader::download(request, file.path, file.size, fs::path(destination.string() + ".partial"), onProgress,
                                 fileAttempts, firstBackoff, config, configuration, task.stop, task.sleep,
                                 expectedDigest(file));
    // Whatever stands at the destination is removed first, so a leftover folder there cannot make
    // the rename fail; errors of the removal are ignored, while a failing rename throws.
    std::error_code ignored;
    fs::remove_all(destination, ignored);
    fs::rename(finished, destination);
}

// Matches files by their last component alone, so "sub/config.json" matches the name
// "config.json"; every folder entry is refused.
HFTreeLister::Include nameSetRule(std::set<std::string> names) {
    return [names = std::move(names)](const std::string& path, bool isFolder) {
        return !isFolder && names.contains(lastComponent(path));
    };
}

// Matches files whose full listed path is in the set; every folder entry is refused.
HFTreeLister::Include pathSetRule(std::set<std::string> paths) {
    return [paths = std::move(paths)](const std::string& path, bool isFolder) {
        return !isFolder && paths.contains(path);
    };
}

// An entry is taken when it lies in or equals a legacy bundle, when it is a folder on the way to a
// bundle or file, or when it is a recorded file; an empty bundle name takes everything. With
// bundle "A.mlmodelc" and sub-path "v1", "v1/A.mlmodelc/w/x.bin" has rel "A.mlmodelc/w/x.bin" and
// is taken, and folder rel "x" is taken when "x/y.json" is a recorded file.
HFTreeLister::Include legacyAdoptionRule(LegacyCacheContents contents, std::optional<std::string> subPath) {
    return [contents = std::move(contents), subPath = std::move(subPath)](const std::string& path, bool isFolder) {
        const std::string rel = ModelCache::relativePath(path, subPath);
        for (const auto& bundle : contents.bundles) {
            if (bundle.empty() || rel == bundle || startsWith(rel, bundle + "/")) return true;
            if (isFolder && startsWith(bundle, rel + "/")) return true;
        }
        if (contents.files.contains(rel)) return true;
        return isFolder && std::any_of(contents.files.begin(), contents.files.end(),
                                       [&](const std::string& file) { return startsWith(file, rel + "/"); });
    };
}

// The listing followed by the hub entries that correspond to a legacy cache's
// contents, for its adoption.
std::vector<RemoteFile> filesForLegacyAdoption(const std::vector<RemoteFile>& listing, const fs::path& folder,
                                               Repo repo, const std::string& revision,
                                               const std::optional<std::string>& subPath, bool includeRepoRootFiles,
                                               const HFTreeLister::Fetch& fetch) {
    // With no legacy contents the listing is returned as is and no further listing request is
    // made.
    const auto contents = ModelCache::legacyCacheContents(folder, revision);
    if (!contents) return listing;
    auto legacy = HFTreeLister::listTree(remotePath(repo), revision, subPath.value_or(""),
                                         legacyAdoptionRule(*contents, subPath), fetch);
    // Only for a sub-path listing: legacy top-level files that neither listing found are looked up
    // at the repository root, e.g. a legacy "config.json" absent from both becomes a root listing
    // restricted to exactly "config.json".
    if (includeRepoRootFiles && subPath) {
        std::set<std::string> known;
        for (const auto& file : listing) known.insert(ModelCache::relativePath(file.path, subPath));
        for (const auto& file : legacy) known.insert(ModelCache::relativePath(file.path, subPath));
        std::set<std::string> rootNames;
        for (const auto& file : contents->files) {
            if (file.find('/') == std::string::npos && !known.contains(file)) rootNames.insert(file);
        }
        if (!rootNames.empty()) {
            auto root = HFTreeLister::listTree(remotePath(repo), revision, "", pathSetRule(rootNames), fetch);
            legacy.insert(legacy.end(), root.begin(), root.end());
        }
    }
    // The main listing keeps its order and comes first; a legacy entry is appended only when no
    // earlier entry has the same full path.
    auto adoption = listing;
    std::set<std::string> paths;
    for (const auto& file : listing) paths.insert(file.path);
    for (const auto& file : legacy) {
        if (paths.insert(file.path).second) adoption.push_back(file);
    }
    return adoption;
}

// Required plain files of a variant repository that its folder does not hold,
// looked up at the hub repository's root.
std::vector<RemoteFile> rootFilesOfVariant(Repo repo, const std::string& revision,
                                           const std::set<std::string>& required,
                                           const std::vector<RemoteFile>& listing, const HFTreeLister::Fetch& fetch) {
    // Listed names are compared by last component, so a required plain file found anywhere in the
    // listing is not looked up again; names ending in ".mlmodelc" or ".mlpackage" are models and
    // never looked up here.
    std::set<std::string> collected;
    for (const auto& file : listing) collected.insert(lastComponent(file.path));
    std::set<std::string> wanted;
    for (const auto& name : required) {
        if (!endsWith(name, ".mlmodelc") && !endsWith(name, ".mlpackage") && !collected.contains(lastComponent(name))) {
            wanted.insert(name);
        }
    }
    if (wanted.empty()) return {};
    return HFTreeLister::listTree(remotePath(repo), revision, "", nameSetRule(wanted), fetch);
}

// One repository download: folder is the local target (to / folderName), and subPath is the prefix
// stripped from listed paths before they are placed under folder.
struct RepositoryPlan {
    fs::path folder;
    std::string remote;
    std::string revision;
    std::set<std::string> required;
    std::optional<std::string> subPath;
};

// Fetches the listed files one by one, skipping those already on disk.
void fetchRepositoryFiles(const RepositoryPlan& plan, const std::vector<RemoteFile>& files,
                          const DownloadConfig& config, const ProgressHandler& progressHandler,
                          const std::optional<SessionConfiguration>& configuration, const HubTask& task) {
    const ProgressReporter reporter{progressHandler, 0.5};
    const int count = static_cast<int>(files.size());
    const std::int64_t totalBytes = totalSize(files);
    std::int64_t completedBytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto& file = files[static_cast<std::size_t>(i)];
        const fs::path destination = destinationOf(plan.folder, ModelCache::relativePath(file.path, plan.subPath));
        std::error_code ignored;
        // Any entry at the destination counts as complete with its listed size; its size and
        // content are not checked.
        if (fs::exists(destination, ignored)) {
            completedBytes += countedSize(file);
            continue;
        }
        // Plain files, and links at or below plan.folder, that stand where a parent folder must be
        // are removed before the directories are made.
        ModelCache::createDirectoryRobustly(destination.parent_path(), plan.folder);
        // Zero-size files are made locally with no request, and no log line or progress report
        // follows them.
        if (file.size == 0) {
            createEmptyFile(destination);
            continue;
        }
        // The live callback reports bytes in flight on top of completedBytes, against totalBytes.
        const auto live = reporter.liveBytesCallback(completedBytes, totalBytes, i, count);
        fetchIntoPlace(plan.remote, plan.revision, file, destination, live, config, configuration, task);
        completedBytes += countedSize(file);
        // Logs every tenth fetched file and the last one: with 25 files, at 10, 20 and 25 when
        // those are fetched here.
        if ((i + 1) % 10 == 0 || i == count - 1) {
            ModelHub::logger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        }
        reporter.reportDownload(i + 1, count, completedBytes, totalBytes);
    }
}

// Runs `fetchOne` for every index on up to `width` threads; the first failure
// stops the others and is thrown once they have ended.
void runInParallel(int count, int width, std::stop_token stop, const std::function<void(int, std::stop_token)>& fetchOne) {
    // group lets one worker stop the others; forward passes the caller's stop into group, and runs
    // at once when the caller has already stopped.
    std::stop_source group;
    std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::atomic<int> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto record = [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        if (!failure) failure = error;
        group.request_stop();
    };
    const auto work = [&] {
        // The atomic counter hands each index to exactly one worker; with count 3 and width 2, the
        // workers take 0 and 1, then one takes 2, and both stop at 3.
        for (int index = next++; index < count; index = next++) {
            // A worker that finds the group stopped records a CancellationError, but record keeps
            // only the first failure, so an earlier real error is the one thrown; a caller stop
            // with no other failure surfaces as the CancellationError.
            if (group.stop_requested()) return record(std::make_exception_ptr(CancellationError()));
            try {
                fetchOne(index, group.get_token());
            } catch (...) {
                return record(std::current_exception());
            }
        }
    };
    {
        // The jthreads join when this block ends, so failure is read only after every worker has
        // finished; a width of 0 starts no worker and returns at once.
        std::vector<std::jthread> workers;
        for (int i = 0; i < width; ++i) workers.emplace_back(work);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// The offline flag lives in HFClient; these two only forward to it.
bool ModelHub::offlineMode() { return HFClient::offlineMode(); }
void ModelHub::setOfflineMode(bool offline) { HFClient::setOfflineMode(offline); }

const AppLogger& ModelHub::logger() {
    // Built on first call; a function-local static is initialised once even when several threads
    // call at the same time.
    static const AppLogger instance("DownloadUtils");
    return instance;
}

const SessionConfiguration& ModelHub::session() { return HFClient::session(); }

// Folders are taken when they lead to or lie under a pattern, or, with a sub-path, lie under it,
// except that with patterns a folder inside a model bundle must match one. Files need a pattern or
// a metadata suffix. With sub-path "v1" and pattern "v1/A.mlmodelc/", "v1/B.mlmodelc/w.bin" is
// refused, "v1/tokenizer.json" is taken and "x/y.json" is refused for lying outside "v1".
HFTreeLister::Include ModelHub::repoIncludeRule(const std::optional<std::string>& subPath,
                                                const std::vector<std::string>& patterns) {
    return [subPath, patterns](const std::string& path, bool isFolder) {
        const auto any = [&patterns](auto&& test) { return std::any_of(patterns.begin(), patterns.end(), test); };
        const bool none = patterns.empty();
        const bool underPattern = any([&](const std::string& p) { return startsWith(path, p); });
        const bool leadsToPattern = any([&](const std::string& p) { return startsWith(p, path + "/"); });
        const bool insideModel = endsWith(path, ".mlmodelc") || endsWith(path, ".mlpackage") ||
                                 path.find(".mlmodelc/") != std::string::npos ||
                                 path.find(".mlpackage/") != std::string::npos;
        if (isFolder) {
            if (!subPath) return none || underPattern || leadsToPattern;
            if (insideModel && !none) {
                return any([&](const std::string& p) { return startsWith(path + "/", p); }) || leadsToPattern;
            }
            return path == *subPath || startsWith(path, *subPath + "/") || (!none && (underPattern || leadsToPattern));
        }
        if (!subPath) {
            // A required plain file "config.json" has the pattern "config.json/", which its path
            // does not start with; the equality test catches that case.
            return none || underPattern || any([&](const std::string& p) { return p == path + "/"; }) ||
                   endsWith(path, ".json") || endsWith(path, ".txt");
        }
        if (!startsWith(path, *subPath + "/")) return false;
        if (insideModel) return none || underPattern;
        return none || underPattern || endsWith(path, ".json") || endsWith(path, ".model") || endsWith(path, ".bin");
    };
}

void ModelHub::download(Repo repo, const fs::path& to, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const ProgressHandler& progressHandler,
                        const std::optional<SessionConfiguration>& configuration, const HubTask& task) {
    const std::string name = folderName(repo);
    // Offline mode fails before any lock, listing or change on disk.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + name + ")");
    logger().info("Downloading " + name + " from HuggingFace...");
    // required is the variant's model names plus additionalModelNames; each becomes a pattern name
    // + "/", prefixed by the sub-path, e.g. "v1/A.mlmodelc/".
    RepositoryPlan plan{to / name, remotePath(repo), effectiveRevision(repo),
                        ModelNames::getRequiredModelNames(repo, variant), subPath(repo)};
    plan.required.insert(additionalModelNames.begin(), additionalModelNames.end());
    std::vector<std::string> patterns;
    for (const auto& required : plan.required) {
        patterns.push_back(plan.subPath ? *plan.subPath + "/" + required + "/" : required + "/");
    }
    // Held until return, so listing, adoption, preparation, fetching and the final check all run
    // with the folder locked.
    const FolderLock lock(plan.folder, task.stop);
    ProgressReporter{progressHandler, 0.5}.reportListing();

    // Every listing comes before the first change on disk.
    const auto fetch = HFTreeLister::fetch(configuration.value_or(HFClient::session()), task.stop);
    auto listing = HFTreeLister::listTree(plan.remote, plan.revision, plan.subPath.value_or(""),
                                          repoIncludeRule(plan.subPath, patterns), fetch);
    if (plan.subPath) {
        // A variant repository's listing covers only its sub-path, so required plain files it
        // lacks are looked up at the repository root and appended to the download list.
        const auto rootFiles = rootFilesOfVariant(repo, plan.revision, plan.required, listing, fetch);
        listing.insert(listing.end(), rootFiles.begin(), rootFiles.end());
    }
    const auto adoption =
        filesForLegacyAdoption(listing, plan.folder, repo, plan.revision, plan.subPath, true, fetch);
    // Adoption runs before preparation: it writes this revision's marker, so prepareForDownload
    // then sees a marker naming this revision instead of emptying the folder.
    ModelCache::adoptLegacyCache(plan.folder, plan.revision, adoption, plan.subPath);
    ModelCache::prepareForDownload(plan.folder, plan.revision);

    // Entries the adoption alone needed are not downloaded: the listing is the download list.
    logger().info("Found " + std::to_string(listing.size()) + " files to download");
    fetchRepositoryFiles(plan, listing, config, progressHandler, configuration, task);
    // Only presence of each required model at folder/name is checked; the error names the first
    // missing name in sorted order.
    const auto missing = ModelCache::missingModels(plan.folder, plan.required);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
    logger().info("Downloaded all required models for " + name);
}

void ModelHub::download(Repo repo, const std::string& subdirectory, const fs::path& to, const DownloadConfig& config,
                        const ProgressHandler& progressHandler, const ShouldSkip& shouldSkip,
                        const std::optional<SessionConfiguration>& configuration, const HubTask& task) {
    const std::string name = folderName(repo);
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + name + "/" + subdirectory + ")");
    const std::string remote = remotePath(repo);
    const std::string revision = effectiveRevision(repo);
    // The lock is on to / subdirectory, while files land at to / their listed path, which keeps
    // the repository prefix.
    const fs::path folder = to / subdirectory;
    const FolderLock lock(folder, task.stop);
    ProgressReporter reporter{progressHandler, 1.0};
    reporter.reportListing();

    const auto fetch = HFTreeLister::fetch(configuration.value_or(HFClient::session()), task.stop);
    // Every entry, folder or file, is taken unless shouldSkip returns true for it; an empty
    // shouldSkip takes everything.
    const auto listing = HFTreeLister::listTree(
        remote, revision, subdirectory,
        [&shouldSkip](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    // No root lookup here: a folder download never adds repository-root files.
    const auto adoption = filesForLegacyAdoption(listing, folder, repo, revision, subdirectory, false, fetch);
    ModelCache::adoptLegacyCache(folder, revision, adoption, subdirectory);
    ModelCache::prepareForDownload(folder, revision);

    const int count = static_cast<int>(listing.size());
    logger().info("Found " + std::to_string(count) + " files in " + subdirectory);
    // An empty listing reports fraction 1.0 at once; otherwise the download starts at 0.0.
    if (progressHandler) progressHandler({count == 0 ? 1.0 : 0.0, DownloadPhase::downloading(0, count)});
    ConcurrentProgress progress(reporter, totalSize(listing), count);
    // No workers for an empty listing; otherwise maxConcurrentFiles capped at the file count, and
    // 1 when it is below 1: max 8 with 3 files gives 3, max 0 gives 1.
    const int width = count == 0 ? 0 : config.maxConcurrentFiles >= 1 ? std::min(config.maxConcurrentFiles, count) : 1;
    runInParallel(count, width, task.stop, [&](int index, std::stop_token stop) {
        const auto& file = listing[static_cast<std::size_t>(index)];
        const fs::path local = destinationOf(to, file.path);
        // A live callback only for files with bytes to fetch and only when a handler exists.
        const auto live = file.size >= 1 && progressHandler ? progress.liveBytesCallback(index) : ByteProgressCallback{};
        std::error_code ignored;
        // An existing file counts as completed with its listed size and produces no log line.
        if (fs::exists(local, ignored)) {
            progress.fileCompleted(index, file.size);
            return;
        }
        platform::foundation::FileSystem::createPrivateDirectories(local.parent_path());
        if (file.size == 0) {
            createEmptyFile(local);
        } else {
            // The group's token replaces the caller's, so one worker's failure also stops the
            // fetches of the others; the caller's sleeper is kept.
            fetchIntoPlace(remote, revision, file, local, live, config, configuration, HubTask{stop, task.sleep});
        }
        const int completed = progress.fileCompleted(index, file.size);
        // completed is the shared count from ConcurrentProgress, so logs come at every fifth
        // completion and the last across all threads, e.g. 5, 10 and 12 of 12, when those
        // completions are fetched ones.
        if (completed % 5 == 0 || completed == count) {
            logger().info("Downloaded " + std::to_string(completed) + "/" + std::to_string(count) + " " +
                          subdirectory + " files");
        }
    });
    logger().info("Downloaded " + subdirectory + " from " + name);
}

std::string ModelHub::fetchFile(const platform::net::Url& url, const std::string& description, int maxAttempts,
                                double minBackoff, const HubTask& task) {
    // Offline mode fails before any request; otherwise the retries and backoff are those the
    // caller passes.
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, task.stop, task.sleep);
}

platform::net::DataTransfer::Result ModelHub::fetchWithAuth(const platform::net::Url& url, std::stop_token stop) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchWithAuth(" + url.string() + ")");
    // One attempt with fetchTimeout and the shared HFClient session; the result is returned
    // without any status check.
    return platform::net::DataTransfer::run(HFClient::authorizedRequest(url, fetchTimeout), HFClient::session(), stop);
}

void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    const fs::path folder = directory / folderName(repo);
    std::error_code ignored;
    // symlink_status counts a dangling link as present, so it is still removed; when nothing is
    // there, no lock is taken at all.
    if (!fs::exists(fs::symlink_status(folder, ignored))) return;
    try {
        const FolderLock lock(folder);
        // A link at the folder path is removed itself, not what it points to; lock failures and
        // removal errors are swallowed.
        fs::remove_all(folder, ignored);
    } catch (const std::exception&) {
        // Clearing never reports a failure.
    }
}

void ModelHub::clearAllCaches() {
    std::error_code ignored;
    // Each root is removed only when Paths gives one; errors are ignored.
    if (const auto data = platform::foundation::Paths::dataHome()) fs::remove_all(*data / "Tessaro" / "Models", ignored);
    if (const auto cache = platform::foundation::Paths::cacheHome()) fs::remove_all(*cache / "tessaro", ignored);
    logger().info("All model caches cleared");
}

}  // namespace tessaro
