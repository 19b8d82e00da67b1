/*
 * Declares the settings window's sections and tabs with their raw-value tables, the readiness
 * flags that reorder and fold sections, and SettingsDisclosure, which joins readiness with
 * hand-set overrides to decide whether a section is expanded. The raw values double as titles.
 */
#pragma once

#include "app/Domain.hpp"

#include <map>
#include <vector>

namespace quenly {

enum class SettingsSection { permissions, speechModel, dictation, macros, devices, appearance, updates, general };

template <>
struct RawValues<SettingsSection> {
    // cases lists every value in declaration order; table pairs each with its title.
    static constexpr std::array<std::pair<SettingsSection, std::string_view>, 8> table{{
        {SettingsSection::permissions, "Permissions"},
        {SettingsSection::speechModel, "Speech model"},
        {SettingsSection::dictation, "Dictation"},
        {SettingsSection::macros, "Macros"},
        {SettingsSection::devices, "Devices"},
        {SettingsSection::appearance, "Appearance"},
        {SettingsSection::updates, "Updates"},
        {SettingsSection::general, "General"},
    }};
    static constexpr std::array<SettingsSection, 8> cases{
        SettingsSection::permissions, SettingsSection::speechModel, SettingsSection::dictation, SettingsSection::macros,
        SettingsSection::devices,     SettingsSection::appearance,  SettingsSection::updates,   SettingsSection::general};
};

struct SettingsReadiness {
    // allReady needs all three flags; any false one keeps permissions and the speech model first
    // and expanded.
    bool microphoneIsAuthorized = false;
    bool accessibilityIsAuthorized = false;
    bool speechModelIsReady = false;

    bool allReady() const { return microphoneIsAuthorized && accessibilityIsAuthorized && speechModelIsReady; }
    bool operator==(const SettingsReadiness&) const = default;
};

// SettingsPresenter moves through the tabs in this same order.
enum class SettingsTab { general, dictation, audio, appearance };

template <>
struct RawValues<SettingsTab> {
    static constexpr std::array<std::pair<SettingsTab, std::string_view>, 4> table{{
        {SettingsTab::general, "General"},
        {SettingsTab::dictation, "Dictation"},
        {SettingsTab::audio, "Audio"},
        {SettingsTab::appearance, "Appearance"},
    }};
    static constexpr std::array<SettingsTab, 4> cases{SettingsTab::general, SettingsTab::dictation, SettingsTab::audio,
                                                      SettingsTab::appearance};
};

// The raw value is also the title.
inline std::string_view title(SettingsTab tab) { return rawValue(tab); }
inline std::string_view title(SettingsSection section) { return rawValue(section); }
// The symbol the tab bar shows.
std::string_view symbolName(SettingsTab tab);
// Every section maps to one tab; general gathers permissions, speech model, updates and general.
SettingsTab tabOf(SettingsSection section);
// The sections a tab shows, in display order: permissions and the speech model lead
// until everything is ready, then move to the end.
std::vector<SettingsSection> sections(SettingsTab tab, const SettingsReadiness& readiness);

struct SettingsDisclosure {
    SettingsReadiness readiness;
    // A section absent here falls back to isExpanded's default. SettingsPresenter::toggle writes
    // entries, and its resync replaces the whole disclosure, clearing them, when readiness
    // changes.
    std::map<SettingsSection, bool> overrides;  // sections opened or closed by hand

    bool isExpanded(SettingsSection section) const;
    bool operator==(const SettingsDisclosure&) const = default;
};

}  // namespace quenly
