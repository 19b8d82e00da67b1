/*
 * Each fake implements one shell interface with plain public fields that tests set beforehand or
 * read afterwards, and appends short lines to a Log held by reference, so the log must outlive
 * every fake. FakeShellUi acts as the factory: it hands ownership of each status item, panel and
 * main window to the caller and keeps a non-owning pointer to it. It also stores the callbacks it
 * is given so the test can invoke them. Coroutines in the dictation and notes fakes sleep through
 * platform::runtime, so their results arrive only after the awaited delay.
 */
#pragma once

// Recording fakes of what the application shell drives: the windows and tray, the dictation
// side, the notes editor and the system's events. Every call lands in one shared log.

#include "app/DictationControl.hpp"
#include "app/NotesDayEditor.hpp"
#include "app/ShellUi.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/system/SystemEvents.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenly::testing {

using Log = std::vector<std::string>;

class FakeStatusItem final : public StatusItem {
public:
    explicit FakeStatusItem(Log& log) : log_(log) {}
    // Logs on destruction, so tests can see when the shell drops the status item.
    ~FakeStatusItem() override { log_.push_back("status item removed"); }
    void show(const StatusItemPresentation& presentation) override {
        // Keeps every presentation in call order, not just the latest.
        shown.push_back(presentation);
        log_.push_back("status item: " + presentation.label);
    }
    std::vector<StatusItemPresentation> shown;

private:
    Log& log_;
};

class FakeStatusPanel final : public StatusPanel {
public:
    // The panel starts hidden; show and orderOut only flip the flag and log.
    FakeStatusPanel(Log& log, const MenuBarContent& content) : content(content), log_(log) {}
    bool isVisible() const override { return visible; }
    void show() override {
        visible = true;
        log_.push_back("panel shown");
    }
    void orderOut() override {
        visible = false;
        log_.push_back("panel ordered out");
    }
    void removeDismissalHandling() override { log_.push_back("panel dismissal removed"); }

    MenuBarContent content;
    bool visible = false;

private:
    Log& log_;
};

class FakeMainWindow final : public MainWindow {
public:
    FakeMainWindow(Log& log, const MainWindowContent& content) : content(content), log_(log) {}
    bool isVisible() const override { return visible; }
    void makeKeyAndOrderFront() override {
        visible = true;
        log_.push_back("main window to front");
    }
    // Records the flag without logging, so tests read closingMinimizes directly.
    void setClosingMinimizes(bool minimizes) override { closingMinimizes = minimizes; }
    void setSidebarButton(const std::string& symbol, const std::string& label) override {
        sidebarSymbol = symbol;
        sidebarLabel = label;
    }

    MainWindowContent content;
    bool visible = false;
    bool closingMinimizes = false;
    std::string sidebarSymbol;
    std::string sidebarLabel;

private:
    Log& log_;
};

// Carries no behavior; the factory's log line is the only trace of which overlay was made.
class FakeOverlay final : public OverlayController {};

class FakeShellUi final : public ShellUi {
public:
    explicit FakeShellUi(Log& log) : log_(log) {}

    bool showsInTaskbar() const override { return taskbar; }
    void setShowsInTaskbar(bool shows) override {
        taskbar = shows;
        log_.push_back(shows ? "taskbar shown" : "taskbar hidden");
    }
    void setAppearance(AppAppearance appearance) override {
        log_.push_back("appearance " + std::string(rawValue(appearance)));
    }
    // Always reports success and records each recipe in call order.
    bool setApplicationIcon(const AppIconRecipe& recipe) override {
        icons.push_back(recipe);
        log_.push_back("application icon");
        return true;
    }
    // A later install replaces the stored menu and both callbacks, which tests call to simulate
    // menu use.
    void installMainMenu(const MainMenu& installed, std::function<void(MenuAction)> performAction,
                         std::function<bool(MenuAction)> validateAction) override {
        menu = installed;
        perform = std::move(performAction);
        validate = std::move(validateAction);
        log_.push_back("main menu");
    }
    bool reducesMotion() const override { return reduceMotion; }
    // Runs the change right after logging, so no animation timing is involved.
    void animateSection(std::function<void()> change) override {
        log_.push_back("animated");
        change();
    }
    // Only one local handler is kept, so a new monitor replaces the old one. Ending any returned
    // subscription clears whichever handler is current and logs the removal.
    platform::runtime::Subscription addLocalEscapeMonitor(std::function<bool()> onEscape) override {
        localEscape = std::move(onEscape);
        log_.push_back("local escape monitor");
        return platform::runtime::Subscription([this] {
            localEscape = nullptr;
            log_.push_back("local escape monitor removed");
        });
    }
    platform::runtime::Subscription addGlobalEscapeMonitor(std::function<void()> onEscape) override {
        globalEscape = std::move(onEscape);
        log_.push_back("global escape monitor");
        return platform::runtime::Subscription([this] {
            globalEscape = nullptr;
            log_.push_back("global escape monitor removed");
        });
    }
    // Tests change trayAvailable to simulate the tray appearing or vanishing.
    platform::runtime::Published<bool>& trayAvailability() override { return trayAvailable; }
    std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) override {
        clickStatusItem = std::move(onClick);
        auto made = std::make_unique<FakeStatusItem>(log_);
        // Non-owning; valid only while the caller keeps the returned item.
        statusItem = made.get();
        log_.push_back("status item made");
        return made;
    }
    std::unique_ptr<StatusPanel> makeStatusPanel(StatusItem&, const MenuBarContent& content) override {
        auto made = std::make_unique<FakeStatusPanel>(log_, content);
        statusPanel = made.get();
        log_.push_back("status panel made");
        return made;
    }
    std::unique_ptr<MainWindow> makeMainWindow(const MainWindowContent& content) override {
        auto made = std::make_unique<FakeMainWindow>(log_, content);
        mainWindow = made.get();
        log_.push_back("main window made");
        return made;
    }
    std::unique_ptr<OverlayController> makeRecordingOverlay(DictationControl&) override {
        log_.push_back("pill overlay");
        return std::make_unique<FakeOverlay>();
    }
    std::unique_ptr<OverlayController> makeNotchOverlay(DictationControl&) override {
        log_.push_back("notch overlay");
        return std::make_unique<FakeOverlay>();
    }
    void exitEventLoop() override {
        ++exits;
        log_.push_back("event loop exited");
    }

    bool taskbar = true;
    bool reduceMotion = false;
    platform::runtime::Published<bool> trayAvailable{true};
    int exits = 0;
    MainMenu menu;
    std::function<void(MenuAction)> perform;
    std::function<bool(MenuAction)> validate;
    std::function<bool()> localEscape;
    std::function<void()> globalEscape;
    std::function<void()> clickStatusItem;
    FakeStatusItem* statusItem = nullptr;
    FakeStatusPanel* statusPanel = nullptr;
    FakeMainWindow* mainWindow = nullptr;
    std::vector<AppIconRecipe> icons;

private:
    Log& log_;
};

class FakeDictationControl final : public DictationControl {
public:
    explicit FakeDictationControl(Log& log) : log_(log) {}

    const DictationPhase& phase() const override { return phase_.value(); }
    platform::runtime::Subscription subscribePhase(std::function<void(const DictationPhase&)> observer,
                                                   platform::runtime::SubscribeOptions options) override {
        return phase_.subscribe(std::move(observer), options);
    }
    // Sets the phase through Published, which reaches phase subscribers.
    void setPhase(DictationPhase phase) { phase_.set(std::move(phase)); }

    void start() override { log_.push_back("dictation start"); }
    void refreshPermissionsAndEventTap() override { log_.push_back("dictation refresh"); }
    void inputSessionWillPause() override { log_.push_back("input pause"); }
    void inputSessionDidResume() override { log_.push_back("input resume"); }
    // Logs the request and reports consumesEscape as whether the escape was used.
    bool requestKeyboardCancellation() override {
        log_.push_back("keyboard cancel");
        return consumesEscape;
    }
    bool hasPendingDailyNoteCommit() const override { return pendingDailyNote; }
    // Logs, then polls every 0.1 seconds while holdSettlement is set. A sleep that returns false
    // ends the task with false and leaves pendingDailyNote as it was. Otherwise pendingDailyNote
    // becomes !settles and the result is settles, so settles false keeps the commit pending.
    platform::runtime::Task<bool> settlePendingDailyNoteCommit() override {
        log_.push_back("settle");
        while (holdSettlement) {
            const bool slept = co_await platform::runtime::sleepFor(0.1);
            if (!slept) co_return false;
        }
        pendingDailyNote = !settles;
        co_return settles;
    }
    void stop() override { log_.push_back("dictation stop"); }
    std::optional<platform::runtime::TaskHandle<>> runningPreparation() const override { return preparation; }
    // A real coordinator over fakes, made on first use.
    DictationCoordinator& coordinator() override {
        if (!harness) harness = std::make_unique<CoordinatorHarness>();
        return *harness->coordinator;
    }

    std::unique_ptr<CoordinatorHarness> harness;
    bool consumesEscape = false;
    bool pendingDailyNote = false;
    bool holdSettlement = false;
    bool settles = true;
    std::optional<platform::runtime::TaskHandle<>> preparation;

private:
    Log& log_;
    // Starts at preparing until a test calls setPhase.
    platform::runtime::Published<DictationPhase> phase_{DictationPhase::preparing()};
};

class FakeNotesDayEditor final : public NotesDayEditor {
public:
    explicit FakeNotesDayEditor(Log& log) : log_(log) {}

    std::optional<std::string> dayID() const override { return day; }
    std::optional<NotesSessionToken> token() const override { return session; }
    // Tests bump edits to simulate typing between flushes.
    std::int64_t generation() const override { return edits; }
    // Runs at most one queued change per call, in queue order, before the 0.05 second sleep, so
    // its effect is in place when the flush completes. The result is flushWrites, whatever the
    // change did.
    platform::runtime::Task<bool> flush(DailyNotesStore&) override {
        log_.push_back("flush");
        // What happens while the flush waits (an edit, another day, the session ending).
        if (!duringFlush.empty()) {
            auto change = std::move(duringFlush.front());
            duringFlush.pop_front();
            change(*this);
        }
        co_await platform::runtime::sleepFor(0.05);
        co_return flushWrites;
    }
    void end() override {
        // Ends the session but keeps day.
        session.reset();
        log_.push_back("editor ended");
    }

    std::optional<std::string> day;
    std::optional<NotesSessionToken> session;
    std::int64_t edits = 0;
    bool flushWrites = true;
    std::deque<std::function<void(FakeNotesDayEditor&)>> duringFlush;

private:
    Log& log_;
};

class FakeSystemEvents final : public platform::system::SystemEvents {
public:
    platform::runtime::Subscription observe(Handler handler) override {
        // Only the latest handler is kept, and a new observe replaces it; ending the subscription
        // stops delivery.
        handler_ = std::make_shared<Handler>(std::move(handler));
        return platform::runtime::Subscription([this] { handler_.reset(); });
    }
    bool isObserved() const { return handler_ != nullptr; }
    // Delivers synchronously and drops the event when nothing observes.
    void send(Event event) {
        if (handler_) (*handler_)(event);
    }

private:
    std::shared_ptr<Handler> handler_;
};

}  // namespace quenly::testing
