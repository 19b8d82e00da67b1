#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quenly {

// What the update controller reads of the application it updates.
struct UpdateHostBundle {
    static constexpr std::string_view shortVersionKey = "CFBundleShortVersionString";
    static constexpr std::string_view buildKey = "CFBundleVersion";
    static constexpr std::string_view feedKey = "UpdateFeedURL";

    std::filesystem::path url;
    std::optional<std::string> bundleIdentifier;
    std::map<std::string, std::string, std::less<>> infoDictionary;

    std::optional<std::string_view> info(std::string_view key) const;

    // The running application. Linux has no application bundles, so the installed program is
    // described as one; its version is the project version, its build a configured build
    // number, and it carries no update feed.
    static UpdateHostBundle main();
};

}  // namespace quenly
