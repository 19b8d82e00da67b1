#include "app/MenuBarPresentation.hpp"
#include "app/UpdatePresentation.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(UpdatePresentationTest, VersionSummary) {
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "212"), "Version 1.4 (212)");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "1.4"), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", "   "), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4", std::nullopt), "Version 1.4");
    EXPECT_EQ(UpdatePresentation::versionSummary("  ", "212"), "Version unavailable");
    EXPECT_EQ(UpdatePresentation::versionSummary(std::nullopt, "212"), "Version unavailable");
    EXPECT_EQ(UpdatePresentation::versionSummary("1.4\n", " 1.4"), "Version 1.4");
}

TEST(UpdatePresentationTest, AccessibilityLabel) {
    EXPECT_EQ(UpdatePresentation::accessibilityLabel("Version 1.4", UpdateAvailability::busy()),
              "Version 1.4. An update check is already running.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel("Version 1.4", UpdateAvailability::ready()),
              "Version 1.4. Vellora checks for updates automatically and can be checked now.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel(
                  "Version 1.4", UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled)),
              "Version 1.4. Updates are only available in an installed copy of Vellora.");
    EXPECT_EQ(UpdatePresentation::accessibilityLabel(
                  "Version 1.4", UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured)),
              "Version 1.4. This build has no update feed, so there is nowhere to check.");
    EXPECT_NE(UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled),
              UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured));
}

TEST(UpdateFeedConfigurationTest, AnythingButWhitespaceIsAFeed) {
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(std::nullopt));
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(""));
    EXPECT_FALSE(UpdateFeedConfiguration::isConfigured(" \n\t "));
    EXPECT_TRUE(UpdateFeedConfiguration::isConfigured("not even a URL"));
}

TEST(MenuBarPresentationTest, HeaderPerPhase) {
    const std::pair<DictationPhase, const char*> cases[] = {
        {DictationPhase::preparing(), "Preparing Parakeet"}, {DictationPhase::ready(), "Ready"},
        {DictationPhase::recording(), "Listening"},          {DictationPhase::transcribing(), "Transcribing"},
        {DictationPhase::inserted(), "Inserted"},            {DictationPhase::copied(), "Copied"},
        {DictationPhase::noteSaved(), "Saved to Notes"},     {DictationPhase::cancelled(), "Cancelled"},
        {DictationPhase::error("Microphone busy"), "Needs attention"},
        {DictationPhase::error(""), "Needs attention"},
    };
    for (const auto& [phase, header] : cases) EXPECT_EQ(MenuBarPresentation::headerState(phase), header);
}
