/*
 * Keeps local model folders consistent with a revision of the hub. It reports missing models and
 * incomplete files, and checks that a compiled bundle holds coremldata.bin. prepareForDownload
 * reads a revision marker file and wipes a folder that holds another revision. For a folder
 * without a marker and a revision other than "main", adoptLegacyCache compares the files on disk
 * with the listed RemoteFiles by size and hash. It keeps the matches, removes stale bundles,
 * unlisted files and partial leftovers, then writes the marker. A folder for "main" is never given
 * a marker. createDirectoryRobustly builds a folder path, replacing non-directory items in the
 * way. isMissingFile walks nested exceptions to recognise not-found errors.
 */
#include "engine/Shared/Download/ModelCache.hpp"

#include "engine/Shared/AppLogger.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HubPath.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/FileError.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/text/UnicodeText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using platform::crypto::Digest;
using platform::foundation::FileError;
using platform::foundation::FileSystem;
using platform::text::UnicodeText;

constexpr std::string_view compiledModelExtension = ".mlmodelc";

const AppLogger& logger() {
    static const AppLogger instance("DownloadUtils");
    return instance;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A dangling link counts as present, since the link itself is examined; a status error counts as
// absent.
bool existsWithoutFollowing(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The item's own status, not its link target's; nullopt when nothing is there.
std::optional<fs::file_status> attributesIfPresent(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    // A missing item, or a non-folder somewhere on the way, means nothing is there; any other
    // error is thrown.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return std::nullopt;
    if (error) throw fs::filesystem_error("cannot read the attributes of", path, error);
    return status;
}

// Whether a symbolic link stands at `root`/`rel` or at a folder on the way there.
bool passesThroughLink(const fs::path& root, const fs::path& rel) {
    // Only prefixes below root are examined. For example, root "/c" with rel "a/b" checks /c/a,
    // then /c/a/b. An unreadable prefix is not counted as a link.
    fs::path current = root;
    for (const auto& part : rel) {
        current /= part;
        std::error_code ignored;
        if (fs::is_symlink(fs::symlink_status(current, ignored))) return true;
    }
    return false;
}

void makePrivateFolder(const fs::path& folder) {
    // Mode 0700, still reduced by the umask; an existing item at the path makes this throw.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
}

void writeMarker(const fs::path& folder, const std::string& revision) {
    FileSystem::writeFileAtomically(folder / ModelCache::revisionMarkerName, revision + "\n");
}

// The compiled model a listed file belongs to: the first path part ending in
// ".mlmodelc" and the parts before it.
std::optional<std::string> bundleOf(const std::string& rel) {
    // Empty parts from doubled slashes are skipped. For example, "x//y.mlmodelc/w.bin" gives
    // "x/y.mlmodelc", and "a.bin" gives nullopt. Running start up to rel.size() lets the last
    // part, which has no trailing slash, be examined.
    std::string prefix;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const auto end = std::min(rel.find('/', start), rel.size());
        const std::string_view part(rel.data() + start, end - start);
        if (!part.empty()) {
            prefix += (prefix.empty() ? "" : "/") + std::string(part);
            if (endsWith(part, compiledModelExtension)) return prefix;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool isLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string hashFile(const fs::path& file, Digest::Hasher hasher) {
    hasher.updateFromFile(file);
    return hasher.finish();
}

// Whether the local file at folder/rel has the listed size and content.
bool hasMatchingContent(const RemoteFile& file, const fs::path& folder, const std::string& rel) {
    // Without a content ID, or with a link anywhere on the way, a file is never adopted. A listed
    // size of -1 skips the size comparison.
    if (!file.contentID || passesThroughLink(folder, rel)) return false;
    const fs::path local = folder / rel;
    const auto status = attributesIfPresent(local);
    if (!status || !fs::is_regular_file(*status)) return false;
    std::error_code sizeError;
    const auto size = fs::file_size(local, sizeError);
    if (sizeError) return false;
    if (file.size >= 0 && static_cast<std::uint64_t>(file.size) != size) return false;
    const bool git = file.contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
    // Lowering the digest lets an uppercase digest match. Its length must be 40 hex digits for
    // SHA-1 and 64 for SHA-256.
    const std::string expected = lowered(file.contentID->digest);
    if (expected.size() != (git ? 40u : 64u) || !isLowerHex(expected)) return false;
    try {
        if (!git) return hashFile(local, Digest::Hasher(Digest::Hasher::Algorithm::sha256)) == expected;
        Digest::Hasher hasher(Digest::Hasher::Algorithm::sha1);
        // Git hashes a blob as SHA-1 over "blob <size>" plus a NUL, followed by the content; for
        // example, a 5-byte file is prefixed with "blob 5" and a NUL.
        hasher.update("blob " + std::to_string(size) + std::string(1, '\0'));
        return hashFile(local, hasher) == expected;
    } catch (...) {
        // A file that vanishes while being hashed simply fails to match; other errors propagate.
        if (ModelCache::isMissingFile(std::current_exception())) return false;
        throw;
    }
}

// Removes an item with everything below it; a missing one is no failure.
void removeForAdoption(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("cannot remove", path, error);
    }
}

std::exception_ptr nestedCause(const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested ? nested->nested_ptr() : nullptr;
}

bool isStrictlyBelow(const fs::path& path, const fs::path& root) {
    const auto text = path.string();
    const auto prefix = root.string() + "/";
    // For example, root "/a" contains "/a/b" but neither "/a" nor "/ab", since the prefix carries
    // the slash.
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const std::set<std::string>& models) {
    std::vector<std::string> missing;
    for (const auto& name : models) {
        std::error_code ignored;
        // Existence only, following links; a status error counts the model as missing.
        if (!fs::exists(folder / name, ignored)) missing.push_back(name);
    }
    return missing;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder,
                                                     const std::set<std::string>& requiredFiles) {
    std::vector<std::string> incomplete;
    for (const auto& name : requiredFiles) {
        const fs::path path = folder / name;
        // Names outside a bundle are checked for existence only. A bundle must pass the layout
        // check and contain no ".partial" item anywhere inside it.
        if (!endsWith(name, compiledModelExtension)) {
            std::error_code ignored;
            if (!fs::exists(path, ignored)) incomplete.push_back(name);
            continue;
        }
        try {
            validateCompiledModelLayout(path, name);
        } catch (const FileError&) {
            incomplete.push_back(name);
            continue;
        }
        std::error_code error;
        // An iteration error ends the scan without flagging the bundle.
        for (fs::recursive_directory_iterator item(path, error), end; !error && item != end; item.increment(error)) {
            if (item->path().extension() == ".partial") {
                incomplete.push_back(name);
                break;
            }
        }
    }
    return incomplete;
}

void ModelCache::validateCompiledModelLayout(const fs::path& model, const std::string& name) {
    std::error_code ignored;
    // Checked in order: the model must exist, then be a folder, then hold coremldata.bin; each
    // failure throws its own FileError.
    if (!fs::exists(model, ignored)) {
        throw FileError::cocoa(FileError::noSuchFile, model, "Model file not found: " + name);
    }
    if (!fs::is_directory(model, ignored)) {
        throw FileError::cocoa(FileError::readCorruptFile, model, "Model path is not a directory: " + name);
    }
    const fs::path compiledData = model / "coremldata.bin";
    if (!fs::exists(compiledData, ignored)) {
        logger().error("Missing coremldata.bin in " + name);
        throw FileError::cocoa(FileError::readCorruptFile, compiledData, "Missing coremldata.bin in model: " + name);
    }
}

RevisionMarker ModelCache::readRevisionMarker(const fs::path& folder) {
    const fs::path marker = folder / revisionMarkerName;
    std::error_code ignored;
    // A missing marker, a marker that is not a regular file, or an unreadable marker all give a
    // default marker. Otherwise the text is trimmed of surrounding whitespace.
    if (!fs::is_regular_file(marker, ignored)) return {};
    std::string content;
    try {
        content = FileSystem::readFile(marker);
    } catch (const std::system_error&) {
        return {};
    }
    if (!UnicodeText::isValidUtf8(content)) return {RevisionMarker::State::notUTF8, {}};
    return {RevisionMarker::State::text, std::string(UnicodeText::trimWhitespaceAndNewlines(content))};
}

void ModelCache::prepareForDownload(const fs::path& folder, const std::string& revision) {
    const auto marker = readRevisionMarker(folder);
    // Without a readable marker, the folder is kept only for "main", since "main" folders carry
    // none. Otherwise the marker's names() decides. For example, marker "v1" with revision "v2"
    // leads to a wipe, a fresh folder, and a new marker "v2".
    const bool keep = marker.state == RevisionMarker::State::unreadable ? revision == "main" : marker.names(revision);
    if (keep) {
        FileSystem::createPrivateDirectories(folder);
        return;
    }
    // remove_all removes a link at the folder's path itself, not the folder it points to.
    if (existsWithoutFollowing(folder)) fs::remove_all(folder);
    FileSystem::createPrivateDirectories(folder);
    if (revision != "main") writeMarker(folder, revision);
}

std::optional<LegacyCacheContents> ModelCache::legacyCacheContents(const fs::path& folder,
                                                                   const std::string& revision) {
    // Only a marker-less folder being fetched for a named revision counts as legacy. A marker that
    // is itself a link still counts as present.
    if (revision == "main" || existsWithoutFollowing(folder / revisionMarkerName)) return std::nullopt;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    // Resolving the folder lets relative paths be taken against its real location; on failure the
    // path is used as given.
    fs::path root = fs::canonical(folder, error);
    if (error) root = folder;
    error.clear();
    LegacyCacheContents contents;
    // A folder that is itself a bundle is recorded as the bundle "".
    if (root.extension() == compiledModelExtension) contents.bundles.insert("");
    // Folder links are never entered; a link is listed as a file of its own.
    for (fs::recursive_directory_iterator item(root, error), end; !error && item != end; item.increment(error)) {
        const std::string rel = item->path().lexically_relative(root).generic_string();
        const auto status = attributesIfPresent(item->path());
        if (!status) continue;
        // Bundles are recorded whole and not descended into. Partial-download leftovers are not
        // listed; links and regular files are.
        if (!fs::is_symlink(*status) && fs::is_directory(*status) && item->path().extension() == compiledModelExtension) {
            contents.bundles.insert(rel);
            item.disable_recursion_pending();
        } else if (endsWith(rel, ".partial") || endsWith(rel, ".partial.etag")) {
            continue;
        } else if (fs::is_symlink(*status) || fs::is_regular_file(*status)) {
            contents.files.insert(rel);
        }
    }
    // After a failed walk the file set is emptied, so a partial scan marks no file for deletion as
    // unlisted, though its bundles are still reported.
    if (error) return LegacyCacheContents{contents.bundles, {}};
    return contents;
}

void ModelCache::adoptLegacyCache(const fs::path& folder, const std::string& revision,
                                  const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath) {
    const auto contents = legacyCacheContents(folder, revision);
    if (!contents) return;
    const bool folderIsBundle = folder.extension() == compiledModelExtension;
    std::set<std::string> referenced;
    std::set<std::string> listed;
    std::set<std::string> stale;
    std::vector<fs::path> deletions;
    std::vector<std::pair<fs::path, std::optional<std::string>>> adopted;
    // Every decision is made before anything is removed. An unsafe listed path throws here, while
    // the disk is still untouched.
    for (const auto& file : files) {
        const std::string rel = relativePath(file.path, subPath);
        const auto local = HubPath::resolve(folder, rel);
        if (!local) throw DownloadError::invalidResponse();
        const auto bundle = folderIsBundle ? std::optional<std::string>("") : bundleOf(rel);
        if (bundle) referenced.insert(*bundle);
        listed.insert(rel);
        // A mismatching file inside a bundle condemns the whole bundle. A mismatching loose file
        // is deleted alone. For example, a mismatching "m.mlmodelc/w.bin" leads to removal of all
        // of "m.mlmodelc".
        if (hasMatchingContent(file, folder, rel)) {
            adopted.emplace_back(*local, bundle);
        } else if (bundle) {
            stale.insert(*bundle);
        } else {
            deletions.push_back(*local);
        }
    }
    for (const auto& bundle : contents->bundles) {
        if (!referenced.contains(bundle)) stale.insert(bundle);
    }
    for (const auto& file : contents->files) {
        if (!listed.contains(file)) deletions.push_back(folder / file);
    }

    std::vector<fs::path> removals;
    // The bundle "" is the folder itself, so a stale one removes the whole folder;
    // createPrivateDirectories below recreates it.
    for (const auto& bundle : stale) removals.push_back(bundle.empty() ? folder : folder / bundle);
    removals.insert(removals.end(), deletions.begin(), deletions.end());
    const auto addLeftovers = [&removals](const fs::path& file) {
        removals.emplace_back(file.string() + ".partial");
        removals.emplace_back(file.string() + ".partial.etag");
    };
    // Leftovers are cleared for deleted files, and for adopted files whose bundle survives; a
    // stale bundle's removal already takes its own.
    for (const auto& file : deletions) addLeftovers(file);
    for (const auto& [file, bundle] : adopted) {
        if (!bundle || !stale.contains(*bundle)) addLeftovers(file);
    }
    for (const auto& path : removals) removeForAdoption(path);
    FileSystem::createPrivateDirectories(folder);
    writeMarker(folder, revision);
}

void ModelCache::createDirectoryRobustly(const fs::path& target, const fs::path& boundary) {
    // Both paths are made absolute and normalised so that the prefix test and the walk compare
    // like with like.
    const fs::path folder = fs::absolute(target).lexically_normal();
    const fs::path within = boundary.empty() ? fs::path() : fs::absolute(boundary).lexically_normal();
    std::error_code ignored;
    const bool linked = !within.empty() && isStrictlyBelow(folder, within) &&
                        passesThroughLink(within, folder.lexically_relative(within));
    // is_directory follows links, so the early return is skipped whenever a link lies between
    // boundary and target.
    if (!linked && fs::is_directory(folder, ignored)) return;
    fs::path current = "/";
    for (const auto& part : folder.relative_path()) {
        current /= part;
        const bool guarded = !within.empty() && isStrictlyBelow(current, within);
        const auto own = fs::symlink_status(current, ignored);
        // Below the boundary a link is judged by its own status, so it counts as a non-folder and
        // is replaced with a real folder. Above the boundary, links are followed. For example,
        // boundary "/c" with target "/c/a/b", where "/c/a" links to a folder, replaces "/c/a".
        const auto followed = guarded && fs::is_symlink(own) ? own : fs::status(current, ignored);
        if (!fs::exists(followed)) {
            // The first missing prefix means everything after it is missing too, so the rest is
            // created in one call.
            FileSystem::createPrivateDirectories(folder);
            return;
        }
        if (fs::is_directory(followed)) continue;
        logger().warning("Removing file blocking directory creation: " + current.string());
        fs::remove(current);
        makePrivateFolder(current);
    }
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> entries;
    for (const auto& file : remote) {
        // A size of -1 (unknown) or 0 cannot be undersized. A missing or unreadable local file
        // counts as 0 bytes. For example, 100 of 200 bytes gives "w.bin (100/200 bytes)"; a larger
        // local file is not reported.
        if (file.size < 1) continue;
        const std::string rel = relativePath(file.path, subPath);
        std::error_code error;
        const auto localSize = fs::file_size(folder / rel, error);
        const std::int64_t local = error ? 0 : static_cast<std::int64_t>(localSize);
        if (local < file.size) {
            entries.push_back(rel + " (" + std::to_string(local) + "/" + std::to_string(file.size) + " bytes)");
        }
    }
    return entries;
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    if (!existsWithoutFollowing(folder)) return;
    std::error_code error;
    // Failure is logged, not thrown, so the caller can still try the download.
    fs::remove_all(folder, error);
    if (!error) {
        logger().info("Successfully deleted corrupted cache at " + folder.string());
    } else if (error != std::errc::no_such_file_or_directory) {
        logger().warning(std::string("Failed to delete cache: ") +
                         fs::filesystem_error("cannot remove", folder, error).what());
        logger().info("Will attempt to overwrite during re-download");
    }
}

bool ModelCache::isMissingFile(std::exception_ptr error) {
    // Nested causes form a chain through std::nested_exception, which cannot loop.
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const FileError& file) {
            if (file.domain() == FileError::cocoaDomain &&
                (file.code() == FileError::noSuchFile || file.code() == FileError::readNoSuchFile)) {
                return true;
            }
            if (file.domain() == FileError::posixDomain && file.code() == ENOENT) return true;
            error = nestedCause(file);
        } catch (const std::system_error& system) {
            if (system.code() == std::errc::no_such_file_or_directory) return true;
            error = nestedCause(system);
        } catch (const std::exception& other) {
            error = nestedCause(other);
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::string ModelCache::relativePath(const std::string& listedPath, const std::optional<std::string>& subPath) {
    // For example, subPath "models" turns "models/a/b" into "a/b", but leaves "models",
    // "modelsX/a" and any path given a nullopt subPath as they are.
    if (subPath && listedPath.size() > subPath->size() && listedPath.compare(0, subPath->size(), *subPath) == 0 &&
        listedPath[subPath->size()] == '/') {
        return listedPath.substr(subPath->size() + 1);
    }
    return listedPath;
}

}  // namespace tessaro
