#pragma once

#include "app/AudioLevelRing.hpp"
#include "app/CancellationConfirmationGate.hpp"
#include "app/DailyNotesStore.hpp"
#include "app/DictationServices.hpp"
#include "app/Domain.hpp"
#include "app/HistoryStore.hpp"
#include "app/PermissionService.hpp"
#include "app/SessionEscapeFallback.hpp"
#include "app/SettingsStore.hpp"
#include "app/WordUsageStore.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenly {

// The dictation state machine: takes a trigger through capture to a delivered transcript and
// publishes what every screen shows. Main thread only, except the level handler it installs in
// the capture service, which runs on the audio thread.
class DictationCoordinator : public std::enable_shared_from_this<DictationCoordinator> {
public:
    template <class T>
    using Observer = std::function<void(const T&)>;
    using Subscription = platform::runtime::Subscription;
    using SubscribeOptions = platform::runtime::SubscribeOptions;

    struct Services {
        std::shared_ptr<HistoryStore> history;
        std::shared_ptr<DailyNotesStore> notes;
        std::shared_ptr<WordUsageStore> wordUsage;
        std::shared_ptr<SettingsStore> settings;
        std::shared_ptr<PermissionService> permissions;
        std::shared_ptr<DictationInputDevices> audioDevices;
        std::shared_ptr<DictationCapture> audioCapture;
        std::shared_ptr<DictationSpeechEngine> parakeet;
        std::shared_ptr<DictationInsertion> insertion;
        std::shared_ptr<DictationTriggerKeys> macroMonitor;
        std::shared_ptr<SessionEscapeFallback> escapeFallback;
    };

    static constexpr std::size_t levelCount = 28;
    static constexpr float initialLevel = 0.06f;
    static constexpr float minimumLevel = 0.035f;

    // Installs the level handler, the trigger-key and Escape callbacks and the observation of
    // the shortcut recorder. The executor and the clock outlive the coordinator.
    static std::shared_ptr<DictationCoordinator> create(Services services, platform::runtime::MainExecutor& executor,
                                                        const platform::runtime::Clock& clock);
    ~DictationCoordinator();
    DictationCoordinator(const DictationCoordinator&) = delete;
    DictationCoordinator& operator=(const DictationCoordinator&) = delete;

    // ---- Published values ----

    const DictationPhase& phase() const { return phase_.value(); }
    Subscription subscribePhase(Observer<DictationPhase> observer, SubscribeOptions options = {}) {
        return phase_.subscribe(std::move(observer), options);
    }
    // The latest levels, oldest first; always `levelCount` values.
    const std::vector<float>& audioLevels() const { return audioLevels_.value(); }
    Subscription subscribeAudioLevels(Observer<std::vector<float>> observer, SubscribeOptions options = {}) {
        return audioLevels_.subscribe(std::move(observer), options);
    }
    double recordingElapsed() const { return recordingElapsed_.value(); }
    Subscription subscribeRecordingElapsed(Observer<double> observer, SubscribeOptions options = {}) {
        return recordingElapsed_.subscribe(std::move(observer), options);
    }
    bool isRecordingPaused() const { return isRecordingPaused_.value(); }
    Subscription subscribeIsRecordingPaused(Observer<bool> observer, SubscribeOptions options = {}) {
        return isRecordingPaused_.subscribe(std::move(observer), options);
    }
    bool isDailyNoteMode() const { return isDailyNoteMode_.value(); }
    Subscription subscribeIsDailyNoteMode(Observer<bool> observer, SubscribeOptions options = {}) {
        return isDailyNoteMode_.subscribe(std::move(observer), options);
    }
    bool modelIsReady() const { return modelIsReady_.value(); }
    Subscription subscribeModelIsReady(Observer<bool> observer, SubscribeOptions options = {}) {
        return modelIsReady_.subscribe(std::move(observer), options);
    }
    bool canChangeSpeechModel() const { return canChangeSpeechModel_.value(); }
    Subscription subscribeCanChangeSpeechModel(Observer<bool> observer, SubscribeOptions options = {}) {
        return canChangeSpeechModel_.subscribe(std::move(observer), options);
    }
    const ModelPreparationStage& modelPreparation() const { return modelPreparation_.value(); }
    Subscription subscribeModelPreparation(Observer<ModelPreparationStage> observer, SubscribeOptions options = {}) {
        return modelPreparation_.subscribe(std::move(observer), options);
    }
    bool microphoneIsAuthorized() const { return microphoneIsAuthorized_.value(); }
    Subscription subscribeMicrophoneIsAuthorized(Observer<bool> observer, SubscribeOptions options = {}) {
        return microphoneIsAuthorized_.subscribe(std::move(observer), options);
    }
    bool microphoneIsDenied() const { return microphoneIsDenied_.value(); }
    Subscription subscribeMicrophoneIsDenied(Observer<bool> observer, SubscribeOptions options = {}) {
        return microphoneIsDenied_.subscribe(std::move(observer), options);
    }
    bool accessibilityIsAuthorized() const { return accessibilityIsAuthorized_.value(); }
    Subscription subscribeAccessibilityIsAuthorized(Observer<bool> observer, SubscribeOptions options = {}) {
        return accessibilityIsAuthorized_.subscribe(std::move(observer), options);
    }
    const std::optional<std::string>& statusMessage() const { return statusMessage_.value(); }
    Subscription subscribeStatusMessage(Observer<std::optional<std::string>> observer, SubscribeOptions options = {}) {
        return statusMessage_.subscribe(std::move(observer), options);
    }
    const std::optional<CancellationConfirmationSource>& cancellationConfirmation() const {
        return cancellationConfirmation_.value();
    }
    Subscription subscribeCancellationConfirmation(Observer<std::optional<CancellationConfirmationSource>> observer,
                                                   SubscribeOptions options = {}) {
        return cancellationConfirmation_.subscribe(std::move(observer), options);
    }

    // What the coordinator installs in the capture service: it only hands the level over, with
    // no allocation, lock or call into the coordinator, so the audio thread never waits.
    static DictationCapture::LevelHandler makeLevelHandler(std::shared_ptr<AudioLevelRing> levels);

    const Services& services() const { return services_; }
    // Levels the audio thread could not hand over because the main thread fell behind.
    std::uint64_t droppedAudioLevelCount() const { return levels_->droppedCount(); }

    // ---- Operations ----

    // Commits the active session with its recorded time.
    void finishFromInterface();
    // One cancel request; true when it was handled (an Escape key is then swallowed).
    bool requestCancellation(CancellationConfirmationSource source);

    void pauseRecording();
    void resumeRecording();
    // Cancels the recording and the transcription in progress; false when there was none.
    bool cancelActiveDictation();
    bool hasCancellableWork() const;

    void refreshPermissionState();
    void requestMicrophone();
    void requestAccessibility();

    // Remembers the application in front as the one a later paste goes to; called before one
    // of this application's windows takes the focus from it.
    void rememberInsertionTarget();
    // Inserts a text into the last external application; nothing is added to the history.
    void pasteTranscript(std::string text);
    void pasteLastTranscript();
    void copyLastTranscript();

    // Prepares the chosen speech model unless a preparation runs.
    void prepareModel();
    // Switches to another model while nothing is recorded, transcribed or prepared.
    void selectSpeechModel(SpeechModel model);

    // Whether quitting now could lose a daily-note dictation.
    bool hasPendingDailyNoteCommit() const;
    // Waits for a daily-note commit still running and saves a held entry again; true when
    // nothing is left unsaved. The coordinator must outlive the wait.
    platform::runtime::Task<bool> settlePendingDailyNoteCommit();
    // Ends every activity; at termination.
    void stop();
    std::optional<platform::runtime::TaskHandle<>> runningPreparation() const { return modelTask_; }

private:
    DictationCoordinator(Services services, platform::runtime::MainExecutor& executor,
                         const platform::runtime::Clock& clock);

    void install();

    // Starting (beginPotentialDictation and its tasks).
    bool beginPotentialDictation(bool revealImmediately, DictationDestination destination);
    void cancelPotentialDictation();
    void toggleDictationFromMacro();
    void beginDailyNoteFromMacro();
    void captureStarted();
    void captureFailed(const std::string& text);
    void watchForSilentMicrophone(platform::foundation::Uuid sessionID);
    void syncEscapeFallback(std::optional<bool> isCapturingShortcut);
    void armCancellationConfirmation(CancellationConfirmationSource source);
    void resetCancellationConfirmation();
    static platform::runtime::Task<> reveal(std::weak_ptr<DictationCoordinator> weakSelf,
                                            platform::foundation::Uuid sessionID, bool immediately);
    static platform::runtime::Task<> startCapture(std::weak_ptr<DictationCoordinator> weakSelf,
                                                  std::shared_ptr<DictationCapture> capture,
                                                  platform::runtime::MainExecutor& executor,
                                                  platform::foundation::Uuid sessionID, std::uint32_t deviceID,
                                                  std::optional<std::string> deviceUID);

    // Committing.
    struct CommitSnapshot {
        platform::foundation::Uuid sessionID;
        platform::foundation::Uuid transcriptionID;
        DictationDestination destination;
        platform::foundation::Date startedAt;
        double audioDuration;
        std::optional<InsertionTarget> target;
    };
    void commitDictation(double audioDuration);
    static platform::runtime::Task<> commit(std::weak_ptr<DictationCoordinator> weakSelf, Services services,
                                            platform::runtime::MainExecutor& executor,
                                            const platform::runtime::Clock& clock, CommitSnapshot snapshot);
    static platform::runtime::Task<> transcribeAndDeliver(std::weak_ptr<DictationCoordinator> weakSelf,
                                                          Services services, const platform::runtime::Clock& clock,
                                                          CommitSnapshot snapshot, std::filesystem::path file,
                                                          double startedInstant);
    static platform::runtime::Task<> deliverToDailyNote(std::weak_ptr<DictationCoordinator> weakSelf, Services services,
                                                        TranscriptEntry entry, platform::foundation::Uuid transcriptionID);
    bool isCurrentTranscription(const platform::foundation::Uuid& transcriptionID) const;
    void finishTranscription();
    // False when the daily note did not take the entry.
    static platform::runtime::Task<bool> appendToDailyNote(Services services, TranscriptEntry entry);
    static void recordCompletedTranscript(const Services& services, const TranscriptEntry& entry);
    static bool recordCompletedTranscriptDurably(const Services& services, const TranscriptEntry& entry);

    // Pausing, resuming, clearing.
    void clearActiveSession(bool keepPhase);
    static platform::runtime::Task<> changePause(std::weak_ptr<DictationCoordinator> weakSelf,
                                                 std::shared_ptr<DictationCapture> capture,
                                                 platform::runtime::MainExecutor& executor,
                                                 platform::foundation::Uuid sessionID, bool pausing);
    void pauseConfirmed();
    void resumeConfirmed();

    // Transient phases.
    void showTransient(DictationPhase phase, double duration);
    void showFailure(const std::string& message, double duration);
    // A start or commit refused because the model failed.
    void showModelFailure();
    void endTransient(std::uint64_t token, const DictationPhase& shown);
    DictationPhase idlePhase() const;
    static platform::runtime::Task<> paste(std::shared_ptr<DictationCoordinator> self, std::string text,
                                           std::optional<InsertionTarget> target);

    // Speech models.
    static platform::runtime::Task<> prepare(std::weak_ptr<DictationCoordinator> weakSelf,
                                             std::shared_ptr<DictationSpeechEngine> parakeet,
                                             std::shared_ptr<SettingsStore> settings,
                                             platform::runtime::MainExecutor& executor,
                                             platform::foundation::Uuid preparationID);
    void preparationFinished(std::exception_ptr failure);
    void reportPreparation(const ModelPreparationStage& stage, const platform::foundation::Uuid& preparationID);

    // Permissions.
    void showMicrophoneRefusal();
    static platform::runtime::Task<> askForMicrophone(std::shared_ptr<DictationCoordinator> self);
    void accessibilityPromptSettled();

    bool modelSwitchIsAvailable() const;
    void publishModelSwitchAvailability();

    // Levels and elapsed time.
    void appendAudioLevel(float level);
    void drainAudioLevels();
    void scheduleLevelDrain(std::uint64_t generation);
    void startElapsedTimer();
    void stopElapsedTimer();
    void scheduleElapsedTick(std::uint64_t generation);

    platform::foundation::Date now() const;
    // Run `work` on this coordinator after `seconds` of uptime or of continuous time (which counts
    // a suspend too), unless it is gone by then.
    void after(double seconds, std::function<void(DictationCoordinator&)> work);
    void afterContinuous(double seconds, std::function<void(DictationCoordinator&)> work);
    std::function<void()> unlessGone(std::function<void(DictationCoordinator&)> work);

    Services services_;
    platform::runtime::MainExecutor& executor_;
    const platform::runtime::Clock& clock_;
    platform::runtime::ThreadChecker thread_;

    platform::runtime::Published<DictationPhase> phase_{DictationPhase::preparing()};
    platform::runtime::Published<std::vector<float>> audioLevels_{std::vector<float>(levelCount, initialLevel)};
    platform::runtime::Published<double> recordingElapsed_{0.0};
    platform::runtime::Published<bool> isRecordingPaused_{false};
    platform::runtime::Published<bool> isDailyNoteMode_{false};
    platform::runtime::Published<bool> modelIsReady_{false};
    platform::runtime::Published<bool> canChangeSpeechModel_{true};
    platform::runtime::Published<ModelPreparationStage> modelPreparation_{ModelPreparationStage::contactingSource()};
    platform::runtime::Published<bool> microphoneIsAuthorized_{false};
    platform::runtime::Published<bool> microphoneIsDenied_{false};
    platform::runtime::Published<bool> accessibilityIsAuthorized_{false};
    platform::runtime::Published<std::optional<std::string>> statusMessage_;
    platform::runtime::Published<std::optional<CancellationConfirmationSource>> cancellationConfirmation_;

    Subscription shortcutCaptureObservation_;
    // Shared with the level handler, which may still run once the coordinator is gone.
    std::shared_ptr<AudioLevelRing> levels_ = std::make_shared<AudioLevelRing>();

    CancellationConfirmationGate cancellationConfirmationGate_;
    std::uint64_t cancellationConfirmationGeneration_ = 0;
    std::optional<platform::foundation::Uuid> activeSessionID_;
    bool activeCaptureReady_ = false;
    std::optional<InsertionTarget> activeInsertionTarget_;
    std::optional<DictationDestination> activeDestination_;
    std::optional<platform::foundation::Date> activeRecordingStartedAt_;
    std::optional<RecordingDurationAccumulator> recordingDuration_;
    std::uint64_t elapsedTimerGeneration_ = 0;
    std::uint64_t levelDrainGeneration_ = 0;
    std::optional<platform::runtime::TaskHandle<>> overlayRevealTask_;
    std::optional<platform::runtime::TaskHandle<>> modelTask_;
    std::optional<std::string> modelPreparationFailureMessage_;
    std::optional<platform::runtime::TaskHandle<>> transcriptionTask_;
    std::optional<platform::foundation::Uuid> activeTranscriptionID_;
    std::optional<DictationDestination> activeTranscriptionDestination_;
    std::optional<TranscriptEntry> pendingDailyNoteRecovery_;
    // The commit task of a daily-note dictation until it has ended, also after a cancel, since
    // its append may still end in a held entry.
    struct RunningCommit {
        platform::foundation::Uuid transcriptionID;
        platform::runtime::TaskHandle<> task;
    };
    std::optional<RunningCommit> runningDailyNoteCommit_;
    std::optional<platform::foundation::Uuid> modelPreparationID_;
    std::uint64_t transientDwellGeneration_ = 0;
    std::optional<std::uint64_t> transientDwellID_;
    bool isChangingPause_ = false;
};

}  // namespace quenly
