/*
 * Turns version strings and update availability into user-facing text. Version parts and the feed
 * address pass through the same trimming helper, so values that are only whitespace count as
 * missing.
 */
#include "app/UpdatePresentation.hpp"

#include "app/WhiteSpaceText.hpp"

namespace quenly {
namespace {

// Trimmed; an argument that trims to nothing counts as absent.
std::optional<std::string_view> present(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto trimmed = WhiteSpaceText::trimmed(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::string UpdatePresentation::versionSummary(std::optional<std::string_view> shortVersion,
                                               std::optional<std::string_view> build) {
    const auto version = present(shortVersion);
    // Without a version the build is ignored, even when one is present.
    if (!version) return "Version unavailable";
    const auto number = present(build);
    // Example: version " X " and build "N" give "Version X (N)". A build equal to the version is
    // not repeated.
    if (number && *number != *version) return "Version " + std::string(*version) + " (" + std::string(*number) + ")";
    return "Version " + std::string(*version);
}

std::string UpdatePresentation::sentence(const UpdateAvailability& availability) {
    switch (availability.kind()) {
        case UpdateAvailability::Kind::unavailable:
            // Every unavailable reason other than notBundled gets the no-feed sentence.
            return availability.reason() == UpdateUnavailableReason::notBundled
                       ? "Updates are only available in an installed copy of Vellora."
                       : "This build has no update feed, so there is nowhere to check.";
        case UpdateAvailability::Kind::ready:
            return "Vellora checks for updates automatically and can be checked now.";
        case UpdateAvailability::Kind::busy:
            return "An update check is already running.";
    }
    return {};
}

// Joins the two parts with ". ", as in "Version X. An update check is already running."
std::string UpdatePresentation::accessibilityLabel(std::string_view versionSummary, const UpdateAvailability& availability) {
    return std::string(versionSummary) + ". " + sentence(availability);
}

bool UpdateFeedConfiguration::isConfigured(std::optional<std::string_view> feedURL) {
    return present(feedURL).has_value();
}

}  // namespace quenly
