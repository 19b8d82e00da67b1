#include "engine/Shared/Download/HubPath.hpp"

#include <algorithm>

namespace tessaro {

std::optional<std::filesystem::path> HubPath::resolve(const std::filesystem::path& folder, std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return std::nullopt;
    }
    std::string_view rest = name;
    for (;;) {
        const auto slash = rest.find('/');
        const auto component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return folder / std::filesystem::path(std::string(name));
}

}  // namespace tessaro
