/*
 * Runs one dictation at a time from trigger key to delivered text: a session starts capture and
 * reveals the recording overlay, a commit stops capture and hands the file to the speech engine,
 * and the transcript is pasted into the captured target or appended to the daily note. State lives
 * in optional IDs for the active session, the active transcription and the model preparation, plus
 * generation counters, and each delayed callback or coroutine checks them when it resumes so work
 * from an ended session does nothing. Coroutines mostly hold a weak pointer and lock it again
 * after each suspension. Published values such as phase, levels, elapsed time, permissions and
 * model stage are what observers read, and transient phases revert through a token-checked dwell.
 */
#include "app/DictationCoordinator.hpp"

#include "app/AudioDeadline.hpp"
#include "app/DictationTransients.hpp"
#include "app/WordCountPolicy.hpp"
#include "engine/Shared/Download/CancellationError.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

namespace quenly {

using platform::foundation::Date;
using platform::foundation::Uuid;
using platform::runtime::isCancelled;
using platform::runtime::MainExecutor;
using platform::runtime::sleepFor;
using platform::runtime::spawn;
using platform::runtime::Task;

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy the
// temporaries of an expression that holds a co_await twice.

namespace {

constexpr double revealDelay = 0.145;
// Deadlines in seconds for capture start, pause or resume, and stop, each passed to
// AudioDeadline::run.
constexpr double captureStartLimit = 2.5;
constexpr double pauseChangeLimit = 2.5;
constexpr double captureStopLimit = 3.0;
// How long after capture is ready the microphone must have delivered any audio before the session
// is cancelled as silent.
constexpr double silentMicrophoneCheck = 1.5;
// How long an armed cancellation confirmation stays armed before it is reset.
constexpr double cancelConfirmationTimeout = 1.5;
constexpr double elapsedTimerInterval = 0.1;
// Levels wait at most this long in the ring before the main thread takes them.
constexpr double levelDrainInterval = 0.02;
// Seconds handed to the microphone permission request.
constexpr double microphoneRequestTimeout = 4.0;
// Delay before accessibilityPromptSettled reads the trust state again after the prompt.
constexpr double accessibilityPromptSettle = 0.65;
// Anchors passed to openSystemSettings to pick the privacy pane that is opened.
constexpr std::string_view microphoneSettingsAnchor = "Privacy_Microphone";
constexpr std::string_view accessibilitySettingsAnchor = "Privacy_Accessibility";

// A level as the overlays draw it: never below the floor, never above full scale. NaN and
// infinities carry no level at all.
float displayedLevel(float level) {
    // Example: 0.4 stays 0.4, 1.7 becomes 1.0, and NaN or anything at or below minimumLevel
    // becomes minimumLevel.
    if (!std::isfinite(level) || level <= DictationCoordinator::minimumLevel) return DictationCoordinator::minimumLevel;
    return std::min(level, 1.0f);
}

// A failure's own sentence; none when it has no text.
std::optional<std::string> descriptionOf(std::exception_ptr failure) {
    // Rethrows only to inspect the type; a non-standard exception or an empty what() gives no
    // text, so callers fall back to their own message.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        if (*error.what() != '\0') return std::string(error.what());
    } catch (...) {
    }
    return std::nullopt;
}

bool isCancellation(std::exception_ptr failure) {
    // Only the engine's cancellation error type counts; any other failure returns false.
    try {
        std::rethrow_exception(failure);
    } catch (const tessaro::CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// ---- Creation and wiring ----

std::shared_ptr<DictationCoordinator> DictationCoordinator::create(Services services, MainExecutor& executor,
                                                                   const platform::runtime::Clock& clock) {
    // Owned by a shared_ptr before install runs, because install takes weak_from_this, which is
    // empty until a shared_ptr owns the object.
    std::shared_ptr<DictationCoordinator> coordinator(new DictationCoordinator(std::move(services), executor, clock));
    coordinator->install();
    return coordinator;
}

DictationCoordinator::DictationCoordinator(Services services, MainExecutor& executor,
                                           const platform::runtime::Clock& clock)
    : services_(std::move(services)), executor_(executor), clock_(clock) {}

// Detaches the level handler so the capture service no longer pushes levels once the coordinator
// is gone.
DictationCoordinator::~DictationCoordinator() { services_.audioCapture->setLevelHandler(nullptr); }

DictationCapture::LevelHandler DictationCoordinator::makeLevelHandler(std::shared_ptr<AudioLevelRing> levels) {
    // Captures only the ring, not the coordinator, so delivering a level never needs the
    // coordinator alive; the main thread drains the ring on a timer.
    return [levels = std::move(levels)](float level) { levels->push(level); };
}

void DictationCoordinator::install() {
    services_.audioCapture->setLevelHandler(makeLevelHandler(levels_));

    // Every callback holds a weak pointer, so the monitor and the fallback do not keep the
    // coordinator alive, and their callbacks do nothing after it is destroyed.
    const std::weak_ptr<DictationCoordinator> weak = weak_from_this();
    auto& keys = services_.macroMonitor->callbacks();
    // Returns whether a session began; a destroyed coordinator answers false.
    keys.onPotentialDictationStart = [weak] {
        const auto self = weak.lock();
        return self && self->beginPotentialDictation(false, DictationDestination::insertion);
    };
    keys.onPotentialDictationCancel = [weak] {
        if (const auto self = weak.lock()) self->cancelPotentialDictation();
    };
    keys.onDictationCommit = [weak] {
        if (const auto self = weak.lock()) self->finishFromInterface();
    };
    keys.onToggleDictation = [weak] {
        if (const auto self = weak.lock()) self->toggleDictationFromMacro();
    };
    keys.onPasteLast = [weak] {
        if (const auto self = weak.lock()) self->pasteLastTranscript();
    };
    keys.onCopyLast = [weak] {
        if (const auto self = weak.lock()) self->copyLastTranscript();
    };
    keys.onStartDailyNote = [weak] {
        if (const auto self = weak.lock()) self->beginDailyNoteFromMacro();
    };
    // Reports whether the Escape press was consumed; the fallback handler below drops that result.
    keys.onEscape = [weak] {
        const auto self = weak.lock();
        return self && self->requestCancellation(CancellationConfirmationSource::keyboard());
    };
    services_.escapeFallback->onEscape = [weak] {
        if (const auto self = weak.lock()) self->requestCancellation(CancellationConfirmationSource::keyboard());
    };

    // Delivered before the setting holds the new value, so the handler passes the value on.
    shortcutCaptureObservation_ = services_.settings->isCapturingMacroShortcut().subscribe(
        [weak](const bool& capturing) {
            if (const auto self = weak.lock()) self->syncEscapeFallback(capturing);
        },
        {.sendCurrentValue = false, .removeDuplicates = true});
}

// ---- Starting ----

bool DictationCoordinator::beginPotentialDictation(bool revealImmediately, DictationDestination destination) {
    thread_.check();
    // Only one session or transcription at a time: a press while either is active is refused.
    if (activeSessionID_ || activeTranscriptionID_) return false;
    // A failed model blocks new sessions and shows its failure instead of starting capture.
    if (modelPreparation().kind() == ModelPreparationStage::Kind::failed) {
        showModelFailure();
        return false;
    }
    // Permissions and the event tap are read again on every start, so a permission granted in the
    // meantime is seen.
    refreshPermissionState();
    services_.macroMonitor->refreshEventTap();
    // Without microphone access the press only leads to the request or the refusal path and begins
    // no session.
    if (!microphoneIsAuthorized()) {
        requestMicrophone();
        return false;
    }

    const auto device = services_.audioDevices->resolvedInput();
    const auto deviceID = services_.audioDevices->resolvedInputDeviceID();
    // A routing failure is shown with the capture-start dwell; otherwise deviceID holds a
    // uint32_t, which the std::get below relies on.
    if (const auto* failure = std::get_if<DictationInputDevices::RoutingFailure>(&deviceID)) {
        showFailure(failure->description, DictationTransients::captureStartFailedDwell);
        return false;
    }

    const Uuid sessionID = Uuid::random();
    const Date startedAt = now();
    // Daily-note sessions capture no insertion target, since their text is appended to the note
    // rather than inserted.
    activeDestination_ = destination;
    isDailyNoteMode_.set(destination == DictationDestination::dailyNote);
    activeInsertionTarget_ =
        destination == DictationDestination::dailyNote ? std::nullopt : services_.insertion->captureTarget();
    resetCancellationConfirmation();
    // The session ID is set before publishModelSwitchAvailability so the model switch is published
    // as unavailable.
    activeSessionID_ = sessionID;
    publishModelSwitchAvailability();
    // Capture counts as ready only once startCapture's start completes; a commit before then
    // abandons the session.
    activeCaptureReady_ = false;
    activeRecordingStartedAt_ = startedAt;
    recordingDuration_ = RecordingDurationAccumulator(startedAt);
    isRecordingPaused_.set(false);
    statusMessage_.set(std::nullopt);
    startElapsedTimer();
    // Activates the Escape fallback now that the coordinator is busy, unless a shortcut is being
    // captured.
    syncEscapeFallback(std::nullopt);
    // The incremented generation starts a fresh drain loop and makes any earlier loop still
    // scheduled stop at its next check.
    scheduleLevelDrain(++levelDrainGeneration_);

    // A reveal left from an earlier session is cancelled before the new one is spawned.
    if (overlayRevealTask_) overlayRevealTask_->cancel();
    // The reveal and the capture start run side by side; both carry the session ID and act only if
    // it is still the active one when they resume.
    overlayRevealTask_ = spawn(executor_, reveal(weak_from_this(), sessionID, revealImmediately));
    spawn(executor_, startCapture(weak_from_this(), services_.audioCapture, executor_, sessionID,
                                  std::get<std::uint32_t>(deviceID),
                                  device ? std::optional(device->uid) : std::nullopt));
    return true;
}

Task<> DictationCoordinator::reveal(std::weak_ptr<DictationCoordinator> weakSelf, Uuid sessionID, bool immediately) {
    // Immediate reveals, used by the toggle and the daily note, skip the delay but still honour a
    // cancel that arrived before the task first ran.
    if (!immediately) {
        if (!co_await sleepFor(revealDelay)) co_return;
    } else if (co_await isCancelled()) {
        co_return;
    }
    const auto self = weakSelf.lock();
    // The phase changes only while the same session is active, so a late reveal cannot overwrite a
    // later session's phase.
    if (self && self->activeSessionID_ == sessionID) self->phase_.set(DictationPhase::recording());
}

Task<> DictationCoordinator::startCapture(std::weak_ptr<DictationCoordinator> weakSelf,
                                          std::shared_ptr<DictationCapture> capture, MainExecutor& executor,
                                          Uuid sessionID, std::uint32_t deviceID, std::optional<std::string> deviceUID) {
    std::optional<std::filesystem::path> file;
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        // The start is bounded by captureStartLimit; exceeding it is caught apart from other
        // errors so the not-responding message is shown instead of the start error.
        auto start = AudioDeadline::run(executor, captureStartLimit, capture->start(sessionID, deviceID, deviceUID));
        file = co_await std::move(start);
    } catch (const AudioDeadline::Exceeded&) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (file) {
        const auto self = weakSelf.lock();
        // A start that completes after its session was cancelled or replaced is abandoned so its
        // recording does not linger.
        if (self && self->activeSessionID_ == sessionID) {
            self->captureStarted();
        } else {
            capture->abandon(sessionID);
        }
        co_return;
    }
    // A start that finishes after this has found its session abandoned.
    capture->abandon(sessionID);
    const auto self = weakSelf.lock();
    if (!self) co_return;
    // Devices are refreshed after any failed start, even for a session no longer active, so the
    // next start sees the current device list.
    self->services_.audioDevices->refresh();
    if (self->activeSessionID_ != sessionID) co_return;
    // Example: a timeout shows the fixed not-responding text, while a thrown error goes through
    // userFacingStartError with the captured exception.
    self->captureFailed(timedOut ? std::string(DictationTransients::audioNotResponding.message)
                                 : capture->userFacingStartError(failure));
}

void DictationCoordinator::captureStarted() {
    activeCaptureReady_ = true;
    // Dereferences activeSessionID_, so this is called only after startCapture saw the session
    // still active.
    watchForSilentMicrophone(*activeSessionID_);
}

void DictationCoordinator::captureFailed(const std::string& text) {
    // The reveal is cancelled first so it cannot show recording after the failure.
    if (overlayRevealTask_) overlayRevealTask_->cancel();
    clearActiveSession(false);
    showFailure(text, DictationTransients::captureStartFailedDwell);
}

void DictationCoordinator::watchForSilentMicrophone(Uuid sessionID) {
    // Runs once, silentMicrophoneCheck seconds after capture is ready; a paused or replaced
    // session is left alone.
    after(silentMicrophoneCheck, [sessionID](DictationCoordinator& self) {
        if (self.activeSessionID_ != sessionID || self.isRecordingPaused()) return;
        if (self.services_.audioCapture->hasReceivedAudio()) return;
        const auto device = self.services_.audioDevices->resolvedInput();
        const std::string name = device ? device->name : "the microphone";
        // The session is cancelled before the failure is shown, so when the failure's dwell ends
        // endTransient finds no session and returns to idle.
        self.cancelPotentialDictation();
        self.showFailure("No sound from " + name + ". Check Settings, Audio.", DictationTransients::silentMicrophoneDwell);
    });
}

void DictationCoordinator::cancelPotentialDictation() {
    thread_.check();
    // Nothing to do without a session; an active transcription is not touched here.
    if (!activeSessionID_) return;
    if (overlayRevealTask_) overlayRevealTask_->cancel();
    services_.audioCapture->abandon(*activeSessionID_);
    clearActiveSession(false);
}

void DictationCoordinator::finishFromInterface() {
    thread_.check();
    // recordingDuration_ exists only from beginPotentialDictation until clearActiveSession, so a
    // commit without a session does nothing.
    if (!recordingDuration_) return;
    commitDictation(recordingDuration_->elapsed(now()));
}

void DictationCoordinator::toggleDictationFromMacro() {
    // When idle the toggle starts a session with an immediate reveal; with a session active the
    // same key commits it.
    if (!activeSessionID_) {
        beginPotentialDictation(true, DictationDestination::insertion);
    } else {
        finishFromInterface();
    }
}

void DictationCoordinator::beginDailyNoteFromMacro() {
    if (activeSessionID_ || activeTranscriptionID_) return;
    // A daily-note entry that could be saved nowhere must be settled first, so a new note
    // dictation is refused while it waits.
    if (pendingDailyNoteRecovery_) {
        showFailure(std::string(DictationTransients::dailyNotePending.message), DictationTransients::dailyNotePending.dwell);
        return;
    }
    beginPotentialDictation(true, DictationDestination::dailyNote);
}

void DictationCoordinator::syncEscapeFallback(std::optional<bool> isCapturingShortcut) {
    // Busy covers both recording and transcribing; the fallback is active only while busy and no
    // shortcut is being captured.
    const bool busy = activeSessionID_ || activeTranscriptionID_;
    // A nullopt argument reads the setting's current value; the subscription passes the incoming
    // value instead.
    const bool capturing = isCapturingShortcut.value_or(services_.settings->isCapturingMacroShortcut().value());
    services_.escapeFallback->setActive(busy && !capturing);
    // Going idle also drops any armed cancellation confirmation.
    if (!busy) resetCancellationConfirmation();
}

bool DictationCoordinator::requestCancellation(CancellationConfirmationSource source) {
    thread_.check();
    // While a shortcut is being captured, keyboard requests are not consumed.
    if (source.isKeyboard() && services_.settings->isCapturingMacroShortcut().value()) return false;
    const double time = clock_.uptime();
    // With nothing to cancel the request is not consumed and any armed confirmation is cleared.
    if (!hasCancellableWork()) {
        resetCancellationConfirmation();
        return false;
    }
    // The gate decides from the source and the uptime: arm shows the confirmation, ignore still
    // reports the press consumed, and only confirm cancels.
    switch (cancellationConfirmationGate_.registerRequest(source, time)) {
        case CancellationConfirmationGate::Decision::arm:
            armCancellationConfirmation(source);
            return true;
        case CancellationConfirmationGate::Decision::ignore:
            return true;
        case CancellationConfirmationGate::Decision::confirm:
            return cancelActiveDictation();
    }
    // Reached only for a decision outside the three listed.
    return false;
}

void DictationCoordinator::armCancellationConfirmation(CancellationConfirmationSource source) {
    cancellationConfirmation_.set(source);
    // The generation ties the timeout to this arming: a reset or a newer arming in between bumps
    // it, so the earlier timeout does nothing.
    const std::uint64_t generation = ++cancellationConfirmationGeneration_;
    after(cancelConfirmationTimeout, [generation](DictationCoordinator& self) {
        if (self.cancellationConfirmationGeneration_ == generation) self.resetCancellationConfirmation();
    });
}

void DictationCoordinator::resetCancellationConfirmation() {
    ++cancellationConfirmationGeneration_;
    // Resetting the gate makes the next request start again from arming.
    cancellationConfirmationGate_ = {};
    // Only sets nil when a confirmation is shown.
    if (cancellationConfirmation()) cancellationConfirmation_.set(std::nullopt);
}

// ---- Committing ----

void DictationCoordinator::commitDictation(double audioDuration) {
    if (!activeSessionID_) return;
    // The reveal is cancelled on every path so the recording phase cannot appear after the commit.
    if (overlayRevealTask_) overlayRevealTask_->cancel();
    const Uuid sessionID = *activeSessionID_;
    if (!activeCaptureReady_) {
        // Nothing was recorded yet.
        services_.audioCapture->abandon(sessionID);
        clearActiveSession(false);
        return;
    }
    // Everything the asynchronous commit needs is copied here because clearActiveSession below
    // wipes the session fields; a missing start time falls back to now.
    const CommitSnapshot snapshot{sessionID,
                                  Uuid::random(),
                                  activeDestination_.value_or(DictationDestination::insertion),
                                  activeRecordingStartedAt_.value_or(now()),
                                  audioDuration,
                                  activeInsertionTarget_};
    // Checked before capture is stopped: a failed model discards the recording and reports the
    // model failure.
    if (modelPreparation().kind() == ModelPreparationStage::Kind::failed) {
        services_.audioCapture->abandon(sessionID);
        clearActiveSession(false);
        showModelFailure();
        return;
    }
    // The transcription ID is set before the session is cleared, so syncEscapeFallback inside
    // clearActiveSession still sees busy work and keeps the Escape fallback active; keepPhase
    // holds the transcribing phase.
    phase_.set(DictationPhase::transcribing());
    activeTranscriptionID_ = snapshot.transcriptionID;
    publishModelSwitchAvailability();
    activeTranscriptionDestination_ = snapshot.destination;
    clearActiveSession(true);
    transcriptionTask_ = spawn(executor_, commit(weak_from_this(), services_, executor_, clock_, snapshot));
    // Only daily-note commits are tracked, so settlePendingDailyNoteCommit can await the task.
    if (snapshot.destination == DictationDestination::dailyNote) {
        runningDailyNoteCommit_ = RunningCommit{snapshot.transcriptionID, *transcriptionTask_};
    }
}

Task<> DictationCoordinator::commit(std::weak_ptr<DictationCoordinator> weakSelf, Services services,
                                    MainExecutor& executor, const platform::runtime::Clock& clock,
                                    CommitSnapshot snapshot) {
    // Counts on through a suspend, like the user's wait.
    const double startedInstant = clock.continuous();
    std::optional<std::filesystem::path> file;
    try {
        // Stop is bounded by captureStopLimit; any failure, not only the deadline, leaves file
        // empty.
        auto stop = AudioDeadline::run(executor, captureStopLimit, services.audioCapture->stop(snapshot.sessionID));
        file = co_await std::move(stop);
    } catch (...) {
        // Past the deadline: no file.
    }
    if (!file) {
        // Without a file the session is abandoned and, if this is still the current transcription,
        // the coordinator leaves transcribing and reports an unfinished recording.
        services.audioCapture->abandon(snapshot.sessionID);
        if (const auto self = weakSelf.lock(); self && self->isCurrentTranscription(snapshot.transcriptionID)) {
            // finishTranscription runs before showFailure so the error dwell, when it ends, finds
            // no transcription and returns to idle.
            self->finishTranscription();
            self->showFailure(std::string(DictationTransients::recordingNotFinished.message),
                              DictationTransients::recordingNotFinished.dwell);
        }
    } else {
        // The file is the coordinator's alone now, and goes on every way out.
        services.audioCapture->claimFinishedFile(snapshot.sessionID);
        std::exception_ptr failure;
        try {
            auto delivery = transcribeAndDeliver(weakSelf, services, clock, snapshot, *file, startedInstant);
            co_await std::move(delivery);
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancellation is read after delivery so a cancelled commit does not report the failure
        // its own cancellation caused.
        const bool cancelled = co_await isCancelled();
        std::error_code ignored;
        // The audio file is removed whether delivery succeeded, failed or was cancelled; removal
        // errors are ignored.
        std::filesystem::remove(*file, ignored);
        // Only the current transcription finishes here; cancelActiveDictation and stop clear the
        // ID of one they cancel, so its checks fail.
        if (const auto self = weakSelf.lock(); self && self->isCurrentTranscription(snapshot.transcriptionID)) {
            if (failure && !cancelled) {
                // A failure without text falls back to the model-unavailable message.
                self->showFailure(descriptionOf(failure).value_or(std::string(DictationTransients::modelUnavailable.message)),
                                  DictationTransients::transcriptionFailedDwell);
            }
            self->finishTranscription();
        }
    }
    // Cleared on every path, matched by transcription ID so the record of a newer daily-note
    // commit is kept.
    if (const auto self = weakSelf.lock();
        self && self->runningDailyNoteCommit_ && self->runningDailyNoteCommit_->transcriptionID == snapshot.transcriptionID) {
        self->runningDailyNoteCommit_.reset();
    }
}

Task<> DictationCoordinator::transcribeAndDeliver(std::weak_ptr<DictationCoordinator> weakSelf, Services services,
                                                  const platform::runtime::Clock& clock, CommitSnapshot snapshot,
                                                  std::filesystem::path file, double startedInstant) {
    // Cancellation is checked before the engine is called and again after it returns.
    if (co_await isCancelled()) co_return;
    // Read now: a model chosen while the recording stopped is the one used.
    const SpeechModel model = services.settings->speechModel();
    auto transcription = services.parakeet->transcribe(file, model);
    const ParakeetTranscript transcript = co_await std::move(transcription);
    if (co_await isCancelled()) co_return;
    auto self = weakSelf.lock();
    if (!self || !self->isCurrentTranscription(snapshot.transcriptionID)) co_return;
    // An empty transcript is reported as no speech and is neither delivered nor recorded; commit
    // then finishes the transcription.
    if (transcript.text.empty()) {
        self->showFailure(std::string(DictationTransients::noSpeech.message), DictationTransients::noSpeech.dwell);
        co_return;
    }

    TranscriptEntry entry;
    entry.id = Uuid::random();
    // Daily-note entries are dated by when recording started, inserted entries by when the text
    // came back.
    entry.createdAt = snapshot.destination == DictationDestination::dailyNote ? snapshot.startedAt : self->now();
    entry.text = transcript.text;
    entry.audioDuration = snapshot.audioDuration;
    // Example: if 2.4 seconds of continuous clock pass between the start of commit and this line,
    // 2.4 is recorded, the stop included.
    entry.transcriptionDuration = clock.continuous() - startedInstant;
    entry.wordCount = TranscriptWordCount::count(entry.text);
    // Negative token counts from the engine are clamped to zero.
    entry.tokenCount = std::max<std::int64_t>(0, transcript.tokenCount);
    entry.tokenCountSource = transcript.tokenCountSource;
    // The strong reference is dropped before the next await so a pending insertion or note append
    // does not keep the coordinator alive.
    self.reset();

    if (snapshot.destination == DictationDestination::dailyNote) {
        auto delivery = deliverToDailyNote(weakSelf, services, entry, snapshot.transcriptionID);
        co_await std::move(delivery);
        co_return;
    }
    // Inserts into the target captured when the session began.
    auto insertion = services.insertion->insert(entry.text, snapshot.target);
    const InsertionOutcome outcome = co_await std::move(insertion);
    if (co_await isCancelled()) co_return;
    self = weakSelf.lock();
    // The text may have been pasted, but a cancelled dictation is neither recorded nor shown.
    if (!self || !self->isCurrentTranscription(snapshot.transcriptionID) || outcome == InsertionOutcome::cancelled) {
        co_return;
    }
    // Recorded for pasted and failed outcomes alike, so the text reaches history even when pasting
    // failed.
    recordCompletedTranscript(services, entry);
    self->statusMessage_.set(std::nullopt);
    if (outcome == InsertionOutcome::pasted) {
        self->showTransient(DictationPhase::inserted(), DictationTransients::insertedDwell);
        co_return;
    }
    // On a failed paste, permissions and the event tap are read again so the message reflects
    // whether accessibility is now granted.
    self->refreshPermissionState();
    services.macroMonitor->refreshEventTap();
    const auto& failure = self->accessibilityIsAuthorized() ? DictationTransients::commitPasteFailed
                                                            : DictationTransients::commitPasteNeedsAccessibility;
    self->showFailure(std::string(failure.message), failure.dwell);
}

Task<> DictationCoordinator::deliverToDailyNote(std::weak_ptr<DictationCoordinator> weakSelf, Services services,
                                                TranscriptEntry entry, Uuid transcriptionID) {
    {
        // The inner scope releases the strong reference before the append is awaited.
        const auto self = weakSelf.lock();
        if (!self || !self->isCurrentTranscription(transcriptionID)) co_return;
    }
    // appendToDailyNote turns any thrown error into false.
    auto append = appendToDailyNote(services, entry);
    const bool appended = co_await std::move(append);
    if (appended) {
        // Recorded whatever happens next: the note holds it.
        recordCompletedTranscript(services, entry);
        const bool cancelled = co_await isCancelled();
        if (const auto self = weakSelf.lock(); self && !cancelled && self->isCurrentTranscription(transcriptionID)) {
            self->statusMessage_.set(std::nullopt);
            self->showTransient(DictationPhase::noteSaved(), DictationTransients::noteSavedDwell);
        }
        co_return;
    }
    // Reported even after a cancel: the user must learn where the words went.
    const bool durable = recordCompletedTranscriptDurably(services, entry);
    const auto self = weakSelf.lock();
    if (!self) co_return;
    // Without durable history the entry is kept as pendingDailyNoteRecovery_ for
    // settlePendingDailyNoteCommit, and new daily-note dictations are refused meanwhile.
    if (!durable) self->pendingDailyNoteRecovery_ = entry;
    const auto& failure = durable ? DictationTransients::noteSavedInHistoryOnly : DictationTransients::noteNotSaved;
    self->showFailure(std::string(failure.message), failure.dwell);
}

// The note service's error is swallowed; the caller chooses between durable history and recovery.
Task<bool> DictationCoordinator::appendToDailyNote(Services services, TranscriptEntry entry) {
    try {
        auto append = services.notes->append(entry.text, entry.createdAt, entry.id);
        co_await std::move(append);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

// False when no transcription is active, so work from a cancelled transcription stops at its next
// check.
bool DictationCoordinator::isCurrentTranscription(const Uuid& transcriptionID) const {
    return activeTranscriptionID_ == transcriptionID;
}

void DictationCoordinator::finishTranscription() {
    activeTranscriptionID_.reset();
    publishModelSwitchAvailability();
    activeTranscriptionDestination_.reset();
    transcriptionTask_.reset();
    // Releases the Escape fallback once nothing is busy.
    syncEscapeFallback(std::nullopt);
}

void DictationCoordinator::recordCompletedTranscript(const Services& services, const TranscriptEntry& entry) {
    try {
        // Both failures are dropped; if add throws, word usage is not recorded either.
        services.history->add(entry);
        services.wordUsage->record(entry, services.history->entries());
    } catch (...) {
        // A store that cannot save keeps the entry in memory; nothing to report.
    }
}

bool DictationCoordinator::recordCompletedTranscriptDurably(const Services& services, const TranscriptEntry& entry) {
    try {
        // Durable means the history store reports the entry saved; a false or thrown add counts as
        // not durable, while a later word-usage failure does not.
        if (!services.history->addDurably(entry)) return false;
    } catch (...) {
        return false;
    }
    try {
        services.wordUsage->record(entry, services.history->entries());
    } catch (...) {
    }
    return true;
}

bool DictationCoordinator::hasPendingDailyNoteCommit() const {
    // True while a daily-note commit runs or an unsaved entry waits for recovery.
    return pendingDailyNoteRecovery_.has_value() || runningDailyNoteCommit_.has_value();
}

Task<bool> DictationCoordinator::settlePendingDailyNoteCommit() {
    thread_.check();
    // Loops until no daily-note commit is registered, covering one started while the previous was
    // awaited.
    while (runningDailyNoteCommit_) {
        // The handle is copied because the running task resets runningDailyNoteCommit_ as it ends.
        const auto running = runningDailyNoteCommit_->task;
        co_await running;
    }
    // Nothing waiting means nothing is left unsaved.
    if (!pendingDailyNoteRecovery_) co_return true;
    const TranscriptEntry entry = *pendingDailyNoteRecovery_;
    auto append = appendToDailyNote(services_, entry);
    const bool appended = co_await std::move(append);
    if (appended) {
        recordCompletedTranscript(services_, entry);
        pendingDailyNoteRecovery_.reset();
        co_return true;
    }
    // If the note still refuses, durable history is the last resort; only then is the entry
    // dropped and true returned.
    const bool durable = recordCompletedTranscriptDurably(services_, entry);
    if (durable) pendingDailyNoteRecovery_.reset();
    co_return durable;
}

void DictationCoordinator::stop() {
    thread_.check();
    // The monitor stops first so no new key event starts a session during teardown.
    services_.macroMonitor->stop();
    if (modelTask_) modelTask_->cancel();
    // The engine's download or load in flight would otherwise go on, retrying, after the quit.
    services_.parakeet->stop();
    if (transcriptionTask_) {
        // The ID is cleared right after, so when the cancelled task resumes its
        // isCurrentTranscription checks fail and it changes nothing.
        transcriptionTask_->cancel();
        transcriptionTask_.reset();
    }
    activeTranscriptionID_.reset();
    publishModelSwitchAvailability();
    activeTranscriptionDestination_.reset();
    // Abandons and clears any recording session; does nothing without one.
    cancelPotentialDictation();
    isDailyNoteMode_.set(false);
    services_.escapeFallback->setActive(false);
    resetCancellationConfirmation();
}

// ---- Pause, resume, cancellation ----

void DictationCoordinator::pauseRecording() {
    thread_.check();
    if (!activeSessionID_) return;
    // A pause needs a ready capture, the recording phase actually shown, no pause in place, no
    // change in flight and a duration tracker; otherwise the request is dropped.
    if (!activeCaptureReady_ || phase() != DictationPhase::recording() || isRecordingPaused() || isChangingPause_ ||
        !recordingDuration_) {
        return;
    }
    // isChangingPause_ blocks further pause or resume requests until changePause resumes.
    isChangingPause_ = true;
    spawn(executor_, changePause(weak_from_this(), services_.audioCapture, executor_, *activeSessionID_, true));
}

void DictationCoordinator::resumeRecording() {
    thread_.check();
    if (!activeSessionID_) return;
    // Resume skips the capture-ready test, since a pause was only possible once capture was ready.
    if (phase() != DictationPhase::recording() || !isRecordingPaused() || isChangingPause_ || !recordingDuration_) {
        return;
    }
    isChangingPause_ = true;
    spawn(executor_, changePause(weak_from_this(), services_.audioCapture, executor_, *activeSessionID_, false));
}

Task<> DictationCoordinator::changePause(std::weak_ptr<DictationCoordinator> weakSelf,
                                         std::shared_ptr<DictationCapture> capture, MainExecutor& executor,
                                         Uuid sessionID, bool pausing) {
    bool succeeded = false;
    try {
        // Both directions share one deadline; any failure, the deadline included, counts as
        // unsuccessful.
        Task<> change = pausing ? capture->pause(sessionID) : capture->resume(sessionID);
        auto bounded = AudioDeadline::run(executor, pauseChangeLimit, std::move(change));
        co_await std::move(bounded);
        succeeded = true;
    } catch (...) {
        succeeded = false;
    }
    const auto self = weakSelf.lock();
    if (!self) co_return;
    // The in-flight flag is cleared before the session test, so a change that resumes after its
    // session ended cannot block the next session's pause.
    self->isChangingPause_ = false;
    if (self->activeSessionID_ != sessionID || !self->recordingDuration_) co_return;
    if (pausing) {
        // A failed pause is dropped: the recording simply goes on.
        if (succeeded) self->pauseConfirmed();
    } else if (succeeded) {
        self->resumeConfirmed();
    } else {
        // A failed resume leaves the recording paused and shows a status message rather than a
        // transient phase.
        self->statusMessage_.set("Could not resume recording");
    }
}

void DictationCoordinator::pauseConfirmed() {
    const Date at = now();
    // One timestamp serves the pause and the displayed elapsed time, so the frozen display matches
    // the tracker.
    recordingDuration_->pause(at);
    isRecordingPaused_.set(true);
    recordingElapsed_.set(recordingDuration_->elapsed(at));
    // The tick loop stops; the elapsed value stays at the pause instant until resume.
    stopElapsedTimer();
}

void DictationCoordinator::resumeConfirmed() {
    recordingDuration_->resume(now());
    isRecordingPaused_.set(false);
    statusMessage_.set(std::nullopt);
    startElapsedTimer();
}

bool DictationCoordinator::hasCancellableWork() const {
    // A transcribing phase alone is enough to count as cancellable work.
    return activeSessionID_ || activeTranscriptionID_ || phase() == DictationPhase::transcribing();
}

bool DictationCoordinator::cancelActiveDictation() {
    thread_.check();
    if (!hasCancellableWork()) return false;
    resetCancellationConfirmation();
    if (overlayRevealTask_) overlayRevealTask_->cancel();
    if (activeSessionID_) services_.audioCapture->abandon(*activeSessionID_);
    if (transcriptionTask_) {
        transcriptionTask_->cancel();
        transcriptionTask_.reset();
    }
    activeTranscriptionID_.reset();
    publishModelSwitchAvailability();
    activeTranscriptionDestination_.reset();
    // keepPhase is true because the cancelled transient replaces the phase on the next line.
    clearActiveSession(true);
    showTransient(DictationPhase::cancelled(), DictationTransients::cancelledDwell);
    return true;
}

// Shared teardown of a session; callers pass keepPhase true when they set the next phase
// themselves.
void DictationCoordinator::clearActiveSession(bool keepPhase) {
    activeSessionID_.reset();
    publishModelSwitchAvailability();
    activeCaptureReady_ = false;
    activeInsertionTarget_.reset();
    activeDestination_.reset();
    activeRecordingStartedAt_.reset();
    recordingDuration_.reset();
    isRecordingPaused_.set(false);
    recordingElapsed_.set(0.0);
    stopElapsedTimer();
    // The levels the session delivered so far still reach the history; then the drain stops.
    drainAudioLevels();
    // Bumping the generation after the final drain stops the scheduled drain loop.
    ++levelDrainGeneration_;
    syncEscapeFallback(std::nullopt);
    if (!keepPhase) phase_.set(idlePhase());
}

// ---- Transient phases ----

void DictationCoordinator::showTransient(DictationPhase phase, double duration) {
    // Example: an error shown with token 4 and then an inserted transient with token 5 leave the
    // first dwell's callback with a stale token, so it does nothing.
    const std::uint64_t token = ++transientDwellGeneration_;
    transientDwellID_ = token;
    phase_.set(phase);
    // The dwell ends without effect once a newer transient or a direct phase change replaced it.
    afterContinuous(duration, [token, phase](DictationCoordinator& self) { self.endTransient(token, phase); });
}

// Prefers the engine's own failure text, else the generic model-unavailable message.
void DictationCoordinator::showModelFailure() {
    showFailure(modelPreparationFailureMessage_.value_or(std::string(DictationTransients::modelUnavailable.message)),
                DictationTransients::modelUnavailable.dwell);
}

void DictationCoordinator::showFailure(const std::string& message, double duration) {
    // The message also stays in statusMessage_ after the dwell ends, until something clears it.
    statusMessage_.set(message);
    showTransient(DictationPhase::error(message), duration);
}

void DictationCoordinator::endTransient(std::uint64_t token, const DictationPhase& shown) {
    if (transientDwellID_ != token || phase() != shown) return;
    transientDwellID_.reset();
    // After the dwell the phase follows what is still active: recording before transcribing, and
    // only a fully idle coordinator leaves daily-note mode.
    if (activeSessionID_) {
        phase_.set(DictationPhase::recording());
    } else if (activeTranscriptionID_) {
        phase_.set(DictationPhase::transcribing());
    } else {
        phase_.set(idlePhase());
        isDailyNoteMode_.set(false);
    }
}

void DictationCoordinator::rememberInsertionTarget() {
    thread_.check();
    services_.insertion->captureTarget();
}

void DictationCoordinator::pasteTranscript(std::string text) {
    thread_.check();
    // The target is captured at the moment of the request, before the asynchronous paste.
    const auto target = services_.insertion->captureTarget();
    // A strong pointer keeps the coordinator alive until the paste finishes, unlike the dictation
    // tasks.
    spawn(executor_, paste(shared_from_this(), std::move(text), target));
}

Task<> DictationCoordinator::paste(std::shared_ptr<DictationCoordinator> self, std::string text,
                                   std::optional<InsertionTarget> target) {
    auto insertion = self->services_.insertion->insert(std::move(text), target);
    switch (co_await std::move(insertion)) {
        case InsertionOutcome::pasted:
            self->showTransient(DictationPhase::inserted(), DictationTransients::insertedDwell);
            break;
        case InsertionOutcome::failed: {
            // A permission granted meanwhile takes effect for the next attempt.
            self->refreshPermissionState();
            self->services_.macroMonitor->refreshEventTap();
            const auto& failure = self->accessibilityIsAuthorized() ? DictationTransients::pasteFailed
                                                                    : DictationTransients::pasteNeedsAccessibility;
            self->showFailure(std::string(failure.message), failure.dwell);
            break;
        }
        // A cancelled insertion shows nothing.
        case InsertionOutcome::cancelled:
            break;
    }
}

void DictationCoordinator::pasteLastTranscript() {
    thread_.check();
    // Without a history entry an error transient is shown without setting statusMessage_, unlike
    // showFailure.
    const auto last = services_.history->lastTranscript();
    if (!last) {
        showTransient(DictationPhase::error(std::string(DictationTransients::noTranscription.message)),
                      DictationTransients::noTranscription.dwell);
        return;
    }
    pasteTranscript(last->text);
}

void DictationCoordinator::copyLastTranscript() {
    thread_.check();
    const auto last = services_.history->lastTranscript();
    if (!last) {
        showTransient(DictationPhase::error(std::string(DictationTransients::noTranscription.message)),
                      DictationTransients::noTranscription.dwell);
        return;
    }
    // Copying returns at once, so its result picks the transient directly.
    if (services_.insertion->copyToClipboard(last->text)) {
        showTransient(DictationPhase::copied(), DictationTransients::copiedDwell);
    } else {
        showFailure(std::string(DictationTransients::copyFailed.message), DictationTransients::copyFailed.dwell);
    }
}

// Idle reads as ready once preparation has ended, even in failure, since the failure is shown when
// a session is attempted.
DictationPhase DictationCoordinator::idlePhase() const {
    const auto stage = modelPreparation().kind();
    const bool settled = stage == ModelPreparationStage::Kind::ready || stage == ModelPreparationStage::Kind::failed;
    return settled ? DictationPhase::ready() : DictationPhase::preparing();
}

// ---- Permissions ----

void DictationCoordinator::refreshPermissionState() {
    thread_.check();
    auto& permissions = *services_.permissions;
    // Denied and restricted both count as denied; any other status leaves both flags false.
    microphoneIsAuthorized_.set(permissions.microphoneAuthorization() == MicrophoneAuthorization::authorized);
    const auto status = permissions.microphoneAuthorization();
    microphoneIsDenied_.set(status == MicrophoneAuthorization::denied || status == MicrophoneAuthorization::restricted);
    accessibilityIsAuthorized_.set(permissions.isProcessTrusted());
}

void DictationCoordinator::requestMicrophone() {
    thread_.check();
    // Denied or restricted access goes straight to the settings pane; otherwise the request runs
    // asynchronously.
    const auto status = services_.permissions->microphoneAuthorization();
    if (status == MicrophoneAuthorization::denied || status == MicrophoneAuthorization::restricted) {
        showMicrophoneRefusal();
        return;
    }
    spawn(executor_, askForMicrophone(shared_from_this()));
}

Task<> DictationCoordinator::askForMicrophone(std::shared_ptr<DictationCoordinator> self) {
    auto request = self->services_.permissions->requestMicrophoneAccess(microphoneRequestTimeout);
    const std::optional<bool> answer = co_await std::move(request);
    // State is refreshed whatever the answer, so a grant is seen by the next start; the press that
    // asked starts no session.
    self->refreshPermissionState();
    self->services_.macroMonitor->refreshEventTap();
    // No answer counts as a refusal.
    if (answer != true) self->showMicrophoneRefusal();
}

void DictationCoordinator::showMicrophoneRefusal() {
    // Opens the microphone privacy pane and shows the refusal message together.
    services_.permissions->openSystemSettings(microphoneSettingsAnchor);
    showFailure(std::string(DictationTransients::microphoneRefused.message), DictationTransients::microphoneRefused.dwell);
}

void DictationCoordinator::requestAccessibility() {
    thread_.check();
    // The prompt's result is not used; trust is read again after accessibilityPromptSettle.
    services_.permissions->isProcessTrustedWithPrompt();
    // Keeps the coordinator until the prompt has had its time.
    executor_.postAfterContinuous(accessibilityPromptSettle,
                                  [self = shared_from_this()] { self->accessibilityPromptSettled(); });
}

void DictationCoordinator::accessibilityPromptSettled() {
    refreshPermissionState();
    services_.macroMonitor->refreshEventTap();
    // The settings pane opens only if the process is still untrusted after the prompt.
    if (!services_.permissions->isProcessTrusted()) services_.permissions->openSystemSettings(accessibilitySettingsAnchor);
}

// ---- Speech models ----

void DictationCoordinator::prepareModel() {
    thread_.check();
    // Only one preparation runs at a time; a call while one runs does nothing.
    if (modelTask_) return;
    const Uuid preparationID = Uuid::random();
    // A fresh preparation ID lets reportPreparation drop progress posted by an earlier
    // preparation.
    modelPreparationID_ = preparationID;
    modelPreparationFailureMessage_.reset();
    statusMessage_.set(std::nullopt);
    modelPreparation_.set(ModelPreparationStage::contactingSource());
    modelIsReady_.set(false);
    // A running session keeps its phase; otherwise the phase shows preparing.
    if (!activeSessionID_) phase_.set(DictationPhase::preparing());
    // Spawned before publishing so modelTask_ is set and the model switch reads unavailable.
    modelTask_ = spawn(executor_, prepare(weak_from_this(), services_.parakeet, services_.settings, executor_, preparationID));
    publishModelSwitchAvailability();
}

Task<> DictationCoordinator::prepare(std::weak_ptr<DictationCoordinator> weakSelf,
                                     std::shared_ptr<DictationSpeechEngine> parakeet,
                                     std::shared_ptr<SettingsStore> settings, MainExecutor& executor,
                                     Uuid preparationID) {
    // Read once at the start; selectSpeechModel refuses to change it while this task runs.
    const SpeechModel model = settings->speechModel();
    std::exception_ptr failure;
    try {
        // Reports come from the engine's threads; each reaches the main thread on its own.
        DictationSpeechEngine::StageHandler onProgress = [weakSelf, preparationID,
                                                          &executor](const ModelPreparationStage& stage) {
            // Each report is posted as its own job holding a copy of the stage; the executor is
            // captured by reference.
            executor.post([weakSelf, preparationID, stage] {
                if (const auto self = weakSelf.lock()) self->reportPreparation(stage, preparationID);
            });
        };
        auto preparation = parakeet->prepare(model, std::move(onProgress));
        co_await std::move(preparation);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task skips preparationFinished but still clears its bookkeeping below.
    const bool cancelled = co_await isCancelled();
    const auto self = weakSelf.lock();
    if (!self) co_return;
    if (!cancelled) self->preparationFinished(failure);
    // Clearing modelTask_ and the ID re-enables model switching and makes any late progress report
    // stale.
    self->modelTask_.reset();
    self->modelPreparationID_.reset();
    self->publishModelSwitchAvailability();
}

void DictationCoordinator::preparationFinished(std::exception_ptr failure) {
    if (!failure) {
        modelIsReady_.set(true);
        modelPreparation_.set(ModelPreparationStage::ready());
        statusMessage_.set(std::nullopt);
        if (!activeSessionID_) phase_.set(DictationPhase::ready());
        return;
    }
    // A cancellation error is neither success nor failure: the stage and message are left as they
    // were.
    if (isCancellation(failure)) return;
    modelIsReady_.set(false);
    modelPreparation_.set(ModelPreparationStage::failed());
    // The failure text is kept so later session attempts repeat it through showModelFailure.
    modelPreparationFailureMessage_ = descriptionOf(failure);
    showFailure(modelPreparationFailureMessage_.value_or(std::string(DictationTransients::modelUnavailable.message)),
                DictationTransients::modelPreparationFailedDwell);
}

void DictationCoordinator::reportPreparation(const ModelPreparationStage& stage, const Uuid& preparationID) {
    // Drops progress from a replaced or finished preparation.
    if (modelPreparationID_ != preparationID || !modelTask_) return;
    const auto current = modelPreparation().kind();
    // Once ready or failed, late progress cannot move the stage back.
    if (current == ModelPreparationStage::Kind::ready || current == ModelPreparationStage::Kind::failed) return;
    // A repeated identical stage is not published again.
    if (stage == modelPreparation()) return;
    modelPreparation_.set(stage);
}

void DictationCoordinator::selectSpeechModel(SpeechModel model) {
    thread_.check();
    // Choosing the current model, or switching while preparing, recording or transcribing, does
    // nothing.
    if (model == services_.settings->speechModel() || !modelSwitchIsAvailable()) return;
    services_.settings->setSpeechModel(model);
    prepareModel();
}

// Each change to these three fields is followed by publishModelSwitchAvailability.
bool DictationCoordinator::modelSwitchIsAvailable() const { return !modelTask_ && !activeSessionID_ && !activeTranscriptionID_; }

void DictationCoordinator::publishModelSwitchAvailability() { canChangeSpeechModel_.set(modelSwitchIsAvailable()); }

// ---- Levels and elapsed time ----

void DictationCoordinator::appendAudioLevel(float level) {
    // Copies the published levels, drops the oldest and appends the new one, so the history keeps
    // its length.
    std::vector<float> levels = audioLevels();
    levels.erase(levels.begin());
    levels.push_back(displayedLevel(level));
    audioLevels_.set(std::move(levels));
}

// Empties the ring on the main thread, publishing each level separately.
void DictationCoordinator::drainAudioLevels() {
    while (const auto level = levels_->pop()) appendAudioLevel(*level);
}

void DictationCoordinator::scheduleLevelDrain(std::uint64_t generation) {
    // Reschedules itself every levelDrainInterval until the generation changes.
    after(levelDrainInterval, [generation](DictationCoordinator& self) {
        if (self.levelDrainGeneration_ != generation) return;
        self.drainAudioLevels();
        self.scheduleLevelDrain(generation);
    });
}

void DictationCoordinator::startElapsedTimer() {
    // Stopping first bumps the generation, so at most one tick loop is live; the new loop takes
    // the bumped value.
    stopElapsedTimer();
    // The display is set at once rather than waiting for the first tick.
    recordingElapsed_.set(recordingDuration_ ? recordingDuration_->elapsed(now()) : 0.0);
    scheduleElapsedTick(elapsedTimerGeneration_);
}

void DictationCoordinator::stopElapsedTimer() {
    // Only a generation bump: the scheduled tick sees the mismatch and stops rescheduling.
    ++elapsedTimerGeneration_;
}

void DictationCoordinator::scheduleElapsedTick(std::uint64_t generation) {
    after(elapsedTimerInterval, [generation](DictationCoordinator& self) {
        if (self.elapsedTimerGeneration_ != generation) return;
        // Example: ticks every 0.1 seconds publish the tracker's elapsed time, about 1.0, 1.1, 1.2
        // while recording.
        if (self.recordingDuration_) self.recordingElapsed_.set(self.recordingDuration_->elapsed(self.now()));
        self.scheduleElapsedTick(generation);
    });
}

// Wall-clock time for entry dates and the duration tracker; cancellation timing uses uptime and
// transcription timing the continuous clock.
Date DictationCoordinator::now() const { return Date::fromUnixSeconds(clock_.wallTime()); }

void DictationCoordinator::after(double seconds, std::function<void(DictationCoordinator&)> work) {
    // afterContinuous differs only in posting through postAfterContinuous, which the transient
    // dwell uses.
    executor_.postAfter(seconds, unlessGone(std::move(work)));
}

void DictationCoordinator::afterContinuous(double seconds, std::function<void(DictationCoordinator&)> work) {
    executor_.postAfterContinuous(seconds, unlessGone(std::move(work)));
}

std::function<void()> DictationCoordinator::unlessGone(std::function<void(DictationCoordinator&)> work) {
    // Holds only a weak pointer, so pending timers never extend the coordinator's life and run
    // nothing after it is destroyed.
    return [weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) work(*self);
    };
}

}  // namespace quenly
