/*
 * Locates and guards a model set's folder, a models root plus the repository's folder name.
 * modelsRoot gives the parent folder that the hub works in, and removeForRedownload deletes a
 * folder only after isNamedFor confirms that its last components match.
 */
#include "engine/ASR/Parakeet/ModelSetFolder.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include <vector>

namespace tessaro {

namespace fs = std::filesystem;

namespace {

// Normalises first and drops empty elements, so both "a/b/" and "a/./b" give {"a", "b"}.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.lexically_normal()) {
        if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
}

}  // namespace

fs::path ModelSetFolder::modelsRoot(const fs::path& folder) {
    const fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
    return trimmed.parent_path();
}

bool ModelSetFolder::isNamedFor(const fs::path& folder, Repo repo) {
    const auto path = components(folder);
    const auto name = components(folderName(repo));
    if (name.empty() || name.size() > path.size()) return false;
    return std::equal(name.rbegin(), name.rend(), path.rbegin());
}

void ModelSetFolder::removeForRedownload(const fs::path& folder, Repo repo) {
    std::error_code ignored;
    // symlink_status counts a dangling link as present; a failed status reads as absent, so the
    // call returns without deleting.
    if (!fs::exists(fs::symlink_status(folder, ignored))) return;
    if (!isNamedFor(folder, repo)) {
        throw AsrModelsError::downloadFailed("Refusing to delete " + folder.string() + ": it is not a " +
                                             folderName(repo) + " folder");
    }
    fs::remove_all(folder);
}

}  // namespace tessaro
