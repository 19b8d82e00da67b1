/*
 * Checks how bindings become rows and texts for the macro settings. rows puts the factory bindings
 * first in factory order and keeps the stored order of the rest. Each row yields an accessibility
 * label and a restore label. typingWarning is checked for a bare letter and a Shift chord, and a
 * default MacroDraft is compared with copyLastTranscript and no shortcut.
 */
#include "app/MacroPresentation.hpp"

#include <gtest/gtest.h>

using namespace quenly;

namespace {

// Reduces rows to their ids so their order can be compared in one assertion.
std::vector<std::string> ids(const std::vector<MacroRowPresentation>& rows) {
    std::vector<std::string> result;
    for (const auto& row : rows) result.push_back(row.id);
    return result;
}

}  // namespace

TEST(MacroPresentationTest, FactoryRowsComeFirstInFactoryOrder) {
    const auto& factory = MacroBindings::factoryDefaults().items;
    // User and factory bindings are interleaved. The UUID-like id carries the copyLastTranscript
    // action yet stays a user row after the factory rows, so rows is not choosing factory rows by
    // action.
    MacroBindings bindings{{
        {"user.1", GlobeChordAction::toggleDictation, {40, MacroModifiers::command}},
        factory[2],
        {"9A1C2B3D-0000-4000-8000-000000000001", GlobeChordAction::copyLastTranscript, {7, MacroModifiers::function}},
        factory[0],
        {"user.2", GlobeChordAction::startDailyNote, {41, MacroModifiers::command}},
        factory[1],
    }};
    const auto rows = MacroPresentation::rows(bindings);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"factory.copyLastTranscript", "factory.insertLastTranscript",
                                                   "factory.startDailyNote", "user.1",
                                                   "9A1C2B3D-0000-4000-8000-000000000001", "user.2"}));
    EXPECT_EQ(rows[0], (MacroRowPresentation{"factory.copyLastTranscript", GlobeChordAction::copyLastTranscript,
                                             {8, MacroModifiers::function}, true}));
    EXPECT_FALSE(rows[4].isFactoryBinding);
    EXPECT_EQ(rows[4].action, GlobeChordAction::copyLastTranscript);
}

TEST(MacroPresentationTest, LabelsNameTheActionAndTheFactoryShortcut) {
    struct Row {
        GlobeChordAction action;
        MacroShortcut current;
        const char* accessibilityLabel;
        const char* restoreLabel;
    };
    // The restore label names the factory shortcut for the row's action, not its current one: key
    // 7 still restores to Right Ctrl + C. toggleDictation has no factory binding, so its label
    // names no shortcut.
    const Row rows[] = {
        {GlobeChordAction::copyLastTranscript, {7, MacroModifiers::function}, "Shortcut for Copy last transcription",
         "Restore Copy last transcription to Right Ctrl + C"},
        {GlobeChordAction::insertLastTranscript, {9, MacroModifiers::function}, "Shortcut for Insert last transcription",
         "Restore Insert last transcription to Right Ctrl + V"},
        {GlobeChordAction::startDailyNote, {45, MacroModifiers::function}, "Shortcut for Start a daily note",
         "Restore Start a daily note to Right Ctrl + N"},
        {GlobeChordAction::toggleDictation, {40, MacroModifiers::command}, "Shortcut for Start or stop dictation",
         "Restore Start or stop dictation"},
    };
    for (const auto& row : rows) {
        const MacroRowPresentation presentation{"id", row.action, row.current, false};
        EXPECT_EQ(presentation.shortcutAccessibilityLabel(), row.accessibilityLabel);
        EXPECT_EQ(presentation.restoreLabel(), row.restoreLabel);
    }
}

TEST(MacroPresentationTest, TypingWarningNamesTheKeysAndTheAction) {
    // Names the keys by displayName and the action by its title in lower case, for both a bare key
    // and Shift + 2.
    EXPECT_EQ(MacroPresentation::typingWarning({40, {}}, GlobeChordAction::toggleDictation),
              "K on its own is ordinary typing. Once saved, pressing it anywhere on your computer will start or stop "
              "dictation instead of typing.");
    EXPECT_EQ(MacroPresentation::typingWarning({19, MacroModifiers::shift}, GlobeChordAction::insertLastTranscript),
              "Shift + 2 on its own is ordinary typing. Once saved, pressing it anywhere on your computer will insert "
              "last transcription instead of typing.");
    EXPECT_EQ(MacroDraft{}, (MacroDraft{GlobeChordAction::copyLastTranscript, std::nullopt}));
}
