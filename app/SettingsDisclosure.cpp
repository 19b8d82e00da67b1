/*
 * Gives each settings tab its symbol and each section its tab, lists a tab's sections in an order
 * that depends on readiness, and decides whether a section is expanded.
 */
#include "app/SettingsDisclosure.hpp"

#include <algorithm>

namespace quenly {

std::string_view symbolName(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general:
            return "gearshape";
        case SettingsTab::dictation:
            return "keyboard";
        case SettingsTab::audio:
            return "headphones";
        case SettingsTab::appearance:
            return "paintpalette";
    }
    // Reached only for a value outside the enum.
    return {};
}

SettingsTab tabOf(SettingsSection section) {
    switch (section) {
        case SettingsSection::dictation:
        case SettingsSection::macros:
            return SettingsTab::dictation;
        case SettingsSection::devices:
            return SettingsTab::audio;
        case SettingsSection::appearance:
            return SettingsTab::appearance;
        case SettingsSection::permissions:
        case SettingsSection::speechModel:
        case SettingsSection::updates:
        case SettingsSection::general:
            return SettingsTab::general;
    }
    return SettingsTab::general;
}

std::vector<SettingsSection> sections(SettingsTab tab, const SettingsReadiness& readiness) {
    using S = SettingsSection;
    // Both orders hold all eight sections, and filtering by tab keeps their order, so only the
    // general tab differs: not ready gives permissions, speech model, updates, general; ready
    // gives updates, general, permissions, speech model.
    static constexpr std::array<S, 8> notReadyOrder{S::permissions, S::speechModel, S::dictation, S::macros,
                                                    S::devices,     S::appearance,  S::updates,   S::general};
    static constexpr std::array<S, 8> readyOrder{S::appearance, S::dictation, S::macros,      S::devices,
                                                 S::updates,    S::general,   S::permissions, S::speechModel};
    const auto& order = readiness.allReady() ? readyOrder : notReadyOrder;
    std::vector<S> shown;
    std::copy_if(order.begin(), order.end(), std::back_inserter(shown), [&](S section) { return tabOf(section) == tab; });
    return shown;
}

bool SettingsDisclosure::isExpanded(SettingsSection section) const {
    // A hand override wins; otherwise permissions and the speech model are open only until all is
    // ready, and every other section is open.
    if (const auto it = overrides.find(section); it != overrides.end()) return it->second;
    if (section == SettingsSection::permissions || section == SettingsSection::speechModel) return !readiness.allReady();
    return true;
}

}  // namespace quenly
