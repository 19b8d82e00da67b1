/*
 * Turns stored macro bindings into the rows of the macros list, and builds the row labels and the
 * warning shown before saving a shortcut that types on its own. rows walks factoryActions first
 * and takes, for each action, the first stored factory binding with that action. It then appends
 * every non-factory binding in stored order. row copies a binding's fields into a presentation
 * row.
 */
#include "app/MacroPresentation.hpp"

#include <algorithm>

namespace quenly {
namespace {

MacroRowPresentation row(const MacroBinding& binding) {
    return {binding.id, binding.action, binding.shortcut, binding.isFactoryBinding()};
}

}  // namespace

std::string MacroRowPresentation::shortcutAccessibilityLabel() const {
    return "Shortcut for " + std::string(title(action));
}

std::string MacroRowPresentation::restoreLabel() const {
    const auto& factory = MacroBindings::factoryDefaults().items;
    // Matches on action alone, so the first factory default with this row's action names the
    // shortcut. Without one, the label names only the action.
    const auto it = std::find_if(factory.begin(), factory.end(), [&](const MacroBinding& b) { return b.action == action; });
    if (it == factory.end()) return "Restore " + std::string(title(action));
    return "Restore " + std::string(title(action)) + " to " + it->shortcut.displayName();
}

std::vector<MacroRowPresentation> MacroPresentation::rows(const MacroBindings& bindings) {
    std::vector<MacroRowPresentation> result;
    // An action with no stored factory binding gives no row. A second factory binding for the same
    // action appears nowhere, since the later loop skips factory bindings.
    for (const auto action : factoryActions) {
        const auto it = std::find_if(bindings.items.begin(), bindings.items.end(), [&](const MacroBinding& b) {
            return b.action == action && b.isFactoryBinding();
        });
        if (it != bindings.items.end()) result.push_back(row(*it));
    }
    for (const auto& binding : bindings.items)
        if (!binding.isFactoryBinding()) result.push_back(row(binding));
    return result;
}

std::string MacroPresentation::typingWarning(const MacroShortcut& shortcut, GlobeChordAction action) {
    return shortcut.displayName() +
           " on its own is ordinary typing. Once saved, pressing it anywhere on your computer will " +
           titleInSentence(action) + " instead of typing.";
}

}  // namespace quenly
