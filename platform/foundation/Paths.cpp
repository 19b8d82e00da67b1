/*
 * Finds the user's folders from environment variables, each taken only when it holds an absolute
 * path. Otherwise a fixed subfolder of the home folder is used, the home folder itself coming from
 * HOME or the password database.
 */
#include "platform/foundation/Paths.hpp"

#include "platform/foundation/Environment.hpp"

#include <pwd.h>
#include <unistd.h>

namespace platform::foundation {
namespace {

std::optional<std::filesystem::path> absoluteVariable(const char* name) {
    auto value = Environment::get(name);
    // Unset, empty and relative values all count as absent, so XDG_CONFIG_HOME="cfg" gives way to
    // ~/.config.
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
    if (auto folder = absoluteVariable(variable)) return folder;
    auto home = Paths::homeDirectory();
    // Without a home folder there is no fallback, so the result is nullopt.
    if (!home) return std::nullopt;
    return *home / fallback;
}

}  // namespace

std::optional<std::filesystem::path> Paths::homeDirectory() {
    if (auto home = absoluteVariable("HOME")) return home;
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(entry->pw_dir);
}

std::optional<std::filesystem::path> Paths::dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> Paths::configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> Paths::cacheHome() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path Paths::userTemporaryDirectory() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) return *runtime;
    if (auto tmp = absoluteVariable("TMPDIR")) return *tmp;
    // Unlike the other lookups, this one always yields a folder.
    return "/tmp";
}

}  // namespace platform::foundation
