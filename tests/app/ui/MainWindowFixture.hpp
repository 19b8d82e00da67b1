/*
 * Gathers every service the main window needs into one struct a test holds as a member, plus a
 * confirmation presenter that keeps the answer until the test gives it. Later initialisers use
 * earlier members, so the declaration order matters. The folder comes before the files under it,
 * the executor and pool before the notes store and sound library, the defaults before settings,
 * sounds and audio devices, and the dictation fake before the readiness model. content() and
 * ports() hand out references into the struct, so it must outlive anything built from them.
 */
#pragma once

// The main window's services, real over temporary folders where they are the application's
// own (history, ledger, notes, settings, devices over fake hardware), with a real coordinator
// over fakes behind the dictation control and an in-memory clipboard.

#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/HistoryStore.hpp"
#include "app/LoginItemController.hpp"
#include "app/MainWindowSelectionModel.hpp"
#include "app/SettingsStore.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SystemLoginItemService.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/UpdateController.hpp"
#include "app/UpdateHostBundle.hpp"
#include "app/WordUsageStore.hpp"
#include "app/ui/ConfirmationPresenter.hpp"
#include "app/ui/MainWindowPorts.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/pasteboard/InMemoryPasteboard.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/app/ShellFakes.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace quenly::testing {

// Records each confirmation and leaves the answer to the test.
class FakeConfirmations final : public ConfirmationPresenter {
public:
    // Keeps only the latest callback, so a second present before answer replaces the first, whose
    // reply is never called.
    void present(const Confirmation& confirmation, QWidget*, std::function<void(bool)> answer) override {
        asked.push_back(confirmation);
        pending = std::move(answer);
    }
    void answer(bool confirmed) {
        // Moves the callback out and clears pending before calling it, so a reply that presents a
        // new confirmation keeps its new callback; with nothing pending, answer does nothing.
        auto reply = std::move(pending);
        pending = nullptr;
        if (reply) reply(confirmed);
    }

    std::vector<Confirmation> asked;
    std::function<void(bool)> pending;
};

struct MainWindowServices {
    testsupport::TemporaryFolder folder;
    platform::runtime::ManualExecutor executor;
    // A single worker thread, shared by the daily note writer and the sound library.
    platform::runtime::ThreadPool pool{1};
    Log log;
    FakeDictationControl dictation{log};
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    HistoryStore history{folder / "history.json", 500};
    // The word usage store reads the time through this member, so a test can set now to control
    // which day it counts against.
    Date now = Date::now();
    WordUsageStore wordUsage{folder / "word-usage.json", folder / "token-usage.json", {}, [this] { return now; }};
    // Notes use an ISO 8601 calendar at a fixed zero offset, so day boundaries do not follow the
    // machine's time zone.
    DailyNotesStore notes{executor, folder / "daily-notes",
                          platform::foundation::Calendar::iso8601(platform::foundation::TimeZone::fixed(0)),
                          std::make_shared<DailyNoteWriter>(executor, pool)};
    FakeNotesDayEditor editor{log};
    SettingsStore settings{defaults};
    UpdateController updates{UpdateHostBundle::main(), executor};
    LoginItemController loginItem{std::make_shared<SystemLoginItemService>()};
    DictationReadinessModel readiness{dictation.coordinator()};
    SidebarVisibilityModel sidebar;
    MainWindowSelectionModel selection;
    std::shared_ptr<SoundPackLibrary> library =
        SoundPackLibrary::create(folder / "SoundPacks", {.main = executor, .workers = pool, .defaults = defaults});
    std::shared_ptr<AudioDeviceRouter> audioDevices =
        AudioDeviceRouter::create(defaults, std::make_shared<FakeAudioHardware>(), executor, false);
    // The player's engine queue is a separate ManualExecutor that the fixture keeps no handle to.
    std::shared_ptr<BackgroundSoundPlayer> player = BackgroundSoundPlayer::create(
        *audioDevices, *library, defaults, {.main = executor, .engineQueue = std::make_shared<platform::runtime::ManualExecutor>()});
    platform::pasteboard::InMemoryPasteboard pasteboard;
    FakeConfirmations confirmations;
    TessaroParakeetEngine speechEngine;

    // Every field refers to members of this struct; the sidebar toggle captures this.
    MainWindowContent content() {
        return MainWindowContent{
            .dictation = dictation,
            .history = history,
            .wordUsage = wordUsage,
            .notes = notes,
            .notesEditor = editor,
            .settings = settings,
            .sidebar = sidebar,
            .updates = updates,
            .loginItem = loginItem,
            .readiness = readiness,
            .selection = selection,
            .soundPlayer = *player,
            .soundLibrary = *library,
            .audioDevices = *audioDevices,
            .toggleSidebar = [this] { sidebar.toggle(); },
        };
    }
    // The pasteboard is in memory and confirmations go to the fake, so tests can inspect both.
    MainWindowPorts ports() { return MainWindowPorts{pasteboard, confirmations, speechEngine}; }
};

}  // namespace quenly::testing
