#pragma once

#include "app/MacroBindings.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quenly {

// One row of the macros list.
struct MacroRowPresentation {
    std::string id;
    GlobeChordAction action = GlobeChordAction::copyLastTranscript;
    MacroShortcut shortcut;
    bool isFactoryBinding = false;

    std::string shortcutAccessibilityLabel() const;
    // Names the factory shortcut, whatever the row's current one.
    std::string restoreLabel() const;

    bool operator==(const MacroRowPresentation&) const = default;
};

// The unsaved macro of the row that adds one.
struct MacroDraft {
    GlobeChordAction action = GlobeChordAction::copyLastTranscript;
    std::optional<MacroShortcut> shortcut;

    bool operator==(const MacroDraft&) const = default;
};

struct MacroPresentation {
    // The factory macros first, in factory order, then the others in stored order.
    static std::vector<MacroRowPresentation> rows(const MacroBindings& bindings);
    static std::string typingWarning(const MacroShortcut& shortcut, GlobeChordAction action);
};

}  // namespace quenly
