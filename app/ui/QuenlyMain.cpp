/*
 * Starts the application: main() blocks termination signals, opens the X display services, and
 * takes a single-instance lock in the application-support folder. If another copy already holds
 * that lock, main() asks it over a socket to reopen and then exits. The Application class owns
 * every long-lived object. run() builds the executor, worker pool, keyboard tap, system events, Qt
 * shell UI and delegate in that order. It wires quit, activation and reopen events to the delegate
 * through weak pointers and runs Qt's event loop. The delegate makes its services through the
 * factories from builders(). makeCoordinator() also keeps the insertion, speech and coordinator
 * objects, so that run() can stop them after the loop and the destructor can release them in
 * order.
 */
#include "app/ui/QuenlyMain.hpp"

#include "app/AppDelegate.hpp"
#include "app/ApplicationSupportStorage.hpp"
#include "app/AudioCaptureService.hpp"
#include "app/AudioDeviceRouter.hpp"
#include "app/BackgroundSoundPlayer.hpp"
#include "app/CoordinatorDictationControl.hpp"
#include "app/DailyNoteWriter.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/DictationCoordinator.hpp"
#include "app/DictationReadinessModel.hpp"
#include "app/DictationServiceAdapters.hpp"
#include "app/HistoryStore.hpp"
#include "app/LoginItemController.hpp"
#include "app/ModifierMacroMonitor.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/ParakeetService.hpp"
#include "app/PermissionService.hpp"
#include "app/SessionEscapeFallback.hpp"
#include "app/SettingsStore.hpp"
#include "app/SoundPackLibrary.hpp"
#include "app/SystemLoginItemService.hpp"
#include "app/SystemPermissionPlatform.hpp"
#include "app/TemporaryPasteboardTransfer.hpp"
#include "app/TessaroParakeetEngine.hpp"
#include "app/TextInsertionService.hpp"
#include "app/UpdateController.hpp"
#include "app/UpdateHostBundle.hpp"
#include "app/WordUsageStore.hpp"
#include "app/X11EscapeHotKey.hpp"
#include "app/ui/QtShellUi.hpp"
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/input/X11Connection.hpp"
#include "platform/input/X11KeyboardTap.hpp"
#include "platform/input/XTestPasteKeyInjector.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/pasteboard/X11Clipboard.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/QtMainExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"
#include "platform/system/InstanceLock.hpp"
#include "platform/system/LogindSystemEvents.hpp"
#include "platform/system/ReopenChannel.hpp"
#include "platform/system/TerminationSignals.hpp"
#include "platform/system/X11Workspace.hpp"

#include <QApplication>
#include <QSessionManager>

#include <filesystem>
#include <memory>
#include <system_error>

namespace quenly {

namespace {

using platform::log::StandardError;

// Both files live in the application-support folder. The lock decides which start runs, and the
// socket lets a later start reach the running one.
constexpr const char* lockFileName = "quenly.lock";
constexpr const char* socketFileName = "quenly.socket";

// Qt draws on X11 unless told to use another platform (the tests' offscreen one).
bool drawsOnX11() {
    // An unset or empty variable leaves Qt on its default X11 plugin. Any value with the "xcb"
    // prefix also counts as X11, while a name such as "offscreen" does not.
    const auto platform = platform::foundation::Environment::get("QT_QPA_PLATFORM");
    return !platform || platform->empty() || platform->starts_with("xcb");
}

void logError(const std::string& message) {
    platform::log::SystemLog::emit("org.quenly.app", "Application", platform::log::LogType::error, message);
}

// The X services dictation needs, opened before anything else so that a missing display
// ends the start plainly.
struct DisplayServices {
    std::shared_ptr<platform::pasteboard::X11Clipboard> clipboard;
    std::shared_ptr<platform::system::X11Workspace> workspace;
    std::shared_ptr<platform::input::XTestPasteKeyInjector> keys;

    // Returns nothing as soon as the X connection fails. The clipboard and the workspace can each
    // fail on their own, and either failure rejects the whole set. The key injector is made
    // without a check.
    static std::optional<DisplayServices> open() {
        if (!platform::input::X11Connection::open()) return std::nullopt;
        DisplayServices services{platform::pasteboard::X11Clipboard::open(), platform::system::X11Workspace::open(),
                                 std::make_shared<platform::input::XTestPasteKeyInjector>()};
        if (!services.clipboard || !services.workspace) return std::nullopt;
        return services;
    }
};

// Everything the running application is made of, in the order it is built and the reverse
// of the order it goes.
class Application {
public:
    // Members are initialised in declaration order: options, lock, display, then QApplication. So
    // the lock is held and the X services exist before Qt starts, and they are destroyed after it.
    // argc is taken by reference because QApplication keeps referring to it.
    Application(int& argc, char** argv, DisplayServices display, std::unique_ptr<platform::system::InstanceLock> lock,
                QuenlyMain::Options options)
        : options_(std::move(options)), lock_(std::move(lock)), display_(std::move(display)), qt_(argc, argv) {
        QApplication::setApplicationName(QStringLiteral("Vellora"));
        // A bundle without a short version leaves the application version empty rather than
        // failing.
        const auto version = UpdateHostBundle::main().info(UpdateHostBundle::shortVersionKey).value_or("");
        QApplication::setApplicationVersion(QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
        // Closing every window must not end the loop, because the application goes on without
        // windows. The loop ends only through the delegate's quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Each object here takes references to ones made before it: the tap and the UI hold the
    // executor, and the delegate holds the UI, the system events and the executor. The members are
    // declared in the same order, so destruction tears them down in reverse.
    int run() {
        executor_ = std::make_unique<platform::runtime::QtMainExecutor>();
        // Four workers are shared by the notes writer, the permission platform, the sound library
        // and the speech service.
        pool_ = std::make_unique<platform::runtime::ThreadPool>(4);
        keysTap_ = std::make_unique<platform::input::X11KeyboardTap>(
            *executor_, platform::input::X11KeyboardTap::Options{.syntheticDevices = options_.syntheticKeyDevices});
        systemEvents_ = std::make_unique<platform::system::LogindSystemEvents>();
        ui_ = std::make_unique<QtShellUi>(*executor_, display_.clipboard, speechEngine_);
        // AppDelegate::create receives factories, not services. Those factories reference this
        // Application's executor and pool, so they can run only while it lives.
        delegate_ = AppDelegate::create(builders(), *ui_, *systemEvents_, *executor_);
        connectApplicationEvents();
        // Posted rather than called, so that the launch work runs on the first turn of the loop
        // that exec() starts below. The weak pointer turns the call into nothing if the delegate
        // is already gone. The test hook runs right after, with the same delegate.
        executor_->post([delegate = std::weak_ptr(delegate_), launched = options_.launched] {
            const auto self = delegate.lock();
            if (!self) return;
            self->applicationDidFinishLaunching();
            if (launched) launched(*self);
        });
        QApplication::exec();
        // A model download in flight would hold the worker pool, and so the exit, for as long
        // as its transfer hangs.
        if (parakeet_) parakeet_->stop();
        // Any clipboard contents the insertion still has to put back are restored now, because the
        // loop that would run a delayed restore has ended. Only then is the clipboard handed off,
        // so its final contents can outlive the process.
        if (insertion_) insertion_->clipboard().restorePendingNow();
        display_.clipboard->handOffToClipboardManager();
        // The result is 0 however the loop ended; failures are reported only before the loop
        // starts.
        return 0;
    }

    // The reopen channel and the signal watcher go first, so no reopen request or signal reaches a
    // delegate that is being torn down. The delegate goes before the coordinator, speech service
    // and insertion service it was built over. The UI, systemEvents_, tap, pool, executor and Qt
    // then follow in reverse declaration order.
    ~Application() {
        // The delegate and its services go while the executor, the tap and Qt still exist.
        reopen_.reset();
        signals_.reset();
        delegate_.reset();
        coordinator_.reset();
        parakeet_.reset();
        insertion_.reset();
    }

private:
    // Every quit from outside goes to the same requestQuit with the system source: quits held back
    // by the shell UI, termination signals from the watcher, and the session manager's request to
    // save data. Each handler holds only a weak pointer, so it does nothing once the delegate is
    // gone. The signal number is ignored.
    void connectApplicationEvents() {
        const std::weak_ptr<AppDelegate> weak = delegate_;
        const auto systemQuit = [weak] {
            if (const auto delegate = weak.lock()) delegate->requestQuit(AppDelegate::QuitSource::system);
        };
        ui_->setForeignQuitHandler(systemQuit);
        signals_ = std::make_unique<platform::system::TerminationSignals>(*executor_, [systemQuit](int) { systemQuit(); });
        QObject::connect(&qt_, &QGuiApplication::commitDataRequest, [systemQuit](QSessionManager&) { systemQuit(); });
        // Only activation is forwarded; other state changes such as becoming inactive are dropped.
        QObject::connect(&qt_, &QGuiApplication::applicationStateChanged, [weak](Qt::ApplicationState state) {
            if (const auto delegate = weak.lock(); delegate && state == Qt::ApplicationActive) {
                delegate->applicationDidBecomeActive();
            }
        });
        // The reopen socket is optional. If it cannot be created, the application still runs and
        // only logs that a second start cannot reach it.
        try {
            reopen_ = std::make_unique<platform::system::ReopenChannel>(
                ApplicationSupportStorage::directoryURL() / socketFileName, *executor_, [weak] {
                    if (const auto delegate = weak.lock()) delegate->applicationShouldHandleReopen();
                });
        } catch (const std::system_error& error) {
            logError(std::string("A second start cannot reach this one: ") + error.what());
        }
    }

    AppDelegate::Builders builders() {
        const auto folder = ApplicationSupportStorage::directoryURL();
        auto& executor = *executor_;
        auto& pool = *pool_;
        // The readiness factory dereferences coordinator_, which only makeCoordinator sets. The
        // delegate must therefore call the coordinator factory before the readiness one. The
        // factories capture the executor and pool by reference and capture `this`.
        return AppDelegate::Builders{
            .history = [] { return std::make_shared<HistoryStore>(std::nullopt, 500); },
            .notes =
                [&executor, &pool] {
                    return std::make_shared<DailyNotesStore>(
                        executor, std::nullopt,
                        platform::foundation::Calendar::iso8601(platform::foundation::TimeZone::current()),
                        std::make_shared<DailyNoteWriter>(executor, pool));
                },
            .notesEditor = [&executor] { return NotesDayDraftEditor::create(executor); },
            .settings = [] { return std::make_shared<SettingsStore>(platform::foundation::UserDefaults::standard()); },
            .permissions =
                [&executor, &pool] {
                    return std::make_shared<PermissionService>(executor,
                                                               std::make_shared<SystemPermissionPlatform>(pool));
                },
            .audioDevices =
                [&executor] {
                    return AudioDeviceRouter::create(platform::foundation::UserDefaults::standard(),
                                                     std::make_shared<platform::audio::PulseAudioHardware>(), executor,
                                                     true);
                },
            .soundLibrary =
                [folder, &executor, &pool] {
                    return SoundPackLibrary::create(
                        folder / "SoundPacks",
                        {.main = executor, .workers = pool, .defaults = platform::foundation::UserDefaults::standard()});
                },
            .updates = [&executor] { return std::make_shared<UpdateController>(UpdateHostBundle::main(), executor); },
            .loginItem =
                [] { return std::make_shared<LoginItemController>(std::make_shared<SystemLoginItemService>()); },
            .wordUsage =
                [](const std::vector<TranscriptEntry>& backfill) {
                    return std::make_shared<WordUsageStore>(std::nullopt, std::nullopt, backfill);
                },
            .soundPlayer =
                [&executor](AudioDeviceRouter& devices, SoundPackLibrary& library) {
                    return BackgroundSoundPlayer::create(devices, library, platform::foundation::UserDefaults::standard(),
                                                         {.main = executor});
                },
            .coordinator = [this](const AppDelegate::CoordinatorServices& services) { return makeCoordinator(services); },
            .readiness = [this](DictationControl&) { return std::make_shared<DictationReadinessModel>(*coordinator_); },
        };
    }

    // Keeps insertion_, parakeet_ and coordinator_ as members rather than only handing them to the
    // coordinator. This lets run() stop the speech service and restore the clipboard after the
    // loop, and lets the destructor release them in a set order. Each service reaches the
    // coordinator wrapped in its adapter.
    std::shared_ptr<DictationControl> makeCoordinator(const AppDelegate::CoordinatorServices& services) {
        auto& executor = *executor_;
        // The trust check captures the shared permissions service and asks it at each call, so a
        // permission granted later is seen without rebuilding the insertion service.
        insertion_ = std::make_shared<TextInsertionService>(
            TextInsertionService::Ports{
                .workspace = display_.workspace,
                .keys = display_.keys,
                .isProcessTrusted = [permissions = services.permissions] { return permissions->isProcessTrusted(); },
            },
            TemporaryPasteboardTransfer::create(executor, display_.clipboard));
        // The macro monitor and the escape hot key both listen on the one keyboard tap built in
        // run().
        auto monitor = std::make_shared<ModifierMacroMonitor>(*services.settings, *keysTap_, executor, clock_);
        // An empty disk-space function from the options leaves the speech service on its file
        // system's free space.
        parakeet_ = std::make_shared<ParakeetService>(speechEngine_, executor, *pool_, std::nullopt,
                                                      options_.availableDiskSpace);
        coordinator_ = DictationCoordinator::create(
            DictationCoordinator::Services{
                .history = services.history,
                .notes = services.notes,
                .wordUsage = services.wordUsage,
                .settings = services.settings,
                .permissions = services.permissions,
                .audioDevices = std::make_shared<DeviceRouterAdapter>(services.audioDevices),
                .audioCapture = std::make_shared<CaptureServiceAdapter>(AudioCaptureService::create()),
                .parakeet = std::make_shared<ParakeetServiceAdapter>(parakeet_),
                .insertion = std::make_shared<InsertionServiceAdapter>(insertion_),
                .macroMonitor = std::make_shared<MacroMonitorAdapter>(monitor),
                .escapeFallback = SessionEscapeFallback::create(std::make_shared<X11EscapeHotKey>(*keysTap_)),
            },
            executor, clock_);
        // The control handed back pairs the coordinator with the macro monitor built above.
        return std::make_shared<CoordinatorDictationControl>(coordinator_, monitor);
    }

    // Declaration order is both construction order and reverse destruction order. The lock is
    // released after everything but the options, so a second start cannot take over while this one
    // is still shutting down.
    QuenlyMain::Options options_;
    std::unique_ptr<platform::system::InstanceLock> lock_;
    DisplayServices display_;
    QApplication qt_;
    platform::runtime::SystemClock clock_;
    // The bridge prepares models with it; the Settings page asks it which are downloaded.
    std::shared_ptr<TessaroParakeetEngine> speechEngine_ = std::make_shared<TessaroParakeetEngine>();
    std::unique_ptr<platform::runtime::QtMainExecutor> executor_;
    std::unique_ptr<platform::runtime::ThreadPool> pool_;
    std::unique_ptr<platform::input::X11KeyboardTap> keysTap_;
    std::unique_ptr<platform::system::LogindSystemEvents> systemEvents_;
    std::unique_ptr<QtShellUi> ui_;
    std::shared_ptr<TextInsertionService> insertion_;
    std::shared_ptr<ParakeetService> parakeet_;
    std::shared_ptr<DictationCoordinator> coordinator_;
    std::shared_ptr<AppDelegate> delegate_;
    std::unique_ptr<platform::system::TerminationSignals> signals_;
    std::unique_ptr<platform::system::ReopenChannel> reopen_;
};

}  // namespace

// On X11 a missing display exits with 1 before the lock is touched. An unusable data folder exits
// with 1. A lock held by another copy exits with 0, after asking that copy to reopen; the message
// is printed only when that request fails. Under a non-X11 platform the display stays empty, so
// such a start can still reach a running copy but otherwise ends at the check below.
int QuenlyMain::main(int argc, char** argv, Options options) {
    // Before any thread exists, so that every thread leaves these signals to the watcher.
    platform::system::TerminationSignals::blockInThisThread();

    std::optional<DisplayServices> display;
    if (drawsOnX11()) {
        display = DisplayServices::open();
        if (!display) {
            StandardError::writeLine("Vellora needs an X display, and none could be opened (is DISPLAY set?).");
            return 1;
        }
    }
    const auto folder = ApplicationSupportStorage::directoryURL();
    std::unique_ptr<platform::system::InstanceLock> lock;
    try {
        lock = platform::system::InstanceLock::acquire(folder / lockFileName);
    } catch (const std::system_error& error) {
        StandardError::writeLine("Vellora cannot keep its data in " + folder.string() + " (" + error.code().message() +
                                 ").");
        return 1;
    }
    if (!lock) {
        if (!platform::system::ReopenChannel::requestReopen(folder / socketFileName)) {
            StandardError::writeLine("Vellora is already running.");
        }
        return 0;
    }
    if (!display) {
        StandardError::writeLine("Vellora needs an X display to run.");
        return 1;
    }
    Application application(argc, argv, std::move(*display), std::move(lock), std::move(options));
    return application.run();
}

}  // namespace quenly
