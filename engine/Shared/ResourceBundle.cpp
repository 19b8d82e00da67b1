/*
 * Locates the bundle folder by probing candidate directories, and resolves resource files inside
 * it. `module()` caches the first hit in a static optional under a mutex, so concurrent first
 * calls probe only once. A throw from `find` leaves the optional empty.
 */
#include "engine/Shared/ResourceBundle.hpp"

#include <mutex>
#include <system_error>

namespace tessaro {
namespace {

std::vector<std::filesystem::path> defaultCandidates() {
    std::error_code error;
    // On Linux, /proc/self/exe links to the running executable. If it can't be read, the list is
    // empty and `find` throws.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto folder = executable.parent_path();
    return {folder / ".." / "share" / "quenly", folder};
}

}  // namespace

const ResourceBundle& ResourceBundle::module() {
    static std::mutex mutex;
    static std::optional<ResourceBundle> found;
    std::lock_guard lock(mutex);
    if (!found) found = find(defaultCandidates());
    return *found;
}

ResourceBundle ResourceBundle::find(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        // Passing an error_code makes an unreadable candidate count as absent instead of throwing.
        std::error_code error;
        const auto bundle = candidate / bundleName;
        // lexically_normal collapses the "..", giving "<exe
        // parent>/share/quenly/Tessaro_Tessaro.bundle".
        if (std::filesystem::is_directory(bundle, error)) return ResourceBundle(bundle.lexically_normal());
    }
    throw ResourceBundleError();
}

std::optional<std::filesystem::path> ResourceBundle::resource(std::string_view name,
                                                              std::string_view extension) const {
    std::string fileName(name);
    // An empty extension looks up the bare name with no dot.
    if (!extension.empty()) fileName.append(".").append(extension);
    const auto file = path_ / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    return file;
}

}  // namespace tessaro
