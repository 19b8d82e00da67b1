#pragma once

#include "app/MacroBindings.hpp"
#include "app/MacroPresentation.hpp"
#include "app/ui/MacroShortcutCaptureSession.hpp"

#include <functional>
#include <optional>
#include <string>

namespace quenly {

class SettingsStore;

// The rules of the Macros section without its widgets: the macro being added, the shortcut
// waiting for the typing confirmation, the message line, and what each recorded shortcut
// and each edit leads to. Every edit goes through the store; a refusal only sets the
// message line. Main thread only.
class MacrosSectionModel {
public:
    using Target = MacroShortcutCaptureSession::Target;

    static constexpr const char* unknownFailure = "That change could not be applied.";
    static constexpr const char* macroGone = "That macro no longer exists.";

    // What the section asks of the settings store; each edit throws as the store does.
    struct Store {
        std::function<const MacroBindings&()> bindings;
        std::function<void(const MacroShortcut&, const std::string&)> setShortcut;
        std::function<void(GlobeChordAction, const MacroShortcut&)> add;
        std::function<void(const std::string&)> remove;
        std::function<void(GlobeChordAction)> restore;
        std::function<void(GlobeChordAction, const std::string&)> setAction;

        static Store of(SettingsStore& settings);
    };

    struct PendingTypingShortcut {
        Target target;
        MacroShortcut shortcut;
        bool operator==(const PendingTypingShortcut&) const = default;
    };

    explicit MacrosSectionModel(Store store) : store_(std::move(store)) {}

    const std::optional<MacroDraft>& draft() const { return draft_; }
    const std::optional<std::string>& issue() const { return issue_; }
    // The confirmation to show: only while its macro still has a command.
    std::optional<PendingTypingShortcut> shownConfirmation() const;
    std::optional<GlobeChordAction> currentAction(const Target& target) const;
    bool canAdd() const { return store_.bindings().items.size() < MacroBindings::maximumCount; }

    // "Add macro": true when the draft opened and its recording should begin.
    bool beginDraft();
    // The view ends the draft's recording first.
    void cancelDraft();
    void commit();
    void setDraftAction(GlobeChordAction action);

    void handleRecorded(const Target& target, const MacroShortcut& shortcut);
    void confirmTyping();
    void cancelTyping() { pending_.reset(); }
    void refused(const MacroBindingIssue& issue) { issue_ = issue.message(); }
    // A recording began somewhere.
    void recordingStarted();
    void sectionRemoved() { pending_.reset(); }

    void setAction(const MacroRowPresentation& row, GlobeChordAction action);
    void remove(const MacroRowPresentation& row);
    void restore(const MacroRowPresentation& row);

    // Plain, Shift-only or no modifiers on a key that types.
    static bool asksTypingConfirmation(const MacroShortcut& shortcut);
    // The row already holds its factory shortcut, so there is nothing to restore.
    static bool isAtFactoryShortcut(const MacroRowPresentation& row);
    static std::string detail(GlobeChordAction action);
    static std::string addRowHelp(bool isEnabled);

private:
    void apply(const Target& target, const MacroShortcut& shortcut);
    // Runs a store edit; true when it went through.
    bool edit(const std::function<void()>& change);

    Store store_;
    std::optional<MacroDraft> draft_;
    std::optional<std::string> issue_;
    std::optional<PendingTypingShortcut> pending_;
};

}  // namespace quenly
