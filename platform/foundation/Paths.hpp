#pragma once

#include <filesystem>
#include <optional>

namespace platform::foundation {

// The user's standard folders, read through Environment so tests can move them.
class Paths {
public:
    // $HOME, else the password database; nullopt when neither names a folder.
    static std::optional<std::filesystem::path> homeDirectory();
    // $XDG_DATA_HOME when absolute, else ~/.local/share.
    static std::optional<std::filesystem::path> dataHome();
    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static std::optional<std::filesystem::path> configHome();
    // $XDG_CACHE_HOME when absolute, else ~/.cache.
    static std::optional<std::filesystem::path> cacheHome();
    // The user's own temporary folder: $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
    static std::filesystem::path userTemporaryDirectory();
};

}  // namespace platform::foundation
