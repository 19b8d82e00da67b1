/*
 * Tests the macros settings model over a real settings store in a temporary folder. It covers
 * which recorded shortcuts need a typing confirmation, how a draft becomes a stored macro, and
 * when messages and confirmations appear and clear. It also covers how store failures map to
 * sentences, the macro limit and restoring factory shortcuts. The model writes only through a
 * Store of callables, so failingStore swaps each write for one that throws a chosen exception. The
 * tests rely on the factory defaults holding three macros, with copyLastTranscript on c plus
 * function and insert last transcription on globeV.
 */
#include "app/SettingsStore.hpp"
#include "app/ui/MacrosSectionModel.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using Target = MacrosSectionModel::Target;
using M = MacroModifiers;

namespace {

// Key codes named after the keys in the expected messages, so a shortcut built from one reads as
// "1" in the text.
constexpr std::uint16_t a = 0, c = 8, k = 40, one = 18, space = 49, returnKey = 36, deleteKey = 51, keypad5 = 87,
                        leftArrow = 123, f5 = 96, escape = 53;
// Shown in messages as Right Ctrl + V and already held by insert last transcription in the factory
// defaults.
const MacroShortcut globeV{9, M::function};

class MacrosSectionModelTest : public ::testing::Test {
protected:
    // A store whose next edit throws what the test chooses.
    MacrosSectionModel::Store failingStore(std::exception_ptr failure) {
        auto store = MacrosSectionModel::Store::of(settings);
        // Each write rethrows the same stored exception whatever its arguments, while reads still
        // reach the real settings.
        const auto fail = [failure](auto&&...) { std::rethrow_exception(failure); };
        store.setShortcut = fail;
        store.add = fail;
        store.remove = fail;
        store.restore = fail;
        store.setAction = fail;
        return store;
    }
    // Adds straight through settings, bypassing the model, and returns the new macro's id.
    std::string added(GlobeChordAction action, MacroShortcut shortcut) {
        return settings.addMacro(action, shortcut).id;
    }

    testsupport::TemporaryFolder folder;
    // Members are built in declaration order, so the folder exists before the store and the store
    // before the model.
    SettingsStore settings{std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json")};
    MacrosSectionModel model{MacrosSectionModel::Store::of(settings)};
};

}  // namespace

TEST_F(MacrosSectionModelTest, OnlyShortcutsThatTypeAskForConfirmation) {
    struct Case {
        const char* name;
        MacroShortcut shortcut;
        bool asks;
    };
    // A plain or shifted character key, Space, Return, Delete and a keypad digit ask; arrows, F5
    // and any shortcut holding Ctrl, Right Ctrl or Super do not.
    for (const Case& c : std::vector<Case>{
             {"A", {a, {}}, true},
             {"Shift + 1", {one, M::shift}, true},
             {"Space", {space, {}}, true},
             {"Return", {returnKey, {}}, true},
             {"Delete", {deleteKey, {}}, true},
             {"Keypad 5", {keypad5, {}}, true},
             {"Left Arrow", {leftArrow, {}}, false},
             {"F5", {f5, {}}, false},
             {"Ctrl + A", {a, M::control}, false},
             {"Right Ctrl + A", {a, M::function}, false},
             {"Shift + Super + A", {a, M::shift | M::command}, false},
         }) {
        EXPECT_EQ(MacrosSectionModel::asksTypingConfirmation(c.shortcut), c.asks) << c.name;
    }
}

TEST_F(MacrosSectionModelTest, AddingAMacroFromDraftToStored) {
    EXPECT_TRUE(model.beginDraft());
    EXPECT_EQ(model.draft(), MacroDraft{});
    // A shortcut held by another macro leaves the draft's shortcut empty and sets the in-use
    // message.
    model.handleRecorded(Target::draft(), globeV);
    EXPECT_EQ(model.issue(), "Right Ctrl + V already runs insert last transcription.");
    EXPECT_FALSE(model.draft()->shortcut);
    // Committing with no shortcut adds nothing, so the count stays at the three defaults.
    model.commit();  // nothing to add yet
    EXPECT_EQ(settings.macroBindings().items.size(), 3u);

    model.handleRecorded(Target::draft(), MacroShortcut{k, M::control | M::option});
    EXPECT_EQ(model.issue(), std::nullopt);
    model.setDraftAction(GlobeChordAction::toggleDictation);
    // Changing the draft's action keeps the shortcut already recorded into it.
    EXPECT_EQ(model.draft()->shortcut, (MacroShortcut{k, M::control | M::option}));
    model.commit();
    EXPECT_EQ(model.draft(), std::nullopt);
    // A committed macro is appended after the existing ones.
    EXPECT_EQ(settings.macroBindings().items.back().action, GlobeChordAction::toggleDictation);
}

TEST_F(MacrosSectionModelTest, ATypingShortcutWaitsForConfirmationAndFollowsTheDraftsCommand) {
    model.beginDraft();
    // Shift + A types a character, so it waits in a confirmation instead of filling the draft.
    model.handleRecorded(Target::draft(), MacroShortcut{a, M::shift});
    ASSERT_TRUE(model.shownConfirmation());
    EXPECT_FALSE(model.draft()->shortcut);
    model.setDraftAction(GlobeChordAction::startDailyNote);
    // The confirmation reads its action from the draft, so an action chosen after recording is the
    // one it shows.
    EXPECT_EQ(model.currentAction(model.shownConfirmation()->target), GlobeChordAction::startDailyNote);
    model.confirmTyping();
    EXPECT_EQ(model.draft()->shortcut, (MacroShortcut{a, M::shift}));
    EXPECT_EQ(settings.macroBindings().items.size(), 3u) << "the draft is only filled";

    // For an existing macro the confirmation stores at once.
    const std::string id = "factory.copyLastTranscript";
    model.handleRecorded(Target::binding(id), MacroShortcut{one, M::shift});
    ASSERT_TRUE(model.shownConfirmation());
    model.confirmTyping();
    // copyLastTranscript is first in the stored list, so front() reads the macro just confirmed.
    EXPECT_EQ(settings.macroBindings().items.front().shortcut, (MacroShortcut{one, M::shift}));

    // Held by another macro: the in-use message, not the confirmation.
    model.handleRecorded(Target::binding("factory.startDailyNote"), MacroShortcut{one, M::shift});
    EXPECT_FALSE(model.shownConfirmation());
    EXPECT_EQ(model.issue(), "Shift + 1 already runs copy last transcription.");

    // A cancelled confirmation leaves the macro as it was.
    model.handleRecorded(Target::binding(id), MacroShortcut{space, {}});
    model.cancelTyping();
    EXPECT_EQ(settings.macroBindings().items.front().shortcut, (MacroShortcut{one, M::shift}));
}

TEST_F(MacrosSectionModelTest, EntriesAndExitsOfEachSituation) {
    // Recording starts: confirmation and message go.
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{escape, {}});
    EXPECT_TRUE(model.issue());
    model.recordingStarted();
    EXPECT_FALSE(model.issue());
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{a, {}});
    EXPECT_TRUE(model.shownConfirmation());
    model.recordingStarted();
    EXPECT_FALSE(model.shownConfirmation());

    // The draft's Cancel drops its own confirmation but keeps another macro's.
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{a, {}});
    // Add macro drops the pending confirmation for the other macro.
    model.beginDraft();
    EXPECT_FALSE(model.shownConfirmation()) << "Add macro clears it";
    model.handleRecorded(Target::draft(), MacroShortcut{a, {}});
    model.cancelDraft();
    EXPECT_FALSE(model.shownConfirmation());
    EXPECT_FALSE(model.draft());
    model.beginDraft();
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{a, {}});
    // The confirmation belongs to a stored macro, not the draft, so cancelling the draft leaves it
    // shown.
    model.cancelDraft();
    EXPECT_TRUE(model.shownConfirmation());

    // The section going drops it.
    model.sectionRemoved();
    EXPECT_FALSE(model.shownConfirmation());

    // A capture for the draft after it closed changes nothing.
    model.handleRecorded(Target::draft(), MacroShortcut{k, M::control});
    EXPECT_FALSE(model.draft());
    EXPECT_FALSE(model.issue());
}

TEST_F(MacrosSectionModelTest, ReRecordingTheSameShortcutChangesNothingAndClearsTheMessage) {
    // Escape is refused with its message; recording the macro's own factory shortcut then clears
    // the message and writes nothing, so the settings still equal the factory defaults.
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{escape, {}});
    EXPECT_EQ(model.issue(), "Escape is kept for cancelling a recording, so a macro cannot use it.");
    model.handleRecorded(Target::binding("factory.copyLastTranscript"), MacroShortcut{c, M::function});
    EXPECT_EQ(model.issue(), std::nullopt);
    EXPECT_EQ(settings.macroBindings(), MacroBindings::factoryDefaults());
}

TEST_F(MacrosSectionModelTest, ACaptureForAMacroThatWentAndARemovedMacrosConfirmation) {
    const std::string id = added(GlobeChordAction::toggleDictation, MacroShortcut{k, M::control});
    model.handleRecorded(Target::binding(id), MacroShortcut{a, {}});
    EXPECT_TRUE(model.shownConfirmation());
    const auto row = MacroPresentation::rows(settings.macroBindings()).back();
    // Removing the macro drops its pending confirmation, and a later capture for its id reports
    // that it no longer exists.
    model.remove(row);
    EXPECT_FALSE(model.shownConfirmation()) << "its macro has gone";
    model.handleRecorded(Target::binding(id), MacroShortcut{k, M::option});
    EXPECT_EQ(model.issue(), "That macro no longer exists.");
}

// Each case runs four writes through a model whose store throws that failure: remove, re-record a
// binding, commit a draft and set an action. Every write must show the case's sentence, and a
// plain runtime_error gets the generic one.
TEST_F(MacrosSectionModelTest, EveryFailureShowsItsSentence) {
    struct Case {
        std::exception_ptr failure;
        std::string text;
    };
    const MacroShortcut shortcut{k, M::control};
    for (const Case& c : std::vector<Case>{
             {std::make_exception_ptr(MacroBindingIssue::shortcutInUse(globeV, GlobeChordAction::insertLastTranscript)),
              "Right Ctrl + V already runs insert last transcription."},
             {std::make_exception_ptr(MacroBindingIssue::escapeIsReserved()),
              "Escape is kept for cancelling a recording, so a macro cannot use it."},
             {std::make_exception_ptr(MacroBindingIssue::unsupportedKey()),
              "That key cannot be used in a macro. Try a letter, number, or function key."},
             {std::make_exception_ptr(MacroBindingIssue::maximumReached()),
              "Vellora holds up to 64 macros. Remove one to add another."},
             {std::make_exception_ptr(MacroBindingIssue::protectedFactoryBinding()),
              "Default macros can be changed or restored, but not removed or reassigned."},
             {std::make_exception_ptr(MacroBindingIssue::bindingNotFound()), "That macro no longer exists."},
             {std::make_exception_ptr(std::runtime_error("disk full")), "That change could not be applied."},
         }) {
        // A fresh model per case, so one case's message or draft cannot carry into the next.
        MacrosSectionModel failing(failingStore(c.failure));
        const auto row = MacroPresentation::rows(settings.macroBindings()).front();
        failing.remove(row);
        EXPECT_EQ(failing.issue(), c.text);
        // Clears the remove failure's message so the next assertion sees the recording's own.
        failing.recordingStarted();
        failing.handleRecorded(Target::binding(row.id), shortcut);
        EXPECT_EQ(failing.issue(), c.text);
        failing.beginDraft();
        failing.handleRecorded(Target::draft(), shortcut);
        failing.commit();
        EXPECT_EQ(failing.issue(), c.text);
        EXPECT_EQ(failing.draft()->shortcut, shortcut) << "a failed Add keeps the draft";
        failing.setAction(row, GlobeChordAction::toggleDictation);
        EXPECT_EQ(failing.issue(), c.text);
    }
    // Every write threw, so the real settings are untouched and still equal the factory defaults.
    EXPECT_EQ(settings.macroBindings(), MacroBindings::factoryDefaults());
}

TEST_F(MacrosSectionModelTest, AtSixtyFourMacrosNothingMoreCanBeAdded) {
    // Adds Control + Option shortcuts on rising key codes from 0, skipping codes
    // MacroPhysicalKey::lookup does not know, until the count reaches maximumCount.
    for (std::uint16_t key = 0; settings.macroBindings().items.size() < MacroBindings::maximumCount; ++key) {
        const MacroShortcut shortcut{key, M::control | M::option};
        if (!MacroPhysicalKey::lookup(key)) continue;
        added(GlobeChordAction::toggleDictation, shortcut);
    }
    EXPECT_FALSE(model.canAdd());
    // At the limit beginDraft refuses and leaves no draft.
    EXPECT_FALSE(model.beginDraft());
    EXPECT_EQ(model.draft(), std::nullopt);
    // addRowHelp takes whether adding is possible and returns the limit sentence when it is not.
    EXPECT_EQ(MacrosSectionModel::addRowHelp(false), "Vellora holds up to 64 macros. Remove one to add another.");
    EXPECT_EQ(MacrosSectionModel::addRowHelp(true), "Add another keyboard shortcut for one of Vellora's commands");
}

TEST_F(MacrosSectionModelTest, RestoringPutsTheFactoryShortcutBack) {
    auto rows = MacroPresentation::rows(settings.macroBindings());
    EXPECT_TRUE(MacrosSectionModel::isAtFactoryShortcut(rows[0]));
    model.handleRecorded(Target::binding(rows[0].id), MacroShortcut{c, M::control});
    // Rows are re-read after each write rather than reused, so each assertion checks the current
    // stored state.
    rows = MacroPresentation::rows(settings.macroBindings());
    EXPECT_FALSE(MacrosSectionModel::isAtFactoryShortcut(rows[0]));
    model.restore(rows[0]);
    EXPECT_TRUE(MacrosSectionModel::isAtFactoryShortcut(MacroPresentation::rows(settings.macroBindings())[0]));
    // A successful restore leaves no message.
    EXPECT_EQ(model.issue(), std::nullopt);
}
