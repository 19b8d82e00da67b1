/*
 * Looks up string entries in a bundle's information map and builds the bundle for the running
 * program. An empty build number leaves the build key out, so the summary shows only the version.
 */
#include "app/UpdateHostBundle.hpp"

namespace quenly {

std::optional<std::string_view> UpdateHostBundle::info(std::string_view key) const {
    const auto it = infoDictionary.find(key);
    if (it == infoDictionary.end()) return std::nullopt;
    return it->second;
}

UpdateHostBundle UpdateHostBundle::main() {
    UpdateHostBundle host{"Vellora.app", "org.quenly.Vellora", {}};
    host.infoDictionary.emplace(shortVersionKey, QUENLY_VERSION);
    if (std::string_view(QUENLY_BUILD_NUMBER).empty()) return host;
    host.infoDictionary.emplace(buildKey, QUENLY_BUILD_NUMBER);
    return host;
}

}  // namespace quenly
