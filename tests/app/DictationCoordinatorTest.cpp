/*
 * Tests DictationCoordinator through CoordinatorHarness, whose recording doubles log capture
 * starts, abandons, hot-key registrations, copies and insertions, and whose executor runs
 * scheduled work against a controllable clock. Each test drives the coordinator through the
 * callbacks it installed on the key monitor, the Escape fallback and the capture level handler, or
 * through its public calls. It then moves the clock and compares h.phases, a list of (time, phase)
 * pairs, with the expected timeline. advanceTo takes an absolute time in seconds from the harness
 * start, advance a step, and runUntilIdle drains queued work. So most expectations are exact times
 * such as the 0.145 s reveal or the 4 s error dwell.
 */
#include "app/DictationCoordinator.hpp"

#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace quenly;
using namespace quenly::testing;

namespace {

using P = DictationPhase;
// Shorthand phases compared by equality, so an error phase matches only when its text is
// identical.
const P preparing = P::preparing();
const P recording = P::recording();
const P cancelled = P::cancelled();
// The two confirmation sources the cancel tests expect; a pointer source carries the overlay
// target it came from, so it differs from the keyboard source.
const auto keyboard = CancellationConfirmationSource::keyboard();
const auto recordingButton = CancellationConfirmationSource::pointer(OverlayCancelTarget::recording);

// Texts expected in statusMessage: the first after a capture start or device wait runs past its
// limit, the second after a microphone request ends refused.
const std::string audioNotResponding = "This computer's audio isn't responding. Try again in a moment.";
const std::string microphoneRefused = "Allow Vellora to use the microphone in your sound settings";

}  // namespace

// ---- State and wiring ----

TEST(DictationCoordinatorTest, CreationValues) {
    // A new coordinator reads no permissions and sets up no session, so every permission flag is
    // false until a start or a refresh.
    CoordinatorHarness h;
    auto& c = *h.coordinator;
    EXPECT_EQ(c.phase(), preparing);
    EXPECT_EQ(c.modelPreparation(), ModelPreparationStage::contactingSource());
    EXPECT_TRUE(c.canChangeSpeechModel());
    EXPECT_FALSE(c.modelIsReady());
    EXPECT_FALSE(c.isRecordingPaused());
    EXPECT_FALSE(c.isDailyNoteMode());
    EXPECT_FALSE(c.microphoneIsAuthorized());
    EXPECT_FALSE(c.microphoneIsDenied());
    EXPECT_FALSE(c.accessibilityIsAuthorized());
    EXPECT_EQ(c.recordingElapsed(), 0.0);
    EXPECT_EQ(c.statusMessage(), std::nullopt);
    EXPECT_EQ(c.cancellationConfirmation(), std::nullopt);
    // The 28 display slots start at 0.06, above the 0.035 floor that stored levels are clamped to
    // in LevelsAreStoredWithinTheDisplayRange.
    EXPECT_EQ(c.audioLevels(), std::vector<float>(28, 0.06f));
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_TRUE(h.capture->levelHandler);
    // Each void callback and the Escape fallback must be set, so even an unused route stays
    // callable.
    for (const auto& callback : {h.keys->installed.onPotentialDictationCancel, h.keys->installed.onDictationCommit,
                                 h.keys->installed.onToggleDictation, h.keys->installed.onPasteLast, h.keys->installed.onCopyLast,
                                 h.keys->installed.onStartDailyNote, h.fallback->onEscape}) {
        EXPECT_TRUE(callback);
    }
    // The two bool-returning callbacks are checked apart because their type differs from the void
    // callbacks in the list above.
    EXPECT_TRUE(h.keys->installed.onPotentialDictationStart && h.keys->installed.onEscape);
    // Creating the coordinator does not refresh the key tap; the first start does, as
    // AStartSetsUpTheSession shows.
    EXPECT_EQ(h.keys->tapRefreshes, 0);
}

// Setting the capture flag to true turns the hot key off (unregistration 1), a repeated true
// changes nothing, and false registers it again (registration 2, after the one made by the start).
TEST(DictationCoordinatorTest, ShortcutCaptureChangesReachTheFallbackWithTheNewValue) {
    CoordinatorHarness h;
    auto& capturing = h.settings->isCapturingMacroShortcut();
    h.startRecording();
    ASSERT_TRUE(h.fallback->isActive());

    // Delivered before the setting holds it: only the delivered value can switch the key off.
    capturing.set(true);
    EXPECT_FALSE(h.fallback->isActive());
    // The same value a second time must not unregister again, so the count stays at one.
    capturing.set(true);
    EXPECT_EQ(h.registrar->unregistrations, 1);
    capturing.set(false);
    EXPECT_TRUE(h.fallback->isActive());
    EXPECT_EQ(h.registrar->registrations, 2);
}

TEST(DictationCoordinatorTest, AnUnchangedShortcutCaptureValueIsNotDelivered) {
    CoordinatorHarness h;
    // A refused registration makes each delivery visible as one more registration attempt.
    h.registrar->refuses = true;
    h.startRecording();
    ASSERT_EQ(h.registrar->registrations, 1);
    // A delivery would retry the refused registration.
    h.settings->isCapturingMacroShortcut().set(false);
    EXPECT_EQ(h.registrar->registrations, 1);
}

// After the coordinator is destroyed, every callback it handed out must still be callable without
// effect, and the bool routes must report the key as not consumed.
TEST(DictationCoordinatorTest, CallbacksOfAGoneCoordinatorDoNothing) {
    CoordinatorHarness h;
    const auto levelHandler = h.capture->levelHandler;
    h.coordinator.reset();

    EXPECT_FALSE(h.keys->installed.onPotentialDictationStart());
    EXPECT_FALSE(h.keys->installed.onEscape());
    h.keys->installed.onPotentialDictationCancel();
    h.keys->installed.onDictationCommit();
    h.keys->installed.onToggleDictation();
    h.keys->installed.onPasteLast();
    h.keys->installed.onCopyLast();
    h.keys->installed.onStartDailyNote();
    h.fallback->onEscape();
    levelHandler(0.5f);  // the audio thread may still hold the handler
    // Flushes anything the callbacks might have scheduled before checking that none of it reached
    // capture or the clipboard.
    h.executor.advance(5);
    EXPECT_TRUE(h.capture->startCalls.empty());
    EXPECT_TRUE(h.insertion->copied.empty());
    EXPECT_FALSE(h.capture->levelHandler);
}

// Commit with no session must record no phase and abandon nothing.
TEST(DictationCoordinatorTest, CommitWithoutASessionDoesNothing) {
    CoordinatorHarness h;
    h.keys->installed.onDictationCommit();
    h.executor.advance(1);
    EXPECT_TRUE(h.phases.empty());
    EXPECT_TRUE(h.capture->abandoned.empty());
}

// ---- Levels ----

TEST(DictationCoordinatorTest, LevelsAreStoredWithinTheDisplayRange) {
    // Each row pairs a raw level with the value stored. Anything at or below 0.035, NaN and both
    // infinities store 0.035, values above 1 store 1. So +infinity gives the floor, not 1, while
    // 0.0351 is kept exactly.
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        float level;
        float stored;
    } rows[] = {{0.0f, 0.035f},      {-1.0f, 0.035f},    {0.035f, 0.035f}, {std::nanf(""), 0.035f},
                {infinity, 0.035f},  {-infinity, 0.035f}, {0.0351f, 0.0351f}, {0.5f, 0.5f},
                {1.0f, 1.0f},        {1.5f, 1.0f}};
    CoordinatorHarness h;
    h.startRecording();
    for (const auto& row : rows) {
        h.capture->levelHandler(row.level);
        // Levels pass through the executor, so a step of 0.02 s is needed before each level shows
        // up in audioLevels.
        h.executor.advance(0.02);
        EXPECT_EQ(h.coordinator->audioLevels().back(), row.stored) << row.level;
    }
}

// Thirty levels queued before one drain: the display keeps sent[2] to sent[29], and the subscriber
// is called once per level, each time with a full 28-entry vector.
TEST(DictationCoordinatorTest, LevelsKeepTheLatest28InOrderOnePublicationEach) {
    CoordinatorHarness h;
    std::vector<std::size_t> sizes;
    const auto log = h.coordinator->subscribeAudioLevels([&](const std::vector<float>& levels) {
        sizes.push_back(levels.size());
    });
    h.startRecording();
    std::vector<float> sent;
    for (int i = 0; i < 30; ++i) {
        sent.push_back(0.1f + 0.01f * static_cast<float>(i));
        h.capture->levelHandler(sent.back());
    }
    h.executor.advance(0.02);
    EXPECT_EQ(h.coordinator->audioLevels(), std::vector<float>(sent.begin() + 2, sent.end()));
    EXPECT_EQ(sizes, std::vector<std::size_t>(30, 28));
}

// Pushes 1000 levels from a second thread while the main thread drains, and checks that each
// publication ends with the matching level in send order, with none dropped.
TEST(DictationCoordinatorTest, LevelsFromTheAudioThreadArriveInOrder) {
    CoordinatorHarness h;
    h.startRecording();
    std::vector<float> lastOfEach;
    bool allFull = true;
    const auto log = h.coordinator->subscribeAudioLevels([&](const std::vector<float>& levels) {
        allFull = allFull && levels.size() == 28;
        lastOfEach.push_back(levels.back());
    });

    constexpr int count = 1000;
    constexpr int batch = 100;
    std::atomic<int> appended{0};
    const auto handler = h.capture->levelHandler;
    std::thread audio([&] {
        for (int i = 0; i < count; ++i) {
            // Wait for the main thread whenever a batch is out, as a slow main thread might.
            while (i % batch == 0 && appended.load() < i) std::this_thread::yield();
            handler(0.1f + 0.0005f * static_cast<float>(i));
        }
    });
    while (appended.load() < count) {
        h.executor.advance(0.02);
        // appended counts publications, which is what releases the audio thread's next batch.
        appended.store(static_cast<int>(lastOfEach.size()));
        std::this_thread::yield();
    }
    audio.join();

    ASSERT_EQ(lastOfEach.size(), static_cast<std::size_t>(count));
    // Both sides compute the level with the same float expression, so exact equality holds.
    for (int i = 0; i < count; ++i) EXPECT_EQ(lastOfEach[i], 0.1f + 0.0005f * static_cast<float>(i)) << i;
    EXPECT_TRUE(allFull);
    EXPECT_EQ(h.coordinator->droppedAudioLevelCount(), 0u);
}

// 300 levels with no drain: 44 are dropped, so the ring holds 256. The stored tail is level 255,
// so the newest arrivals are the ones dropped.
TEST(DictationCoordinatorTest, AFullRingDropsTheNewestLevelsAndCountsThem) {
    CoordinatorHarness h;
    h.startRecording();
    for (int i = 0; i < 300; ++i) h.capture->levelHandler(0.1f + 0.001f * static_cast<float>(i));
    EXPECT_EQ(h.coordinator->droppedAudioLevelCount(), 44u);
    h.executor.advance(0.02);
    EXPECT_EQ(h.coordinator->audioLevels().back(), 0.1f + 0.001f * 255.0f);
}

// No executor step runs between the push and the check, so cancelling must bring the queued level
// into audioLevels itself.
TEST(DictationCoordinatorTest, LevelsOfASessionStillArriveWhenItEnds) {
    CoordinatorHarness h;
    h.startRecording();
    h.capture->levelHandler(0.7f);
    h.coordinator->cancelActiveDictation();
    EXPECT_EQ(h.coordinator->audioLevels().back(), 0.7f);
}

TEST(DictationCoordinatorTest, TheLevelHandlerAllocatesNothingOnTheAudioThread) {
    // Without working counters, a zero count would prove nothing, so the test stops here.
    ASSERT_TRUE(testsupport::allocationCountingWorks());
    CoordinatorHarness h;
    h.startRecording();
    const auto handler = h.capture->levelHandler;
    std::size_t allocations = 0;
    std::thread audio([&] {
        const std::size_t before = testsupport::countedAllocations;
        {
            // Only allocations inside this scope on the audio thread are counted, so the reads of
            // countedAllocations before and after it are not included.
            testsupport::CountingScope counting;
            // Nothing drains the ring during the loop, so after the first 256 pushes every call
            // takes the drop path, which is measured as well.
            for (int i = 0; i < 10000; ++i) handler(0.5f);
        }
        allocations = testsupport::countedAllocations - before;
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    // Most of them found the ring full: dropping allocates nothing either.
    EXPECT_EQ(h.coordinator->droppedAudioLevelCount(), 10000u - AudioLevelRing::capacity);
}

// ---- Starting ----

TEST(DictationCoordinatorTest, ASecondStartIsRefusedSilently) {
    // With a session running, a second hold returns false (key not consumed) and a daily-note
    // start does nothing. There is one capture start, no daily-note mode and no message, and the
    // only phase is the reveal at 0.145 s.
    CoordinatorHarness h;
    ASSERT_TRUE(h.holdTrigger());
    h.advanceTo(0.2);
    EXPECT_FALSE(h.holdTrigger());
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.capture->startCalls.size(), 1u);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0.145, recording}}));
    EXPECT_FALSE(h.coordinator->isDailyNoteMode());
    EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
}

// A start refreshes the key tap, reads both permissions, locks the speech model, captures the
// insertion target once and turns on the Escape fallback, all before the executor runs. Capture
// then starts with the device ID and UID the device double resolves.
TEST(DictationCoordinatorTest, AStartSetsUpTheSession) {
    CoordinatorHarness h;
    h.executor.clock().setWallTime(1'000'000);
    ASSERT_TRUE(h.holdTrigger());
    EXPECT_EQ(h.keys->tapRefreshes, 1);
    EXPECT_TRUE(h.coordinator->microphoneIsAuthorized());
    EXPECT_TRUE(h.coordinator->accessibilityIsAuthorized());
    EXPECT_FALSE(h.coordinator->canChangeSpeechModel());
    EXPECT_EQ(h.insertion->targetCaptures, 1);
    EXPECT_TRUE(h.fallback->isActive());
    h.executor.runUntilIdle();
    ASSERT_EQ(h.capture->startCalls.size(), 1u);
    EXPECT_EQ(h.capture->startCalls[0].deviceID, 7u);
    EXPECT_EQ(h.capture->startCalls[0].deviceUID, "usb-mic");
}

// With no device resolved, the start passes no UID. A daily-note start captures no insertion
// target and shows recording at once, not after the reveal delay.
TEST(DictationCoordinatorTest, ADailyNoteStartCapturesNoTarget) {
    CoordinatorHarness h;
    h.devices->device.reset();
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.coordinator->isDailyNoteMode());
    EXPECT_EQ(h.insertion->targetCaptures, 0);
    ASSERT_EQ(h.capture->startCalls.size(), 1u);
    EXPECT_EQ(h.capture->startCalls[0].deviceUID, std::nullopt);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, recording}}));
}

// An undecided microphone makes the hold return false and ask for access once; no phase, message,
// capture start or hot key follows.
TEST(DictationCoordinatorTest, WithoutMicrophonePermissionAStartAsksAndShowsNothing) {
    CoordinatorHarness h;
    h.permissionPlatform->status = MicrophoneAuthorization::notDetermined;
    EXPECT_FALSE(h.holdTrigger());
    h.executor.runUntilIdle();
    EXPECT_EQ(h.permissionPlatform->accessRequests, 1);
    EXPECT_TRUE(h.phases.empty());
    EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
    EXPECT_TRUE(h.capture->startCalls.empty());
    EXPECT_FALSE(h.fallback->isActive());
}

// Each row sets the status before requestMicrophone and, if it has an answer, the status that
// answer leaves. Only notDetermined asks, and refused, unanswered, denied and restricted all end
// refused.
TEST(DictationCoordinatorTest, MicrophoneRequests) {
    const struct {
        std::string name;
        MicrophoneAuthorization status;
        // With no answer, only the 4 s request limit ends the wait.
        std::optional<bool> answer;  // none: the user never answers
        bool refused;
    } rows[] = {
        {"already authorised", MicrophoneAuthorization::authorized, std::nullopt, false},
        {"granted", MicrophoneAuthorization::notDetermined, true, false},
        {"refused", MicrophoneAuthorization::notDetermined, false, true},
        {"unanswered", MicrophoneAuthorization::notDetermined, std::nullopt, true},
        {"denied", MicrophoneAuthorization::denied, std::nullopt, true},
        {"restricted", MicrophoneAuthorization::restricted, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        h.permissionPlatform->status = row.status;
        h.coordinator->requestMicrophone();
        h.executor.runUntilIdle();
        const bool asks = row.status == MicrophoneAuthorization::notDetermined;
        EXPECT_EQ(h.permissionPlatform->accessRequests, asks ? 1 : 0);
        if (row.answer) {
            h.permissionPlatform->status =
                *row.answer ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
            h.permissionPlatform->answer(*row.answer);
        }
        // Asking rows are moved to 4 s so an unanswered request reaches its limit; other rows are
        // checked at once.
        h.advanceTo(asks ? 4.0 : 0.0);
        // Where the refusal appears: unanswered shows it at 4 s, the others at 0.
        const double shownAt = asks && !row.answer ? 4.0 : 0.0;
        if (row.refused) {
            EXPECT_EQ(h.permissionPlatform->openedAnchors, std::vector<std::string>{"Privacy_Microphone"});
            EXPECT_EQ(h.coordinator->statusMessage(), microphoneRefused);
            // The refusal opens the microphone privacy pane and shows the error for 5 s, e.g. 4 to
            // 9 s for the unanswered row.
            h.advanceTo(shownAt + 5.0);
            EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{shownAt, P::error(microphoneRefused)},
                                                         {shownAt + 5.0, preparing}}));
        } else {
            EXPECT_TRUE(h.permissionPlatform->openedAnchors.empty());
            EXPECT_TRUE(h.phases.empty());
            EXPECT_TRUE(h.coordinator->microphoneIsAuthorized());
        }
        const bool denied = row.status == MicrophoneAuthorization::denied || row.status == MicrophoneAuthorization::restricted;
        // The tap is refreshed whenever the status was not denied or restricted at request time,
        // including refused and unanswered requests.
        EXPECT_EQ(h.keys->tapRefreshes, denied ? 0 : 1);
    }
}

// A refresh reads both permissions, and a restricted microphone counts as denied.
TEST(DictationCoordinatorTest, PermissionRefreshReadsEveryFlag) {
    CoordinatorHarness h;
    h.permissionPlatform->status = MicrophoneAuthorization::restricted;
    h.permissionPlatform->trusted = false;
    h.coordinator->refreshPermissionState();
    EXPECT_FALSE(h.coordinator->microphoneIsAuthorized());
    EXPECT_TRUE(h.coordinator->microphoneIsDenied());
    EXPECT_FALSE(h.coordinator->accessibilityIsAuthorized());
}

// The accessibility prompt is immediate. The tap refresh and the trust read follow at 0.65 s, not
// at 0.64 s, and only an untrusted result opens the accessibility privacy pane. No phase is shown
// in either case.
TEST(DictationCoordinatorTest, AccessibilityRequests) {
    for (const bool trusted : {true, false}) {
        CoordinatorHarness h;
        h.permissionPlatform->trusted = trusted;
        h.coordinator->requestAccessibility();
        EXPECT_EQ(h.permissionPlatform->prompts, 1);
        h.advanceTo(0.64);
        EXPECT_EQ(h.keys->tapRefreshes, 0);
        h.advanceTo(0.65);
        EXPECT_EQ(h.keys->tapRefreshes, 1);
        EXPECT_EQ(h.coordinator->accessibilityIsAuthorized(), trusted);
        EXPECT_EQ(h.permissionPlatform->openedAnchors,
                  trusted ? std::vector<std::string>{} : std::vector<std::string>{"Privacy_Accessibility"});
        EXPECT_TRUE(h.phases.empty());
    }
}

// A routing failure's own text becomes the status message and an error phase from 0 to 4 s, after
// which the phase returns to preparing; capture is never started.
TEST(DictationCoordinatorTest, AnUnresolvableMicrophoneShowsTheRoutingError) {
    for (const std::string text : {"No allowed microphone is connected. Check Settings, Devices.",
                                   "No microphone is connected."}) {
        CoordinatorHarness h;
        h.devices->deviceID = DictationInputDevices::RoutingFailure{text};
        EXPECT_FALSE(h.holdTrigger());
        EXPECT_EQ(h.coordinator->statusMessage(), text);
        h.advanceTo(3.99);
        EXPECT_EQ(h.coordinator->phase(), P::error(text));
        h.advanceTo(4.0);
        EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, P::error(text)}, {4.0, preparing}}));
        EXPECT_TRUE(h.capture->startCalls.empty());
    }
}

// A held trigger shows recording only at 0.145 s, with nothing at 0.144 s, while a toggle shows it
// at 0.
TEST(DictationCoordinatorTest, AHeldStartRevealsAfterTheDelayAndAToggleAtOnce) {
    CoordinatorHarness h;
    ASSERT_TRUE(h.holdTrigger());
    h.advanceTo(0.144);
    EXPECT_TRUE(h.phases.empty());
    h.advanceTo(0.145);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0.145, recording}}));

    CoordinatorHarness toggled;
    toggled.toggle();
    toggled.executor.runUntilIdle();
    EXPECT_EQ(toggled.phases, (std::vector<TimedPhase>{{0, recording}}));
}

// Releasing at 0.1 s, before the 0.145 s reveal, records only a return to preparing. The started
// session is abandoned, the hot key is removed and the speech model may change again.
TEST(DictationCoordinatorTest, AnEarlyReleaseNeverShowsRecording) {
    CoordinatorHarness h;
    ASSERT_TRUE(h.holdTrigger());
    h.advanceTo(0.1);
    h.keys->installed.onPotentialDictationCancel();
    h.advanceTo(1.0);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0.1, preparing}}));
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
}

// A capture start that never completes is abandoned at 2.5 s, not at 2.49 s. The device list is
// refreshed once, and the timeline gets preparing then a 4 s error from 2.5 to 6.5 s.
TEST(DictationCoordinatorTest, ACaptureStartPastItsLimitClearsTheSession) {
    CoordinatorHarness h;
    h.capture->starts.holds = true;
    h.toggle();
    h.advanceTo(2.49);
    EXPECT_TRUE(h.capture->abandoned.empty());
    h.advanceTo(2.5);
    const Uuid session = *h.startedSession();
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{session});
    EXPECT_EQ(h.devices->refreshes, 1);
    EXPECT_EQ(h.coordinator->statusMessage(), audioNotResponding);
    EXPECT_FALSE(h.fallback->isActive());
    h.advanceTo(7);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{
                            {0, recording}, {2.5, preparing}, {2.5, P::error(audioNotResponding)}, {6.5, preparing}}));

    // The late start is not awaited any more: the abandon made first discards it.
    h.capture->starts.release();
    h.executor.runUntilIdle();
    // Unlike a late start of a cancelled session, which is abandoned again, this one adds no
    // second abandon, phase or message.
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{session});
    EXPECT_EQ(h.phases.size(), 4u);
    EXPECT_EQ(h.coordinator->statusMessage(), audioNotResponding);
}

// Three seconds of suspension pass the 2.5 s start limit, so resuming must show the timeout even
// though little time ran while awake.
TEST(DictationCoordinatorTest, TimeSpentSuspendedCountsTowardsTheCaptureStartLimit) {
    CoordinatorHarness h;
    h.capture->starts.holds = true;
    h.toggle();
    h.executor.runUntilIdle();
    h.executor.clock().suspend(3);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->statusMessage(), audioNotResponding);
}

// A start that throws is handled at time 0 like the timeout: abandon, one device refresh, and the
// exception's text as a 4 s error.
TEST(DictationCoordinatorTest, AFailedCaptureStartShowsItsText) {
    const std::string text = "Microphone could not start. Check your input device and try again.";
    CoordinatorHarness h;
    h.capture->starts.error = std::make_exception_ptr(std::runtime_error(text));
    h.toggle();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
    EXPECT_EQ(h.devices->refreshes, 1);
    EXPECT_EQ(h.coordinator->statusMessage(), text);
    h.advanceTo(4);
    EXPECT_EQ(h.phases,
              (std::vector<TimedPhase>{{0, recording}, {0, preparing}, {0, P::error(text)}, {4, preparing}}));
}

// The cancel at 0.1 s abandons the session once, and the start that completes later abandons it
// again. No device refresh follows, because the start did not fail.
TEST(DictationCoordinatorTest, AStartThatSucceedsForACancelledSessionIsAbandoned) {
    CoordinatorHarness h;
    h.capture->starts.holds = true;
    ASSERT_TRUE(h.holdTrigger());
    h.advanceTo(0.1);
    h.keys->installed.onPotentialDictationCancel();
    h.capture->starts.release();
    h.executor.runUntilIdle();
    const Uuid session = *h.startedSession();
    EXPECT_EQ(h.capture->abandoned, (std::vector<Uuid>{session, session}));
    EXPECT_EQ(h.devices->refreshes, 0);
}

// Capture starts late, at 1.0 s, with no audio received. At 2.5 s, but not at 2.49 s, silence is
// reported unless audio arrived, the recording was paused or the session was replaced.
TEST(DictationCoordinatorTest, SilentMicrophone) {
    const std::string named = "No sound from Studio Mic. Check Settings, Audio.";
    const std::string unnamed = "No sound from the microphone. Check Settings, Audio.";
    const struct {
        std::string name;
        std::function<void(CoordinatorHarness&)> meanwhile;  // at 1.2 s, after capture started at 1.0 s
        std::optional<std::string> shown;
    } rows[] = {
        {"named device", [](CoordinatorHarness&) {}, named},
        {"no device resolves", [](CoordinatorHarness& h) { h.devices->device.reset(); }, unnamed},
        {"audio arrived", [](CoordinatorHarness& h) { h.capture->receivedAudio = true; }, std::nullopt},
        {"paused", [](CoordinatorHarness& h) { h.coordinator->pauseRecording(); }, std::nullopt},
        {"replaced session",
         [](CoordinatorHarness& h) {
             // The new session starts without a hold, so at 2.5 s the earlier session's silence
             // check must leave it alone.
             h.coordinator->cancelActiveDictation();
             h.capture->starts.holds = false;
             h.startRecording();
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        // The capture double is set to report no audio, which is the condition the silence check
        // looks for.
        h.capture->receivedAudio = false;
        h.capture->starts.holds = true;
        h.toggle();
        h.advanceTo(1.0);
        h.capture->starts.release();
        h.executor.runUntilIdle();
        h.advanceTo(1.2);
        row.meanwhile(h);
        h.advanceTo(2.49);
        EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
        h.advanceTo(2.5);
        if (row.shown) {
            EXPECT_EQ(h.coordinator->statusMessage(), *row.shown);
            EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
            h.advanceTo(6.5);
            // A silent microphone ends the session the same way a start timeout does: preparing
            // and the error both at 2.5 s, then preparing after the 4 s dwell.
            EXPECT_EQ(h.phases, (std::vector<TimedPhase>{
                                    {0, recording}, {2.5, preparing}, {2.5, P::error(*row.shown)}, {6.5, preparing}}));
        } else {
            EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
            EXPECT_EQ(h.coordinator->phase(), recording);
        }
    }
}

// ---- Cancel requests and the Escape fallback ----

TEST(DictationCoordinatorTest, CancelRequestsWhileAShortcutIsCapturedPassKeyboardOnly) {
    // While a shortcut is being captured, the Escape key passes through unhandled, but a pointer
    // request on the overlay still arms a confirmation.
    CoordinatorHarness h;
    h.startRecording();
    h.settings->isCapturingMacroShortcut().set(true);
    EXPECT_FALSE(h.keys->installed.onEscape());
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_TRUE(h.coordinator->requestCancellation(recordingButton));
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), recordingButton);
}

// With nothing to cancel, every route returns false and leaves no phase.
TEST(DictationCoordinatorTest, CancelRequestWithNothingCancellablePassesThrough) {
    CoordinatorHarness h;
    EXPECT_FALSE(h.keys->installed.onEscape());
    EXPECT_FALSE(h.coordinator->requestCancellation(recordingButton));
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_FALSE(h.coordinator->cancelActiveDictation());
    EXPECT_TRUE(h.phases.empty());
}

// The first Escape at 0.5 s arms a keyboard confirmation. A press 0.1 s later counts as a repeat,
// and one 1 s later confirms: the session is abandoned, and the cancelled phase shows from 1.5 s
// to 1.72 s.
TEST(DictationCoordinatorTest, TwoStepCancel) {
    CoordinatorHarness h;
    h.startRecording();
    h.advanceTo(0.5);
    EXPECT_TRUE(h.keys->installed.onEscape());
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), keyboard);
    h.advanceTo(0.6);
    EXPECT_TRUE(h.keys->installed.onEscape());  // a repeat: ignored, still swallowed
    h.advanceTo(1.5);
    EXPECT_TRUE(h.keys->installed.onEscape());
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
    EXPECT_FALSE(h.fallback->isActive());
    h.advanceTo(3);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, recording}, {1.5, cancelled}, {1.72, preparing}}));
}

// An armed confirmation clears itself 1.5 s after arming (0.5 to 2.0 s) without cancelling
// anything.
TEST(DictationCoordinatorTest, AnArmedCancelDisarmsItselfAfterItsTimeOut) {
    CoordinatorHarness h;
    h.startRecording();
    h.advanceTo(0.5);
    h.fallback->onEscape();
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), keyboard);
    h.advanceTo(1.99);
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), keyboard);
    h.advanceTo(2.0);
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_EQ(h.coordinator->phase(), recording);
}

// A pointer request replaces the keyboard arming and restarts the timeout from 1.0 s. The
// confirmation therefore survives past 2.0 s, when the keyboard one would have expired, and is
// gone by 2.5 s.
TEST(DictationCoordinatorTest, APointerRequestAfterAKeyboardOneArmsAgain) {
    CoordinatorHarness h;
    h.startRecording();
    h.advanceTo(0.5);
    EXPECT_TRUE(h.keys->installed.onEscape());
    h.advanceTo(1.0);
    EXPECT_TRUE(h.coordinator->requestCancellation(recordingButton));
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), recordingButton);
    h.advanceTo(2.2);
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), recordingButton);
    h.advanceTo(2.5);
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_EQ(h.coordinator->phase(), recording);
}

// The fallback hot key stays on through a pause, goes off while a shortcut is captured and comes
// back after. That makes two registrations; the capture and the final cancel make two
// unregistrations.
TEST(DictationCoordinatorTest, TheEscapeFallbackFollowsTheSessionAndTheShortcutRecorder) {
    CoordinatorHarness h;
    h.startRecording();
    EXPECT_TRUE(h.fallback->isActive());
    h.coordinator->pauseRecording();
    h.executor.runUntilIdle();
    h.settings->isCapturingMacroShortcut().set(true);
    EXPECT_FALSE(h.fallback->isActive());
    h.settings->isCapturingMacroShortcut().set(false);
    EXPECT_TRUE(h.fallback->isActive());

    // The hot key cancels in two presses, like the other routes.
    h.registrar->action();
    h.advanceTo(0.3);
    // The second press 0.3 s after the first confirms the cancel.
    h.registrar->action();
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_EQ(h.registrar->registrations, 2);
    EXPECT_EQ(h.registrar->unregistrations, 2);
}

// A refused registration leaves the fallback off with its failure flag set. Cancelling clears the
// flag, and the next start registers again.
TEST(DictationCoordinatorTest, ARefusedHotKeyIsRetriedAtTheNextStart) {
    CoordinatorHarness h;
    h.registrar->refuses = true;
    h.startRecording();
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_TRUE(h.fallback->registrationDidFail());
    h.coordinator->cancelActiveDictation();
    EXPECT_FALSE(h.fallback->registrationDidFail());

    h.registrar->refuses = false;
    h.advanceTo(1);
    h.startRecording();
    EXPECT_TRUE(h.fallback->isActive());
    EXPECT_EQ(h.registrar->registrations, 2);
}

// ---- Pause and resume ----

TEST(DictationCoordinatorTest, PauseAndResumeStates) {
    // Each row runs one pause or resume request whose capture call may fail or hold past the 2.5 s
    // limit. A failed pause silently stays unpaused, and a failed resume stays paused with a
    // message. The phase stays recording in every row.
    const auto failure = std::make_exception_ptr(std::runtime_error("capture"));
    const struct {
        std::string name;
        bool pausing;
        bool holdsPastLimit;
        std::exception_ptr error;
        bool paused;
        std::optional<std::string> message;
    } rows[] = {
        {"pause succeeds", true, false, nullptr, true, std::nullopt},
        {"pause fails", true, false, failure, false, std::nullopt},
        {"pause passes its limit", true, true, nullptr, false, std::nullopt},
        {"resume succeeds", false, false, nullptr, false, std::nullopt},
        {"resume fails", false, false, failure, true, "Could not resume recording"},
        {"resume passes its limit", false, true, nullptr, true, "Could not resume recording"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        h.startRecording();
        if (!row.pausing) {
            h.coordinator->pauseRecording();
            h.executor.runUntilIdle();
            ASSERT_TRUE(h.coordinator->isRecordingPaused());
        }
        // Selects the capture call this row scripts; the other keeps its defaults.
        auto& script = row.pausing ? h.capture->pauses : h.capture->resumes;
        script.holds = row.holdsPastLimit;
        script.error = row.error;
        row.pausing ? h.coordinator->pauseRecording() : h.coordinator->resumeRecording();
        h.advanceTo(row.holdsPastLimit ? 2.5 : 0.0);
        EXPECT_EQ(h.coordinator->isRecordingPaused(), row.paused);
        EXPECT_EQ(h.coordinator->statusMessage(), row.message);
        EXPECT_EQ(h.coordinator->phase(), recording);

        // The request has ended: another one goes through.
        h.capture->pauses = {};
        h.capture->resumes = {};
        row.paused ? h.coordinator->resumeRecording() : h.coordinator->pauseRecording();
        h.executor.runUntilIdle();
        EXPECT_EQ(h.capture->pauses.calls + h.capture->resumes.calls, 1);
        EXPECT_EQ(h.coordinator->isRecordingPaused(), !row.paused);
        EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
    }
}

// A pause is refused before a held start is revealed, and also while the capture start is pending,
// even though a toggled start already shows recording.
TEST(DictationCoordinatorTest, NoPauseBeforeTheRevealOrBeforeCaptureIsReady) {
    CoordinatorHarness held;
    ASSERT_TRUE(held.holdTrigger());
    held.advanceTo(0.1);
    held.coordinator->pauseRecording();
    held.executor.runUntilIdle();
    EXPECT_EQ(held.capture->pauses.calls, 0);

    CoordinatorHarness starting;
    starting.capture->starts.holds = true;
    starting.toggle();
    starting.executor.runUntilIdle();
    ASSERT_EQ(starting.coordinator->phase(), recording);
    starting.coordinator->pauseRecording();
    starting.executor.runUntilIdle();
    EXPECT_EQ(starting.capture->pauses.calls, 0);
}

// While a pause call is held, repeat pauses and a resume are dropped, and the state stays unpaused
// until the call returns.
TEST(DictationCoordinatorTest, APauseInFlightBlocksFurtherRequests) {
    CoordinatorHarness h;
    h.startRecording();
    h.capture->pauses.holds = true;
    h.coordinator->pauseRecording();
    h.coordinator->pauseRecording();
    h.coordinator->resumeRecording();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.capture->pauses.calls, 1);
    EXPECT_EQ(h.capture->resumes.calls, 0);
    EXPECT_FALSE(h.coordinator->isRecordingPaused());
}

TEST(DictationCoordinatorTest, PausedTimeDoesNotCount) {
    CoordinatorHarness h;
    h.startRecording();
    // The shown time moves in ticks of 0.1 s.
    h.advanceTo(1.05);
    // The elapsed time advances in 0.1 s steps, so 1.05 s reads as about 1.0.
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 1.0, 0.051);
    h.advanceTo(3.0);
    h.coordinator->pauseRecording();
    h.executor.runUntilIdle();
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 3.0, 1e-9);
    h.advanceTo(8.0);
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 3.0, 1e-9);
    h.coordinator->resumeRecording();
    h.executor.runUntilIdle();
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 3.0, 1e-9);
    h.advanceTo(9.05);
    // Only the 1.05 s since the resume at 8.0 s are added to the 3.0 s, giving about 4.0; the
    // paused 5 s do not count.
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 4.0, 0.051);
}

// A pause held through a cancel, then completed during a new session started at 1 s, must not mark
// the new session paused or stop its clock (about 1.0 s at 2.05 s). A fresh pause then still
// works, as the second pause call.
TEST(DictationCoordinatorTest, APauseStillInFlightWhenTheSessionEndsTouchesOnlyItsFlag) {
    CoordinatorHarness h;
    h.startRecording();
    h.capture->pauses.holds = true;
    h.coordinator->pauseRecording();
    h.executor.runUntilIdle();
    h.coordinator->cancelActiveDictation();
    h.advanceTo(1);
    h.capture->pauses.holds = false;
    h.startRecording();
    h.capture->pauses.release();
    h.executor.runUntilIdle();
    EXPECT_FALSE(h.coordinator->isRecordingPaused());
    h.advanceTo(2.05);
    EXPECT_NEAR(h.coordinator->recordingElapsed(), 1.0, 0.051);
    h.coordinator->pauseRecording();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.capture->pauses.calls, 2);
    EXPECT_TRUE(h.coordinator->isRecordingPaused());
}

// Cancelling a paused recording resets pause, elapsed time and the model lock, and leaves nothing
// cancellable, so a second cancel returns false.
TEST(DictationCoordinatorTest, CancellingARecordingClearsTheSession) {
    CoordinatorHarness h;
    h.startRecording();
    h.coordinator->pauseRecording();
    h.executor.runUntilIdle();
    EXPECT_TRUE(h.coordinator->cancelActiveDictation());
    EXPECT_FALSE(h.coordinator->isRecordingPaused());
    EXPECT_EQ(h.coordinator->recordingElapsed(), 0.0);
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
    EXPECT_FALSE(h.coordinator->hasCancellableWork());
    EXPECT_FALSE(h.coordinator->cancelActiveDictation());
}

// ---- Transient phases ----

TEST(DictationCoordinatorTest, ANewerTransientEndsTheOlderDwellWithoutEffect) {
    const P noTranscription = P::error("No transcription yet");
    CoordinatorHarness h;
    h.keys->installed.onCopyLast();
    h.advanceTo(0.5);
    h.keys->installed.onPasteLast();
    h.advanceTo(3);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, noTranscription}, {0.5, noTranscription}, {1.7, preparing}}));
    EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
}

// Recording started at 0.5 s replaces the dwell, and its end at 1.2 s does not return to
// preparing.
TEST(DictationCoordinatorTest, ADirectPhaseChangeEndsADwellWithoutEffect) {
    CoordinatorHarness h;
    h.keys->installed.onCopyLast();
    h.advanceTo(0.5);
    h.startRecording();
    h.advanceTo(3);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, P::error("No transcription yet")}, {0.5, recording}}));
}

// A transient during a daily-note recording returns to recording after 1.2 s, and daily-note mode
// stays on.
TEST(DictationCoordinatorTest, ATransientDuringARecordingFallsBackToRecording) {
    CoordinatorHarness h;
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.advanceTo(1);
    h.keys->installed.onCopyLast();
    h.advanceTo(3);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, recording}, {1, P::error("No transcription yet")}, {2.2, recording}}));
    EXPECT_TRUE(h.coordinator->isDailyNoteMode());

    // Idle at the end of a dwell: the daily-note mode ends.
    h.coordinator->cancelActiveDictation();
    // The cancel shows the cancelled phase for 0.22 s. Daily-note mode ends only when that dwell
    // ends in preparing.
    EXPECT_TRUE(h.coordinator->isDailyNoteMode());
    h.advanceTo(3.22);
    EXPECT_EQ(h.coordinator->phase(), preparing);
    EXPECT_FALSE(h.coordinator->isDailyNoteMode());
}

// Two seconds suspended exceed the 1.2 s dwell, so draining after the suspension returns to
// preparing.
TEST(DictationCoordinatorTest, ADwellCountsTimeSpentSuspended) {
    CoordinatorHarness h;
    h.keys->installed.onCopyLast();
    h.executor.clock().suspend(2);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->phase(), preparing);
}

// Copy puts the last entry's text on the clipboard at once, and paste inserts it through the
// executor into the captured target. copied dwells 0.22 s and inserted 0.2 s, and reusing an entry
// adds nothing to history.
TEST(DictationCoordinatorTest, ReusingTheLastTranscript) {
    CoordinatorHarness h;
    TranscriptEntry entry;
    entry.id = Uuid::random();
    entry.text = "hello world";
    h.history->add(entry);

    h.keys->installed.onCopyLast();
    EXPECT_EQ(h.insertion->copied, std::vector<std::string>{"hello world"});
    h.advanceTo(1);
    h.keys->installed.onPasteLast();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.insertion->inserted.size(), 1u);
    EXPECT_EQ(h.insertion->inserted[0].first, "hello world");
    EXPECT_EQ(h.insertion->inserted[0].second, InsertionTarget{4242});
    h.advanceTo(2);
    EXPECT_EQ(h.phases, (std::vector<TimedPhase>{{0, P::copied()}, {0.22, preparing}, {1, P::inserted()}, {1.2, preparing}}));
    EXPECT_EQ(h.history->entries().size(), 1u);
}
