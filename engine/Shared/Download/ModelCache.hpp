#pragma once

#include "engine/Shared/Download/RemoteFile.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// What a folder of a pinned revision filled before revision markers existed
// holds, relative to the folder: compiled model folders ("" is the folder
// itself) and the regular files outside them.
struct LegacyCacheContents {
    std::set<std::string> bundles;
    std::set<std::string> files;
    bool operator==(const LegacyCacheContents&) const = default;
};

// The revision marker of a repository folder, as read.
struct RevisionMarker {
    enum class State { unreadable, notUTF8, text };
    State state = State::unreadable;
    std::string text;  // trimmed of white space and line ends

    bool names(const std::string& revision) const { return state == State::text && text == revision; }
};

// File-system rules of the model cache folders. Symbolic links inside a cache
// folder are never followed: a link is an item of its own, and removing it
// never touches what it points to.
class ModelCache {
public:
    static constexpr std::string_view revisionMarkerName = ".tessaro-revision";

    // Names with nothing at folder/name, sorted.
    static std::vector<std::string> missingModels(const std::filesystem::path& folder,
                                                  const std::set<std::string>& models);
    // Names missing, or compiled models that are unusable or hold ".partial" files, sorted.
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder,
                                                    const std::set<std::string>& requiredFiles);
    // Throws platform::foundation::FileError (Cocoa 4 or 259) for a missing
    // model, a model that is no folder, or one without "coremldata.bin".
    static void validateCompiledModelLayout(const std::filesystem::path& model, const std::string& name);

    static RevisionMarker readRevisionMarker(const std::filesystem::path& folder);
    // Creates the folder for `revision`, emptying it first when its marker
    // names another one; writes the marker of a pinned revision.
    static void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);
    static std::optional<LegacyCacheContents> legacyCacheContents(const std::filesystem::path& folder,
                                                                  const std::string& revision);
    // Keeps the legacy files whose size and content match the listing,
    // removes the rest and writes the marker.
    static void adoptLegacyCache(const std::filesystem::path& folder, const std::string& revision,
                                 const std::vector<RemoteFile>& files, const std::optional<std::string>& subPath);
    // Creates the folder, removing plain files (and, at or below `within`,
    // symbolic links) that stand where a folder of its path must be.
    static void createDirectoryRobustly(const std::filesystem::path& folder, const std::filesystem::path& within = {});
    // "rel (local/listed bytes)" for every listed file larger than its local copy.
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);
    // Removes the folder and logs the outcome; never throws.
    static void purgeCorruptedCache(const std::filesystem::path& folder);

    // Cocoa 4 or 260, POSIX 2, or a std::system_error with ENOENT, here or in
    // a nested cause.
    static bool isMissingFile(std::exception_ptr error);

    // The listed path without the leading sub-path folder, when it has it.
    static std::string relativePath(const std::string& listedPath, const std::optional<std::string>& subPath);
};

}  // namespace tessaro
