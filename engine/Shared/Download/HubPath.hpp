#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessaro {

// File names that come from the hub, checked before they touch the disk.
class HubPath {
public:
    // `folder` / `name` when `name` is a plain relative path inside the folder:
    // not empty, no leading "/", no NUL, DEL or other control character, no empty,
    // "." or ".." component. nullopt otherwise.
    static std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, std::string_view name);
    static bool isPlainRelativePath(std::string_view name);
};

}  // namespace tessaro
