/*
 * Holds the Macros section's rules over a Store of callbacks, with three pieces of state: the
 * draft of a macro being added, a recorded shortcut awaiting the typing confirmation, and the
 * message line. handleRecorded takes a recorded shortcut, checks that its target still exists,
 * drops a shortcut that changes nothing, asks the bindings for a refusal, and then either holds
 * the shortcut for confirmation or applies it. apply writes an existing binding's shortcut to the
 * store but only fills in the draft, which commit later adds. Every store write goes through edit,
 * which turns a thrown refusal into the message line.
 */
#include "app/ui/MacrosSectionModel.hpp"

#include "app/SettingsStore.hpp"

#include <algorithm>

namespace quenly {

// The lambdas capture the settings store by reference, so that store must outlive the returned
// Store.
MacrosSectionModel::Store MacrosSectionModel::Store::of(SettingsStore& settings) {
    return Store{
        .bindings = [&settings]() -> const MacroBindings& { return settings.macroBindings(); },
        .setShortcut = [&settings](const MacroShortcut& shortcut,
                                   const std::string& id) { settings.setMacroShortcut(shortcut, id); },
        .add = [&settings](GlobeChordAction action, const MacroShortcut& shortcut) { settings.addMacro(action, shortcut); },
        .remove = [&settings](const std::string& id) { settings.removeMacro(id); },
        .restore = [&settings](GlobeChordAction action) { settings.restoreDefaultMacro(action); },
        .setAction = [&settings](GlobeChordAction action, const std::string& id) { settings.setMacroAction(action, id); },
    };
}

// A pending shortcut whose binding was removed, or whose draft is gone, is hidden here but not
// cleared.
std::optional<MacrosSectionModel::PendingTypingShortcut> MacrosSectionModel::shownConfirmation() const {
    if (!pending_ || !currentAction(pending_->target)) return std::nullopt;
    return pending_;
}

// For the draft target the answer is the draft's action while a draft is open; for a binding it is
// a linear search by id, with nothing when the binding no longer exists.
std::optional<GlobeChordAction> MacrosSectionModel::currentAction(const Target& target) const {
    if (!target.bindingID) return draft_ ? std::optional(draft_->action) : std::nullopt;
    const auto& items = store_.bindings().items;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const MacroBinding& binding) { return binding.id == *target.bindingID; });
    return found == items.end() ? std::nullopt : std::optional(found->action);
}

// Any open draft is replaced by a fresh one. At the maximum count no draft opens and the call
// returns false, so no recording should start.
bool MacrosSectionModel::beginDraft() {
    issue_.reset();
    pending_.reset();
    draft_ = canAdd() ? std::optional(MacroDraft{}) : std::nullopt;
    return draft_.has_value();
}

// A pending shortcut for an existing binding survives; only one belonging to the draft goes with
// it.
void MacrosSectionModel::cancelDraft() {
    if (pending_ && !pending_->target.bindingID) pending_.reset();
    draft_.reset();
    issue_.reset();
}

// The draft is copied so the edit works on a stable value. It is cleared only if the add went
// through; a refused add keeps the draft and shows the message.
void MacrosSectionModel::commit() {
    if (!draft_ || !draft_->shortcut) return;
    const MacroDraft draft = *draft_;
    if (edit([&] { store_.add(draft.action, *draft.shortcut); })) draft_.reset();
}

void MacrosSectionModel::setDraftAction(GlobeChordAction action) {
    if (draft_) draft_->action = action;
}

// A new recording replaces any shortcut still awaiting confirmation.
void MacrosSectionModel::handleRecorded(const Target& target, const MacroShortcut& shortcut) {
    pending_.reset();
    if (target.bindingID) {
        const auto& items = store_.bindings().items;
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const MacroBinding& binding) { return binding.id == *target.bindingID; });
        if (found == items.end()) {
            issue_ = macroGone;
            return;
        }
        // Recording a binding's current shortcut again is not an error: the message is cleared and
        // nothing is stored.
        if (found->shortcut == shortcut) {
            issue_.reset();
            return;
        }
    } else if (!draft_) {
        // A draft recording that arrives after the draft was cancelled is ignored.
        return;
    }
    // A refusal from the bindings' check only sets the message; nothing is stored.
    if (const auto refusal = store_.bindings().issue(shortcut, target.bindingID)) {
        issue_ = refusal->message();
        return;
    }
    // A shortcut that would type is held without being applied until confirmTyping is called.
    if (asksTypingConfirmation(shortcut)) {
        issue_.reset();
        pending_ = PendingTypingShortcut{target, shortcut};
        return;
    }
    apply(target, shortcut);
}

void MacrosSectionModel::confirmTyping() {
    if (!pending_) return;
    // Copied before the reset because apply uses the values after pending_ is cleared.
    const PendingTypingShortcut confirmed = *pending_;
    pending_.reset();
    apply(confirmed.target, confirmed.shortcut);
}

void MacrosSectionModel::recordingStarted() {
    pending_.reset();
    issue_.reset();
}

void MacrosSectionModel::apply(const Target& target, const MacroShortcut& shortcut) {
    if (target.bindingID) {
        // A failed store edit leaves the message set by edit, so the message is not cleared.
        if (!edit([&] { store_.setShortcut(shortcut, *target.bindingID); })) return;
    } else {
        if (!draft_) return;
        draft_->shortcut = shortcut;
    }
    issue_.reset();
}

// Choosing the action the row already has makes no edit and leaves the message as it is.
void MacrosSectionModel::setAction(const MacroRowPresentation& row, GlobeChordAction action) {
    if (action == row.action) return;
    edit([&] { store_.setAction(action, row.id); });
}

void MacrosSectionModel::remove(const MacroRowPresentation& row) {
    edit([&] { store_.remove(row.id); });
}

void MacrosSectionModel::restore(const MacroRowPresentation& row) {
    edit([&] { store_.restore(row.action); });
}

// Success clears the message. A MacroBindingIssue shows its own message, and any other exception
// shows the generic failure.
bool MacrosSectionModel::edit(const std::function<void()>& change) {
    try {
        change();
        issue_.reset();
        return true;
    } catch (const MacroBindingIssue& refusal) {
        issue_ = refusal.message();
    } catch (...) {
        issue_ = unknownFailure;
    }
    return false;
}

// It asks only when the modifiers are none or exactly Shift and the key is known and of the
// character, editing or keypad kind. So Shift plus a keypad key asks; Shift with Control, or an
// unknown key code, never asks.
bool MacrosSectionModel::asksTypingConfirmation(const MacroShortcut& shortcut) {
    if (!shortcut.modifiers.isEmpty() && shortcut.modifiers != MacroModifiers::shift) return false;
    const auto key = MacroPhysicalKey::lookup(shortcut.keyCode);
    if (!key) return false;
    using Kind = MacroPhysicalKey::Kind;
    return key->kind == Kind::character || key->kind == Kind::editing || key->kind == Kind::keypad;
}

// Compares against the first factory default with the row's action; a row that is not a factory
// binding never counts as being at its factory shortcut.
bool MacrosSectionModel::isAtFactoryShortcut(const MacroRowPresentation& row) {
    if (!row.isFactoryBinding) return false;
    for (const MacroBinding& factory : MacroBindings::factoryDefaults().items) {
        if (factory.action == row.action) return factory.shortcut == row.shortcut;
    }
    return false;
}

std::string MacrosSectionModel::detail(GlobeChordAction action) {
    switch (action) {
        case GlobeChordAction::copyLastTranscript: return "Places the newest transcription on the clipboard.";
        case GlobeChordAction::insertLastTranscript: return "Inserts it into the focused app and restores the clipboard.";
        case GlobeChordAction::startDailyNote: return "Records into today's editable note instead of the focused app.";
        case GlobeChordAction::toggleDictation: return "Runs the same dictation as pressing your trigger key on its own.";
    }
    // Reached only by a value outside the listed cases; it yields an empty detail.
    return {};
}

// When disabled, the help explains why by giving the refusal text for the maximum count.
std::string MacrosSectionModel::addRowHelp(bool isEnabled) {
    return isEnabled ? "Add another keyboard shortcut for one of Vellora's commands"
                     : MacroBindingIssue::maximumReached().message();
}

}  // namespace quenly
