/*
 * Each faked asynchronous call goes through perform(), which counts the call in its CallScript.
 * When the script holds, the call parks on a fresh Gate that only the test's release() opens, and
 * any scripted error is rethrown afterwards. Every fake and store runs on one ManualExecutor, so
 * nothing moves until a test runs the executor or advances its clock. Daily-note writes are the
 * exception: they run on a two-thread pool and can be held through WriteGate. The harness logs
 * every published phase with the virtual uptime and the status message at that moment.
 */
#pragma once

// Fakes of the services the dictation coordinator drives, each recording its calls, and a
// harness that builds a coordinator over them with the real settings, history and ledger on
// temporary files, on virtual time.

#include "app/DailyNoteWriter.hpp"
#include "app/DictationCoordinator.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <fstream>
#include <thread>
#include <ostream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quenly::testing {

using platform::foundation::Uuid;
using platform::runtime::ManualExecutor;
using platform::runtime::Task;
using platform::runtime::TaskHandle;

// A wait that the test ends: calls awaiting it resume once release() is called.
class Gate {
public:
    // The sleeping task is spawned at construction, so the handle exists for awaiters before any
    // of them arrive.
    explicit Gate(platform::runtime::MainExecutor& executor) : handle_(platform::runtime::spawn(executor, hold())) {}
    const TaskHandle<>& handle() const { return handle_; }
    // Cancelling is the only way hold() ends short of its sleep, so under virtual time a gate
    // stays shut unless the test releases it.
    void release() const { handle_.cancel(); }

private:
    // A billion virtual seconds, far beyond any clock advance a test makes.
    static Task<> hold() { co_await platform::runtime::sleepFor(1e9); }
    TaskHandle<> handle_;
};

// How a faked asynchronous call ends: at once or when released, then with the error or not.
struct CallScript {
    bool holds = false;
    std::exception_ptr error;
    // Counted on entry, before any hold or error, so held and failing calls are counted too.
    int calls = 0;
    std::shared_ptr<Gate> gate;  // of the call held last

    // Only the newest gate opens. An earlier held call keeps its own gate alive through its local
    // copy and stays parked.
    void release() const {
        if (gate) gate->release();
    }
};

// The call is counted, optionally held until release, then fails with the scripted error or
// returns normally.
inline Task<> perform(platform::runtime::MainExecutor& executor, CallScript& script) {
    ++script.calls;
    if (script.holds) {
        // The local copy keeps this call's gate alive when a later held call replaces script.gate.
        const auto gate = script.gate = std::make_shared<Gate>(executor);
        co_await gate->handle();
    }
    // A held call that has an error fails only after it is released.
    if (script.error) std::rethrow_exception(script.error);
}

class FakeCapture final : public DictationCapture {
public:
    struct Start {
        Uuid session;
        std::uint32_t deviceID;
        std::optional<std::string> deviceUID;
    };

    // Recordings are real files in `folder`, so that their deletion shows.
    FakeCapture(platform::runtime::MainExecutor& executor, std::filesystem::path folder)
        : executor_(executor), folder_(std::move(folder)) {}

    CallScript starts;
    CallScript pauses;
    CallScript resumes;
    CallScript stops;
    // What stop() gives; the session's file when unset.
    std::optional<std::optional<std::filesystem::path>> stopAnswer;
    bool receivedAudio = true;
    LevelHandler levelHandler;
    std::vector<Start> startCalls;
    std::vector<Uuid> abandoned;
    std::vector<Uuid> claimed;

    // Each session maps to its own file name under the folder, so tests can check for one
    // recording's presence.
    std::filesystem::path fileFor(const Uuid& session) const { return folder_ / ("quenly-" + session.string() + ".caf"); }

    void setLevelHandler(LevelHandler handler) override { levelHandler = std::move(handler); }
    Task<std::filesystem::path> start(Session session, std::uint32_t inputDeviceID,
                                      std::optional<std::string> inputDeviceUID) override {
        // Recorded before perform(), so a start that is held or fails still shows its session and
        // device.
        startCalls.push_back({session, inputDeviceID, inputDeviceUID});
        co_await perform(executor_, starts);
        // The file is written only once the scripted start succeeds; a failing start leaves no
        // recording behind.
        std::ofstream(fileFor(session)) << "audio";
        co_return fileFor(session);
    }
    Task<> pause(Session) override { co_await perform(executor_, pauses); }
    Task<> resume(Session) override { co_await perform(executor_, resumes); }
    Task<std::optional<std::filesystem::path>> stop(Session session) override {
        co_await perform(executor_, stops);
        co_return stopAnswer ? *stopAnswer : std::optional(fileFor(session));
    }
    void claimFinishedFile(Session session) override { claimed.push_back(session); }
    void abandon(Session session) override { abandoned.push_back(session); }
    bool hasReceivedAudio() const override { return receivedAudio; }
    // The message the coordinator shows is the what() text of the scripted error.
    std::string userFacingStartError(std::exception_ptr error) const override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }

private:
    platform::runtime::MainExecutor& executor_;
    std::filesystem::path folder_;
};

class FakeInputDevices final : public DictationInputDevices {
public:
    std::optional<Device> device = Device{"usb-mic", "Studio Mic"};
    // Holds either the device ID the coordinator records with, or the routing failure it must
    // handle instead.
    std::variant<std::uint32_t, RoutingFailure> deviceID = std::uint32_t{7};
    int refreshes = 0;

    std::optional<Device> resolvedInput() const override { return device; }
    std::variant<std::uint32_t, RoutingFailure> resolvedInputDeviceID() override { return deviceID; }
    void refresh() override { ++refreshes; }
};

class FakeTriggerKeys final : public DictationTriggerKeys {
public:
    TriggerCallbacks installed;
    int tapRefreshes = 0;
    int stops = 0;

    // Returned by reference, so the coordinator fills in the callbacks and the harness later
    // invokes them as if a key had been pressed.
    TriggerCallbacks& callbacks() override { return installed; }

    void refreshEventTap() override { ++tapRefreshes; }
    void stop() override { ++stops; }
};

class FakeInsertion final : public DictationInsertion {
public:
    explicit FakeInsertion(platform::runtime::MainExecutor& executor) : executor_(executor) {}

    std::optional<InsertionTarget> target = InsertionTarget{4242};
    InsertionOutcome outcome = InsertionOutcome::pasted;
    CallScript inserts;
    bool copySucceeds = true;
    int targetCaptures = 0;
    // Each pair is the text and the target it was aimed at. It is appended before perform(), so
    // held or failing inserts are recorded too.
    std::vector<std::pair<std::string, std::optional<InsertionTarget>>> inserted;
    std::vector<std::string> copied;

    std::optional<InsertionTarget> captureTarget() override {
        ++targetCaptures;
        return target;
    }
    Task<InsertionOutcome> insert(std::string text, std::optional<InsertionTarget> into) override {
        inserted.emplace_back(text, into);
        co_await perform(executor_, inserts);
        co_return outcome;
    }
    bool copyToClipboard(std::string_view text) override {
        copied.emplace_back(text);
        return copySucceeds;
    }

private:
    platform::runtime::MainExecutor& executor_;
};

class FakeSpeechEngine final : public DictationSpeechEngine {
public:
    explicit FakeSpeechEngine(platform::runtime::MainExecutor& executor) : executor_(executor) {}

    // Reported from another thread at the start of each preparation.
    std::vector<ModelPreparationStage> stages;
    CallScript preparations;
    std::vector<SpeechModel> preparedModels;
    StageHandler lastHandler;

    double transcriptionLatency = 0;  // virtual seconds
    CallScript transcriptions;
    ParakeetTranscript transcript{"hello world", 2, TranscriptTokenCountSource::parakeet};
    std::vector<std::pair<std::filesystem::path, SpeechModel>> transcribed;

    Task<> prepare(SpeechModel model, StageHandler onProgress) override {
        preparedModels.push_back(model);
        lastHandler = onProgress;
        // The thread captures by reference and is joined at once, so the handler runs off the
        // executor's thread. Every stage has been reported before the scripted preparation is
        // counted or held.
        std::thread reporter([&] {
            for (const auto& stage : stages) onProgress(stage);
        });
        reporter.join();
        co_await perform(executor_, preparations);
    }
    Task<ParakeetTranscript> transcribe(std::filesystem::path fileURL, SpeechModel model) override {
        transcribed.emplace_back(fileURL, model);
        // Sleeps on the virtual clock, so a transcription with latency finishes only when the test
        // advances time past it.
        if (transcriptionLatency > 0) co_await platform::runtime::sleepFor(transcriptionLatency);
        co_await perform(executor_, transcriptions);
        co_return transcript;
    }
    void stop() override { ++stops; }
    int stops = 0;

private:
    platform::runtime::MainExecutor& executor_;
};

class FakePermissionPlatform final : public PermissionPlatform {
public:
    MicrophoneAuthorization status = MicrophoneAuthorization::authorized;
    bool trusted = true;
    int accessRequests = 0;
    int prompts = 0;
    std::function<void(bool)> answer;
    std::vector<std::string> openedAnchors;

    MicrophoneAuthorization microphoneAuthorization() override { return status; }
    // The callback is kept rather than called; a test answers the request later by invoking answer
    // with true or false.
    void requestMicrophoneAccess(std::function<void(bool)> granted) override {
        ++accessRequests;
        answer = std::move(granted);
    }
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override {
        ++prompts;
        return trusted;
    }
    void openSettings(std::string_view anchor) override { openedAnchors.emplace_back(anchor); }
};

class FakeRegistrar final : public EscapeHotKeyRegistering {
public:
    bool refuses = false;
    int registrations = 0;
    int unregistrations = 0;
    std::function<void()> action;

    // A refused registration is still counted but stores no action, so action stays empty.
    bool registerHotKey(std::function<void()> pressAction) override {
        ++registrations;
        if (refuses) return false;
        action = std::move(pressAction);
        return true;
    }
    void unregisterHotKey() override {
        ++unregistrations;
        action = nullptr;
    }
};

// Holds the daily-note writes on their worker while the test says so.
class WriteGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Notified after the lock is dropped, so woken writers do not block on the mutex straight
        // away.
        released_.notify_all();
    }
    void waitWhileHeld() {
        std::unique_lock lock(mutex_);
        // Blocks the pool worker, not the executor, so the coordinator keeps running while a note
        // write is held.
        released_.wait(lock, [&] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

struct TimedPhase {
    double at;
    DictationPhase phase;

    // Virtual times are sums of delays, so they match to within rounding.
    bool operator==(const TimedPhase& other) const {
        // For example, 0.1 + 0.2 and 0.3 differ only by rounding and compare equal.
        return std::abs(at - other.at) < 1e-9 && phase == other.phase;
    }
};

inline std::ostream& operator<<(std::ostream& out, const TimedPhase& entry) {
    // Indexed by the integer value of the phase's kind.
    static constexpr const char* names[] = {"preparing", "ready",     "recording", "transcribing", "inserted",
                                            "copied",    "noteSaved", "cancelled", "error"};
    out << entry.at << "s " << names[static_cast<int>(entry.phase.kind())];
    // The message is printed only when it is non-empty, which keeps failure output short.
    if (!entry.phase.message().empty()) out << " \"" << entry.phase.message() << "\"";
    return out;
}

// A coordinator over fakes and real stores. The microphone is authorised and the process
// trusted unless a test says otherwise; every phase it publishes is logged with its time.
struct CoordinatorHarness {
    // Declared first, so it is constructed before and destroyed after every member that holds a
    // reference to it.
    ManualExecutor executor;
    testsupport::TemporaryFolder folder;
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(defaults);
    platform::runtime::ThreadPool pool{2};
    std::shared_ptr<WriteGate> writeGate = std::make_shared<WriteGate>();
    std::shared_ptr<HistoryStore> history = std::make_shared<HistoryStore>(folder / "history" / "history.json", 500);
    // A Monday-first calendar in a fixed zero-offset zone, so note days fall the same way on any
    // host.
    std::shared_ptr<DailyNotesStore> notes = std::make_shared<DailyNotesStore>(
        executor, folder / "daily-notes",
        platform::foundation::Calendar(platform::foundation::Calendar::monday, platform::foundation::TimeZone::fixed(0)),
        std::make_shared<DailyNoteWriter>(executor, pool, [gate = writeGate](std::string_view bytes,
                                                                             const std::filesystem::path& file) {
            // The lambda owns a shared_ptr to the gate, so a write still blocked on a pool thread
            // does not outlive it.
            gate->waitWhileHeld();
            DailyNoteWriter::writeAtomically(bytes, file);
        }));
    std::shared_ptr<WordUsageStore> wordUsage = std::make_shared<WordUsageStore>(
        folder / "word-usage.json", folder / "token-usage.json", history->entries(), [this] { return now(); });
    std::shared_ptr<FakePermissionPlatform> permissionPlatform = std::make_shared<FakePermissionPlatform>();
    std::shared_ptr<PermissionService> permissions = std::make_shared<PermissionService>(executor, permissionPlatform);
    std::shared_ptr<FakeInputDevices> devices = std::make_shared<FakeInputDevices>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(executor, folder.path());
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>(executor);
    std::shared_ptr<FakeInsertion> insertion = std::make_shared<FakeInsertion>(executor);
    std::shared_ptr<FakeTriggerKeys> keys = std::make_shared<FakeTriggerKeys>();
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    std::shared_ptr<SessionEscapeFallback> fallback = SessionEscapeFallback::create(registrar);
    // Members are initialised in declaration order, so every store and fake passed here is already
    // built.
    std::shared_ptr<DictationCoordinator> coordinator = DictationCoordinator::create(
        {history, notes, wordUsage, settings, permissions, devices, capture, engine, insertion, keys, fallback}, executor,
        executor.clock());
    std::vector<TimedPhase> phases;
    // statusMessage as each phase was published.
    std::vector<std::optional<std::string>> statusAtPhase;
    // Declared after both logs, so they exist before the first phase can be published.
    platform::runtime::Subscription phaseLog = coordinator->subscribePhase([this](const DictationPhase& phase) {
        // time() is the executor's virtual uptime, so logged times equal the sums of the delays
        // the test advanced.
        phases.push_back({time(), phase});
        statusAtPhase.push_back(coordinator->statusMessage());
    });

    // A write still held would keep the pool from ending.
    ~CoordinatorHarness() { writeGate->release(); }

    double time() { return executor.clock().uptime(); }
    Date now() { return Date::fromUnixSeconds(executor.clock().wallTime()); }
    // Advances by the difference from the current uptime, so tests can name absolute virtual
    // times.
    void advanceTo(double at) { executor.advance(at - time()); }

    // A held trigger key goes down; true when a dictation started.
    bool holdTrigger() { return keys->installed.onPotentialDictationStart(); }
    void toggle() { keys->installed.onToggleDictation(); }
    std::optional<Uuid> startedSession() const {
        // Gives the most recent start, or nothing when capture was never started.
        return capture->startCalls.empty() ? std::nullopt : std::optional(capture->startCalls.back().session);
    }
    // Starts a toggle dictation whose capture is ready.
    void startRecording() {
        toggle();
        // Running queued work to idle lets the start complete, unless starts.holds parks it on a
        // gate.
        executor.runUntilIdle();
    }
};

}  // namespace quenly::testing
