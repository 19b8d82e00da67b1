/*
 * Checks how settings sections are grouped into tabs and ordered by readiness, the tabs' titles,
 * symbols and raw values, and which sections SettingsDisclosure expands by default and after
 * per-section overrides.
 */
#include "app/SettingsDisclosure.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using S = SettingsSection;

namespace {

// The first two flags are set and the third is not; allReady sets all three.
const SettingsReadiness modelNotReady{true, true, false};
const SettingsReadiness allReady{true, true, true};

}  // namespace

TEST(SettingsTabTest, SectionsFollowReadiness) {
    // Until everything is ready, permissions and speech model lead the general tab; once ready
    // they move behind updates and general.
    EXPECT_EQ(sections(SettingsTab::general, modelNotReady),
              (std::vector<S>{S::permissions, S::speechModel, S::updates, S::general}));
    EXPECT_EQ(sections(SettingsTab::general, allReady),
              (std::vector<S>{S::updates, S::general, S::permissions, S::speechModel}));
    for (const auto& readiness : {modelNotReady, allReady}) {
        EXPECT_EQ(sections(SettingsTab::dictation, readiness), (std::vector<S>{S::dictation, S::macros}));
        EXPECT_EQ(sections(SettingsTab::audio, readiness), (std::vector<S>{S::devices}));
        EXPECT_EQ(sections(SettingsTab::appearance, readiness), (std::vector<S>{S::appearance}));
    }
}

TEST(SettingsTabTest, TitlesSymbolsAndRawValues) {
    EXPECT_EQ(title(SettingsTab::appearance), "Appearance");
    EXPECT_EQ(symbolName(SettingsTab::audio), "headphones");
    EXPECT_EQ(symbolName(SettingsTab::general), "gearshape");
    EXPECT_EQ(rawValue(S::speechModel), "Speech model");
    // Raw values are display text, so the enumerator spelling does not parse.
    EXPECT_EQ(fromRawValue<S>("Speech model"), S::speechModel);
    EXPECT_EQ(fromRawValue<S>("speechModel"), std::nullopt);
    EXPECT_EQ(fromRawValue<SettingsTab>("general"), std::nullopt);
    EXPECT_EQ(allCases<S>().front(), S::permissions);
    EXPECT_EQ(allCases<S>().back(), S::general);
}

TEST(SettingsDisclosureTest, DefaultsAndOverrides) {
    SettingsDisclosure notReady{modelNotReady, {}};
    EXPECT_TRUE(notReady.isExpanded(S::permissions));
    EXPECT_TRUE(notReady.isExpanded(S::speechModel));
    EXPECT_TRUE(notReady.isExpanded(S::devices));

    // Once ready, permissions and speech model collapse by default while updates stays open.
    SettingsDisclosure ready{allReady, {}};
    EXPECT_FALSE(ready.isExpanded(S::permissions));
    EXPECT_FALSE(ready.isExpanded(S::speechModel));
    EXPECT_TRUE(ready.isExpanded(S::updates));

    // An override wins over the readiness default in either direction, and overrides take part in
    // equality.
    ready.overrides = {{S::devices, false}, {S::permissions, true}};
    EXPECT_FALSE(ready.isExpanded(S::devices));
    EXPECT_TRUE(ready.isExpanded(S::permissions));
    notReady.overrides = {{S::devices, false}};
    EXPECT_FALSE(notReady.isExpanded(S::devices));
    EXPECT_NE(ready, (SettingsDisclosure{allReady, {}}));
}
