/*
 * Decides whether a hub-supplied name is a plain relative path, and only then joins it onto a
 * local folder.
 */
#include "engine/Shared/Download/HubPath.hpp"

#include <algorithm>

namespace tessaro {

std::optional<std::filesystem::path> HubPath::resolve(const std::filesystem::path& folder, std::string_view name) {
    if (!isPlainRelativePath(name)) return std::nullopt;
    return folder / std::filesystem::path(std::string(name));
}

bool HubPath::isPlainRelativePath(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (std::any_of(name.begin(), name.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        })) {
        return false;
    }
    // For example, "a/b" passes, but "a//b", "a/", "./a" and "a/.." fail on an empty, "." or ".."
    // component, while "..." is an ordinary name.
    std::string_view rest = name;
    for (;;) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace tessaro
