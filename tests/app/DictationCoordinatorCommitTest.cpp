// Committing, transients and re-use, model preparation: the second half of the coordinator.

#include "app/DictationCoordinator.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "tests/app/DictationCoordinatorFakes.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <thread>

using namespace quenly;
using namespace quenly::testing;

namespace {

using P = DictationPhase;
// Phase values the recorded timelines and phase checks below are compared against.
const P preparing = P::preparing();
const P ready = P::ready();
const P recording = P::recording();
const P transcribing = P::transcribing();
// A cancellation that comes from the pointer and is aimed at the recording target, as an on-screen
// cancel control would send it.
const auto recordingButton = CancellationConfirmationSource::pointer(OverlayCancelTarget::recording);
// Shown when a stop hangs too long or returns no file; its dwell is 4 s.
const std::string recordingNotFinished = "Recording could not be finished. This computer's audio isn't responding.";
// Shown in place of an error whose text is empty, both for transcription failures and for model
// failures.
const std::string modelUnavailable = "Speech model unavailable. Retry from Settings.";

// The fakes' error slots hold an exception_ptr, so each message is wrapped in a runtime_error.
std::exception_ptr failure(const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); }

// Runs one preparation to the end on the manual executor and asserts ready, so later steps start
// from a loaded model.
void makeModelReady(CoordinatorHarness& h) {
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::ready());
}

// The error is set for this one preparation only and then cleared, so a later prepareModel in the
// same test succeeds.
void failModel(CoordinatorHarness& h, const std::string& description) {
    h.engine->preparations.error = failure(description);
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    h.engine->preparations.error = nullptr;
}

// A refused start leaves a status message behind, and its dwell is over after 5 s.
void primeStatusMessage(CoordinatorHarness& h) {
    // A routing failure makes the next start be refused with this text.
    h.devices->deviceID = DictationInputDevices::RoutingFailure{"No microphone is connected."};
    h.holdTrigger();
    // Waits past the refusal's error phase so the trigger under test starts from ready with the
    // message still set.
    h.advanceTo(h.time() + 5);
    // Device 7 routes again, so a later start in the same test is not refused as well.
    h.devices->deviceID = std::uint32_t{7};
}

// Puts an entry straight into the history, giving copy-last and paste-last something to act on
// without running a dictation.
void addTranscript(CoordinatorHarness& h, const std::string& text) {
    TranscriptEntry entry;
    entry.id = Uuid::random();
    entry.text = text;
    h.history->add(entry);
}

// Daily-note appends finish on a worker.
void runUntilCommitEnds(CoordinatorHarness& h) {
    // Runs until the phase leaves transcribing rather than until idle, so the transient that
    // follows, such as inserted, noteSaved or an error, is still current when the test looks at
    // it.
    h.executor.runUntil([&] { return h.coordinator->phase() != transcribing; });
}

// A regular file where a folder must be makes every write below it fail.
void block(CoordinatorHarness& h, const std::filesystem::path& folder) { h.folder.write(folder, "not a folder"); }
// Deleting the placeholder lets writes under the folder succeed again.
void unblock(CoordinatorHarness& h, const std::filesystem::path& folder) { std::filesystem::remove(h.folder / folder); }

// Returns the phases recorded from index mark onward, each with its time; tests take mark from
// phases.size() just before the step they check.
std::vector<TimedPhase> since(const CoordinatorHarness& h, std::size_t mark) {
    return {h.phases.begin() + static_cast<std::ptrdiff_t>(mark), h.phases.end()};
}

}  // namespace

// ---- Committing ----

TEST(DictationCoordinatorTest, ACommittedDictationIsPastedRecordedAndShown) {
    // The full insertion path: capture file, claim, transcription, paste, history entry, word
    // ledger, file removal and the transient timeline.
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    const Uuid session = *h.startedSession();
    // The capture fake writes a file per session, so its deletion after the commit can be checked.
    const auto file = h.capture->fileFor(session);
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::size_t mark = h.phases.size();
    // Committing at t = 2 after a start at 0 makes the recorded audio 2 s long.
    h.advanceTo(2);
    h.toggle();
    EXPECT_EQ(h.coordinator->phase(), transcribing);
    // The fallback is active only while the commit runs; it is checked again after the run to be
    // off.
    EXPECT_TRUE(h.fallback->isActive());
    // The speech model cannot be changed while a transcription is in flight.
    EXPECT_FALSE(h.coordinator->canChangeSpeechModel());
    h.executor.runUntilIdle();

    // The session's audio is claimed exactly once, and the claimed file is what the engine
    // transcribes.
    EXPECT_EQ(h.capture->claimed, std::vector<Uuid>{session});
    ASSERT_EQ(h.engine->transcribed.size(), 1u);
    EXPECT_EQ(h.engine->transcribed[0].first, file);
    ASSERT_EQ(h.insertion->inserted.size(), 1u);
    EXPECT_EQ(h.insertion->inserted[0].first, "hello world");
    // The text goes to the target the fakes report for the focused app.
    EXPECT_EQ(h.insertion->inserted[0].second, InsertionTarget{4242});
    ASSERT_EQ(h.history->entries().size(), 1u);
    const TranscriptEntry entry = h.history->entries()[0];
    EXPECT_EQ(entry.text, "hello world");
    // For an insertion, createdAt is the time the transcript arrived, here the commit time 2.
    EXPECT_EQ(entry.createdAt, Date::fromUnixSeconds(2));
    EXPECT_DOUBLE_EQ(entry.audioDuration, 2.0);
    EXPECT_EQ(entry.wordCount, 2);
    EXPECT_EQ(entry.tokenCount, 2);
    EXPECT_EQ(entry.tokenCountSource, TranscriptTokenCountSource::parakeet);
    EXPECT_EQ(h.wordUsage->lifetimeTranscripts(), 1);
    // Once the entry is saved, the recording file is deleted.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
    EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
    h.advanceTo(3);
    // Inserted is shown at 2 together with transcribing and ends 0.2 s later; advancing to 3 lets
    // that dwell run out.
    EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{2, transcribing}, {2, P::inserted()}, {2.2, ready}}));
}

// Each row sets the engine's token count and source, then checks what the saved entry holds.
TEST(DictationCoordinatorTest, EntryValues) {
    const struct {
        std::string name;
        DictationDestination destination;
        std::int64_t engineTokens;
        TranscriptTokenCountSource source;
        Date createdAt;
        std::int64_t tokens;
    } rows[] = {
        {"insertion: the transcript's time", DictationDestination::insertion, 5, TranscriptTokenCountSource::parakeet,
         Date::fromUnixSeconds(3), 5},
        {"daily note: the recording's start", DictationDestination::dailyNote, 5,
         TranscriptTokenCountSource::parakeet, Date::fromUnixSeconds(1), 5},
        {"negative token count", DictationDestination::insertion, -1, TranscriptTokenCountSource::parakeet,
         Date::fromUnixSeconds(3), 0},
        {"estimated count", DictationDestination::insertion, 2, TranscriptTokenCountSource::estimated,
         Date::fromUnixSeconds(3), 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        makeModelReady(h);
        // Seven words with a token count set apart, so wordCount is counted from the text and not
        // taken from tokens.
        h.engine->transcript = {"one two three four five six seven", row.engineTokens, row.source};
        h.advanceTo(1);
        // A daily-note start goes through its own shortcut; an insertion is started by the toggle.
        if (row.destination == DictationDestination::dailyNote) {
            h.keys->installed.onStartDailyNote();
        } else {
            h.toggle();
        }
        // Lets the start finish so the recording exists before the clock moves.
        h.executor.runUntilIdle();
        // Start at 1 and commit at 3: an insertion's createdAt is 3, the commit time, and a daily
        // note's is 1, the recording's start. The negative row shows a count below zero stored as
        // 0.
        h.advanceTo(3);
        h.toggle();
        runUntilCommitEnds(h);
        ASSERT_EQ(h.history->entries().size(), 1u);
        const auto& entry = h.history->entries()[0];
        EXPECT_EQ(entry.createdAt, row.createdAt);
        EXPECT_EQ(entry.tokenCount, row.tokens);
        EXPECT_EQ(entry.tokenCountSource, row.source);
        EXPECT_EQ(entry.text, "one two three four five six seven");
        EXPECT_EQ(entry.wordCount, 7);
    }
}

// Commit at 1, stop held until 1.5, then a 2 s transcription that ends at 3.5, with a 4 s suspend
// at 2.5.
TEST(DictationCoordinatorTest, TranscriptionTimeCountsTheStopThePreparationAndASuspend) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.capture->stops.holds = true;
    h.engine->transcriptionLatency = 2;
    h.advanceTo(1);
    h.toggle();
    h.advanceTo(1.5);
    h.capture->stops.release();
    h.advanceTo(2.5);
    h.executor.clock().suspend(4);
    h.advanceTo(3.5);
    h.executor.runUntilIdle();
    ASSERT_EQ(h.history->entries().size(), 1u);
    // 6.5 s = the 2.5 s of clock time from the commit at 1 to the end at 3.5, which includes the
    // held stop, plus the 4 s of suspend counted on top.
    EXPECT_NEAR(h.history->entries()[0].transcriptionDuration, 6.5, 1e-9);
}

// The model is changed after the commit but before the stop returns; the engine gets the new one.
TEST(DictationCoordinatorTest, TheSpeechModelIsReadWhenTranscribing) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.capture->stops.holds = true;
    h.toggle();
    h.executor.runUntilIdle();
    // Changing the setting here shows the model is read when transcription starts, not when the
    // commit is made.
    h.settings->setSpeechModel(SpeechModel::ultra);
    h.capture->stops.release();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.engine->transcribed.size(), 1u);
    EXPECT_EQ(h.engine->transcribed[0].second, SpeechModel::ultra);
}

// Each row prepares a failure before the commit and gives the text, its dwell and whether the
// transcript still reaches the history.
TEST(DictationCoordinatorTest, CommitFailures) {
    const struct {
        std::string name;
        std::function<void(CoordinatorHarness&)> script;  // before the commit
        std::optional<std::string> shown;
        double dwell;
        bool recorded;
    } rows[] = {
        {"transcription fails", [](CoordinatorHarness& h) { h.engine->transcriptions.error = failure("Audio unreadable."); },
         "Audio unreadable.", 2.0, false},
        {"an error without words", [](CoordinatorHarness& h) { h.engine->transcriptions.error = failure(""); },
         modelUnavailable, 2.0, false},
        {"empty transcript", [](CoordinatorHarness& h) { h.engine->transcript.text = ""; }, "No speech detected", 0.45,
         false},
        {"insertion fails, trusted", [](CoordinatorHarness& h) { h.insertion->outcome = InsertionOutcome::failed; },
         "Transcript saved, insertion failed", 2.0, true},
        {"insertion fails, not trusted",
         [](CoordinatorHarness& h) {
             // The paste fails while Accessibility is not trusted, so the text points to Settings
             // instead of the plain insertion failure.
             h.insertion->outcome = InsertionOutcome::failed;
             h.permissionPlatform->trusted = false;
         },
         "Transcript saved. Allow Accessibility in Settings to insert.", 2.0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        makeModelReady(h);
        h.startRecording();
        const auto file = h.capture->fileFor(*h.startedSession());
        row.script(h);
        // Only commits that record an entry refresh the key tap, once; failures that record
        // nothing leave the count unchanged.
        const int tapRefreshes = h.keys->tapRefreshes;
        const std::size_t mark = h.phases.size();
        h.advanceTo(1);
        h.toggle();
        h.executor.runUntilIdle();
        EXPECT_EQ(h.coordinator->statusMessage(), row.shown);
        EXPECT_EQ(h.history->entries().size(), row.recorded ? 1u : 0u);
        // The recording file is removed on every failure path, not only on success.
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(h.fallback->isActive());
        EXPECT_EQ(h.keys->tapRefreshes, tapRefreshes + (row.recorded ? 1 : 0));
        h.advanceTo(5);
        // Each failure shows its error at the commit time 1 and returns to ready after that row's
        // dwell; every row has a shown text, so the dereference holds.
        EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{1, transcribing}, {1, P::error(*row.shown)},
                                                           {1 + row.dwell, ready}}));
    }
}

TEST(DictationCoordinatorTest, ARecordingThatCannotBeStopped) {
    // Two ways a stop can fail: it never returns, or it returns without a file.
    for (const bool hangs : {true, false}) {
        SCOPED_TRACE(hangs ? "stop hangs" : "stop gives no file");
        CoordinatorHarness h;
        makeModelReady(h);
        h.startRecording();
        h.capture->stops.holds = hangs;
        // An empty optional is how the fake reports a stop that produced no file.
        if (!hangs) h.capture->stopAnswer = std::optional<std::filesystem::path>();
        const std::size_t mark = h.phases.size();
        h.advanceTo(1);
        h.toggle();
        // A hanging stop is given up 3 s after the commit at 1; a missing file fails at once.
        h.advanceTo(hangs ? 4.0 : 1.0);
        // Either way the session is abandoned rather than claimed, and nothing is transcribed.
        EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
        EXPECT_EQ(h.coordinator->statusMessage(), recordingNotFinished);
        EXPECT_TRUE(h.engine->transcribed.empty());
        EXPECT_TRUE(h.capture->claimed.empty());
        const double shownAt = hangs ? 4.0 : 1.0;
        h.advanceTo(shownAt + 4);
        // The error phase starts when the failure is known and lasts 4 s.
        EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{1, transcribing},
                                                           {shownAt, P::error(recordingNotFinished)},
                                                           {shownAt + 4, ready}}));
    }
}

// The capture start is held, so the commit at 0.5 comes before any audio exists.
TEST(DictationCoordinatorTest, ACommitBeforeCaptureStartedAbandonsSilently) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.capture->starts.holds = true;
    ASSERT_TRUE(h.holdTrigger());
    h.advanceTo(0.5);
    h.keys->installed.onDictationCommit();
    EXPECT_EQ(h.coordinator->phase(), ready);
    // The pending session is abandoned without a stop call and without a status message, and the
    // phase goes straight back to ready.
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
    EXPECT_EQ(h.capture->stops.calls, 0);
    EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
}

// Preparation is held mid-download when the recording is committed.
TEST(DictationCoordinatorTest, ACommitWhileTheModelDownloadsWaitsForIt) {
    CoordinatorHarness h;
    h.engine->preparations.holds = true;
    h.engine->stages = {ModelPreparationStage::downloading(0.5)};
    h.coordinator->prepareModel();
    h.startRecording();
    // The coordinator does not wait for a ready model itself: it moves to transcribing at once and
    // leaves the wait to the engine.
    h.toggle();
    EXPECT_EQ(h.coordinator->phase(), transcribing);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.insertion->inserted.size(), 1u);  // the bridge's own wait is its part
}

// Cancelling at 1, while the 2 s transcription is still running.
TEST(DictationCoordinatorTest, CancellingDuringTheTranscriptionDeliversNothing) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    const auto file = h.capture->fileFor(*h.startedSession());
    h.engine->transcriptionLatency = 2;
    const std::size_t mark = h.phases.size();
    h.toggle();
    h.advanceTo(1);
    EXPECT_TRUE(h.coordinator->requestCancellation(recordingButton));
    // A second request while the cancel is under way also returns true.
    EXPECT_TRUE(h.coordinator->requestCancellation(recordingButton));
    h.advanceTo(5);
    EXPECT_TRUE(h.insertion->inserted.empty());
    EXPECT_TRUE(h.history->entries().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Cancelled at 1 with a 0.22 s dwell; the transcript that arrives at 2 is neither pasted nor
    // saved, and the file is still removed.
    EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{0, transcribing}, {1, P::cancelled()}, {1.22, ready}}));
}

// The paste is held after the text was already handed to the insertion fake, then the dictation is
// cancelled.
TEST(DictationCoordinatorTest, CancellingAfterThePasteRecordsNothing) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.insertion->inserts.holds = true;
    h.toggle();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.insertion->inserted.size(), 1u);
    EXPECT_TRUE(h.coordinator->cancelActiveDictation());
    h.insertion->inserts.release();
    h.advanceTo(1);
    // Because the cancel came before the insert finished, the history gets no entry even though
    // the text was pasted.
    EXPECT_TRUE(h.history->entries().empty());
    EXPECT_EQ(h.coordinator->phase(), ready);
}

// Stopping the coordinator mid-transcription tears everything down at once.
TEST(DictationCoordinatorTest, StoppingDuringTheTranscriptionDeliversNothing) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.engine->transcriptionLatency = 2;
    h.toggle();
    h.advanceTo(1);
    h.coordinator->stop();
    // The stop also stops the key handling, turns off the fallback and allows model changes again.
    EXPECT_EQ(h.keys->stops, 1);
    EXPECT_FALSE(h.fallback->isActive());
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
    const std::size_t mark = h.phases.size();
    h.advanceTo(5);
    EXPECT_TRUE(h.insertion->inserted.empty());
    EXPECT_TRUE(h.history->entries().empty());
    // No phase is published after the stop, even when the transcription's latency runs out at 2.
    EXPECT_TRUE(since(h, mark).empty());
}

// A stop during preparation stops the engine at once, but the preparation task itself only
// finishes when the held engine call returns.
TEST(DictationCoordinatorTest, StoppingDuringThePreparationStopsTheEngineAndTheTaskEndsWhenItReturns) {
    CoordinatorHarness h;
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    const auto preparation = h.coordinator->runningPreparation();
    ASSERT_TRUE(preparation);
    h.coordinator->stop();
    EXPECT_EQ(h.engine->stops, 1);
    h.executor.runUntilIdle();
    EXPECT_FALSE(preparation->isFinished());
    h.engine->preparations.release();
    h.executor.runUntilIdle();
    EXPECT_TRUE(preparation->isFinished());
    // Once finished, the coordinator no longer holds a running preparation.
    EXPECT_FALSE(h.coordinator->runningPreparation().has_value());
}

// A daily-note recording with a cancel request still pending when the coordinator stops.
TEST(DictationCoordinatorTest, StoppingEndsARecording) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.coordinator->requestCancellation(recordingButton);
    h.coordinator->stop();
    // The stop abandons the session, leaves daily-note mode, clears the pending confirmation and
    // returns to ready.
    EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
    EXPECT_FALSE(h.coordinator->isDailyNoteMode());
    EXPECT_EQ(h.coordinator->cancellationConfirmation(), std::nullopt);
    EXPECT_EQ(h.coordinator->phase(), ready);
}

// ---- Daily notes ----

TEST(DictationCoordinatorTest, ADailyNoteIsAppendedAndRecorded) {
    // The daily-note path: append to the day's document, record in the history, nothing pasted.
    CoordinatorHarness h;
    makeModelReady(h);
    h.advanceTo(1);
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.advanceTo(2);
    h.toggle();
    // The append runs on a worker, so right after the commit it counts as pending.
    EXPECT_TRUE(h.coordinator->hasPendingDailyNoteCommit());
    runUntilCommitEnds(h);
    EXPECT_EQ(h.coordinator->phase(), P::noteSaved());
    EXPECT_FALSE(h.coordinator->hasPendingDailyNoteCommit());
    // Daily-note mode lasts through the noteSaved transient and ends with it at 2.2.
    EXPECT_TRUE(h.coordinator->isDailyNoteMode());
    ASSERT_EQ(h.history->entries().size(), 1u);
    // The clock starts at the Unix epoch, so the day's document key is 1970-01-01.
    const auto day = h.notes->document("1970-01-01");
    ASSERT_TRUE(day);
    ASSERT_EQ(day->entries.size(), 1u);
    EXPECT_EQ(day->entries[0].text, "hello world");
    // The note entry links to the history entry by its id.
    EXPECT_EQ(day->entries[0].transcriptID, h.history->entries()[0].id);
    EXPECT_TRUE(h.insertion->inserted.empty());
    h.advanceTo(2.2);
    EXPECT_EQ(h.coordinator->phase(), ready);
    EXPECT_FALSE(h.coordinator->isDailyNoteMode());
}

// The day's folder is blocked, so the append fails while the history write still works.
TEST(DictationCoordinatorTest, AFailedAppendIsKeptInTheHistory) {
    CoordinatorHarness h;
    makeModelReady(h);
    block(h, "daily-notes/1970");
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.toggle();
    runUntilCommitEnds(h);
    EXPECT_EQ(h.coordinator->statusMessage(), "Note could not be updated. Transcript saved in History.");
    EXPECT_EQ(h.history->entries().size(), 1u);
    // The entry is on disk in the history file and nothing is left pending.
    EXPECT_TRUE(std::filesystem::exists(h.history->fileURL()));
    EXPECT_FALSE(h.coordinator->hasPendingDailyNoteCommit());
}

// Both the note folder and the history are blocked, so the note cannot be saved anywhere and is
// held in memory.
TEST(DictationCoordinatorTest, ADailyNoteThatCannotBeSavedAnywhereIsHeld) {
    CoordinatorHarness h;
    makeModelReady(h);
    block(h, "daily-notes/1970");
    block(h, "history");
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.toggle();
    runUntilCommitEnds(h);
    EXPECT_EQ(h.coordinator->statusMessage(), "Could not save daily note");
    EXPECT_TRUE(h.history->entries().empty());
    // Nothing reached the history, so the word ledger's lifetime count stays 0.
    EXPECT_EQ(h.wordUsage->lifetimeTranscripts(), 0);
    EXPECT_TRUE(h.coordinator->hasPendingDailyNoteCommit());

    h.advanceTo(3);
    const std::size_t mark = h.phases.size();
    // While a note is held, a new daily-note start is refused without a capture start.
    h.keys->installed.onStartDailyNote();
    EXPECT_EQ(h.coordinator->statusMessage(), "Previous daily note still needs to be saved");
    h.advanceTo(6);
    // That refusal shows its error from 3 to 5, a 2 s dwell.
    EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{3, P::error("Previous daily note still needs to be saved")},
                                                       {5, ready}}));
    EXPECT_EQ(h.capture->startCalls.size(), 1u);

    // At quit: still failing, the quit is refused; once a store can write, it goes through.
    auto settle = platform::runtime::spawn(h.executor, h.coordinator->settlePendingDailyNoteCommit());
    h.executor.runUntil([&] { return settle.isFinished(); });
    EXPECT_FALSE(settle.result());
    EXPECT_TRUE(h.coordinator->hasPendingDailyNoteCommit());

    // Only the note folder is unblocked; the next settle succeeds and the note also shows up in
    // the history and the word count.
    unblock(h, "daily-notes/1970");
    settle = platform::runtime::spawn(h.executor, h.coordinator->settlePendingDailyNoteCommit());
    h.executor.runUntil([&] { return settle.isFinished(); });
    EXPECT_TRUE(settle.result());
    EXPECT_FALSE(h.coordinator->hasPendingDailyNoteCommit());
    ASSERT_TRUE(h.notes->document("1970-01-01"));
    EXPECT_EQ(h.history->entries().size(), 1u);
    EXPECT_EQ(h.wordUsage->lifetimeTranscripts(), 1);
}

// With a 2 s transcription, settling started right after the commit must wait for it.
TEST(DictationCoordinatorTest, SettlingWaitsForARunningDailyNoteCommit) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.engine->transcriptionLatency = 2;
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    h.toggle();
    const auto settle = platform::runtime::spawn(h.executor, h.coordinator->settlePendingDailyNoteCommit());
    h.advanceTo(1.9);
    // At 1.9 the transcription is still running, so the settle has not finished.
    EXPECT_FALSE(settle.isFinished());
    h.advanceTo(2);
    h.executor.runUntil([&] { return settle.isFinished(); });
    EXPECT_TRUE(settle.result());
    EXPECT_TRUE(h.notes->document("1970-01-01"));
}

// With no note held or running, the settle finishes on the first executor run and returns true.
TEST(DictationCoordinatorTest, SettlingWithNothingPendingSucceedsAtOnce) {
    CoordinatorHarness h;
    EXPECT_FALSE(h.coordinator->hasPendingDailyNoteCommit());
    const auto settle = platform::runtime::spawn(h.executor, h.coordinator->settlePendingDailyNoteCommit());
    h.executor.runUntilIdle();
    EXPECT_TRUE(settle.result());
}

// The write gate holds the append while the dictation is cancelled and a new recording starts.
TEST(DictationCoordinatorTest, AnAppendAfterACancelStillCounts) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "append fails" : "append succeeds");
        CoordinatorHarness h;
        makeModelReady(h);
        if (fails) block(h, "daily-notes/1970");
        h.writeGate->hold();
        h.keys->installed.onStartDailyNote();
        h.executor.runUntilIdle();
        h.toggle();
        h.executor.runUntilIdle();
        ASSERT_TRUE(h.coordinator->cancelActiveDictation());
        // The quit waits for the append even though the dictation was cancelled.
        EXPECT_TRUE(h.coordinator->hasPendingDailyNoteCommit());
        h.advanceTo(1);
        // A new insertion recording starts at 1, before the held append is released.
        h.startRecording();
        const std::size_t mark = h.phases.size();
        h.writeGate->release();
        h.executor.runUntil([&] { return !h.coordinator->hasPendingDailyNoteCommit(); });
        EXPECT_EQ(h.history->entries().size(), 1u);
        h.advanceTo(4);
        if (fails) {
            const std::string text = "Note could not be updated. Transcript saved in History.";
            // A failed append still shows its error at 1 over the new recording, which comes back
            // 2 s later at 3.
            EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{1, P::error(text)}, {3, recording}}));
        } else {
            // A successful append shows nothing, so the recording's phase is left alone.
            EXPECT_TRUE(since(h, mark).empty());
            EXPECT_TRUE(h.notes->document("1970-01-01"));
        }
    }
}

// ---- Refusals that need a model or a transcription ----

TEST(DictationCoordinatorTest, AFailedModelRefusesStartsAndCommits) {
    // Both a described failure and an empty one, which falls back to the generic unavailable text.
    for (const std::string description : {"Not enough storage for the model.", ""}) {
        const std::string shown = description.empty() ? modelUnavailable : description;
        SCOPED_TRACE(shown);
        CoordinatorHarness h;
        makeModelReady(h);
        h.startRecording();
        h.advanceTo(1);
        // The model fails at 1 during a recording; that error's 3.5 s dwell brings the recording
        // back at 4.5, before the toggle at 5.
        failModel(h, description);
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::failed());
        h.advanceTo(5);
        h.toggle();
        // The commit at 5 is refused: the session is abandoned and the model's error is shown.
        EXPECT_EQ(h.capture->abandoned, std::vector<Uuid>{*h.startedSession()});
        EXPECT_EQ(h.coordinator->statusMessage(), shown);
        h.advanceTo(7.5);
        // The refusal's 2.5 s dwell from 5 ends at 7.5.
        EXPECT_EQ(h.coordinator->phase(), ready);
        EXPECT_TRUE(h.engine->transcribed.empty());
        EXPECT_TRUE(h.history->entries().empty());

        const std::size_t mark = h.phases.size();
        // A new start at 7.5 is refused too, with the same text from 7.5 to 10 and no second
        // capture start.
        EXPECT_FALSE(h.holdTrigger());
        h.advanceTo(11);
        EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{7.5, P::error(shown)}, {10, ready}}));
        EXPECT_EQ(h.capture->startCalls.size(), 1u);
    }
}

// A start is accepted, then the model fails before the cancel key arrives.
TEST(DictationCoordinatorTest, ACancelledStartWithAFailedModelGoesToReady) {
    CoordinatorHarness h;
    makeModelReady(h);
    ASSERT_TRUE(h.holdTrigger());
    failModel(h, "Broken");
    h.advanceTo(0.1);
    h.keys->installed.onPotentialDictationCancel();
    // The cancel lands on ready rather than preparing, because the failed model is not being
    // prepared.
    EXPECT_EQ(h.coordinator->phase(), ready);
}

// During a transcription the hold trigger, the toggle and the daily-note shortcut are all ignored
// without a message.
TEST(DictationCoordinatorTest, StartsWhileTranscribingAreRefusedSilently) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.engine->transcriptionLatency = 2;
    h.toggle();
    h.advanceTo(0.5);
    EXPECT_FALSE(h.holdTrigger());
    h.toggle();
    h.keys->installed.onStartDailyNote();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.capture->startCalls.size(), 1u);
    EXPECT_EQ(h.coordinator->phase(), transcribing);
    EXPECT_TRUE(h.fallback->isActive());
    // The single capture start and the still-active fallback show the first commit is the only
    // work going on.
    EXPECT_TRUE(h.coordinator->hasCancellableWork());
}

// ---- Every transient ----

TEST(DictationCoordinatorTest, EveryTransient) {
    // cleared: no message when the phase is shown; unchanged: the message from before the trigger
    // is kept; message: the phase's own text becomes the message.
    enum class Status { cleared, unchanged, message };
    const auto commit = [](CoordinatorHarness& h) {
        h.toggle();
        runUntilCommitEnds(h);
    };
    const auto recordInsertion = [](CoordinatorHarness& h) {
        makeModelReady(h);
        h.startRecording();
    };
    const auto recordDailyNote = [](CoordinatorHarness& h) {
        makeModelReady(h);
        h.keys->installed.onStartDailyNote();
        h.executor.runUntilIdle();
    };
    const auto paste = [](CoordinatorHarness& h) {
        // Pastes text from an earlier dictation, which is not recorded again.
        h.coordinator->pasteTranscript("words from an earlier dictation");
        h.executor.runUntilIdle();
    };
    const struct {
        std::string name;
        std::function<void(CoordinatorHarness&)> prepare;
        std::function<void(CoordinatorHarness&)> trigger;
        P shown;
        double dwell;
        Status status;
    } rows[] = {
        {"committed and pasted", recordInsertion, commit, P::inserted(), 0.2, Status::cleared},
        {"pasted again", primeStatusMessage, paste, P::inserted(), 0.2, Status::unchanged},
        {"saved to the daily note", recordDailyNote, commit, P::noteSaved(), 0.2, Status::cleared},
        {"copied",
         [](CoordinatorHarness& h) {
             addTranscript(h, "words");
             primeStatusMessage(h);
         },
         [](CoordinatorHarness& h) { h.keys->installed.onCopyLast(); }, P::copied(), 0.22, Status::unchanged},
        {"cancelled",
         [](CoordinatorHarness& h) {
             // A failed resume leaves a status message behind, so the cancel row can check that it
             // is kept.
             h.startRecording();
             h.coordinator->pauseRecording();
             h.executor.runUntilIdle();
             h.capture->resumes.error = failure("x");
             h.coordinator->resumeRecording();
             h.executor.runUntilIdle();
         },
         [](CoordinatorHarness& h) { h.coordinator->cancelActiveDictation(); }, P::cancelled(), 0.22,
         Status::unchanged},
        {"no speech",
         [&](CoordinatorHarness& h) {
             recordInsertion(h);
             h.engine->transcript.text = "";
         },
         commit, P::error("No speech detected"), 0.45, Status::message},
        {"nothing to paste", primeStatusMessage, [](CoordinatorHarness& h) { h.keys->installed.onPasteLast(); },
         P::error("No transcription yet"), 1.2, Status::unchanged},
        {"nothing to copy", primeStatusMessage, [](CoordinatorHarness& h) { h.keys->installed.onCopyLast(); },
         P::error("No transcription yet"), 1.2, Status::unchanged},
        {"copy fails",
         [](CoordinatorHarness& h) {
             addTranscript(h, "words");
             h.insertion->copySucceeds = false;
         },
         [](CoordinatorHarness& h) { h.keys->installed.onCopyLast(); }, P::error("Could not copy transcript"), 1.5,
         Status::message},
        {"paste fails, trusted", [](CoordinatorHarness& h) { h.insertion->outcome = InsertionOutcome::failed; }, paste,
         P::error("Could not insert transcript"), 1.7, Status::message},
        {"paste fails, not trusted",
         [](CoordinatorHarness& h) {
             h.insertion->outcome = InsertionOutcome::failed;
             h.permissionPlatform->trusted = false;
         },
         paste, P::error("Allow Accessibility in Settings to insert"), 1.7, Status::message},
        {"committed paste fails, trusted",
         [&](CoordinatorHarness& h) {
             recordInsertion(h);
             h.insertion->outcome = InsertionOutcome::failed;
         },
         commit, P::error("Transcript saved, insertion failed"), 2, Status::message},
        {"committed paste fails, not trusted",
         [&](CoordinatorHarness& h) {
             recordInsertion(h);
             h.insertion->outcome = InsertionOutcome::failed;
             h.permissionPlatform->trusted = false;
         },
         commit, P::error("Transcript saved. Allow Accessibility in Settings to insert."), 2, Status::message},
        {"append fails",
         [&](CoordinatorHarness& h) {
             recordDailyNote(h);
             block(h, "daily-notes/1970");
         },
         commit, P::error("Note could not be updated. Transcript saved in History."), 2, Status::message},
        {"append and history fail",
         [&](CoordinatorHarness& h) {
             recordDailyNote(h);
             block(h, "daily-notes/1970");
             block(h, "history");
         },
         commit, P::error("Could not save daily note"), 2, Status::message},
        {"transcription fails",
         [&](CoordinatorHarness& h) {
             recordInsertion(h);
             h.engine->transcriptions.error = failure("The engine stopped.");
         },
         commit, P::error("The engine stopped."), 2, Status::message},
        {"a daily note is still held",
         [&](CoordinatorHarness& h) {
             recordDailyNote(h);
             block(h, "daily-notes/1970");
             block(h, "history");
             // The held note's own error, shown at commit time, is waited out with 3 s to spare
             // before the new start is tried.
             h.toggle();
             runUntilCommitEnds(h);
             h.advanceTo(h.time() + 3);
         },
         [](CoordinatorHarness& h) { h.keys->installed.onStartDailyNote(); },
         P::error("Previous daily note still needs to be saved"), 2, Status::message},
        {"start refused by a failed model",
         [](CoordinatorHarness& h) {
             failModel(h, "No room for the model.");
             // Waits past the preparation error's 3.5 s dwell so the refused start's own phase is
             // the one found.
             h.advanceTo(4);
         },
         [](CoordinatorHarness& h) { h.holdTrigger(); }, P::error("No room for the model."), 2.5, Status::message},
        {"model preparation fails", [](CoordinatorHarness&) {},
         [](CoordinatorHarness& h) { failModel(h, "The model could not be loaded."); },
         P::error("The model could not be loaded."), 3.5, Status::message},
        {"capture start fails",
         [](CoordinatorHarness& h) {
             makeModelReady(h);
             h.capture->starts.error = failure("Microphone could not start. Check your input device and try again.");
         },
         [](CoordinatorHarness& h) { h.startRecording(); },
         P::error("Microphone could not start. Check your input device and try again."), 4, Status::message},
        {"silent microphone",
         [](CoordinatorHarness& h) {
             makeModelReady(h);
             // The capture reports no audio; after 1.5 s of recording the silence is reported.
             h.capture->receivedAudio = false;
         },
         [](CoordinatorHarness& h) {
             h.startRecording();
             h.advanceTo(h.time() + 1.5);
         },
         P::error("No sound from Studio Mic. Check Settings, Audio."), 4, Status::message},
        {"recording not finished",
         [&](CoordinatorHarness& h) {
             recordInsertion(h);
             h.capture->stops.holds = true;
         },
         [](CoordinatorHarness& h) {
             h.toggle();
             // 3 s after the commit the hanging stop is given up.
             h.advanceTo(h.time() + 3);
         },
         P::error(recordingNotFinished), 4, Status::message},
        {"microphone refused",
         [](CoordinatorHarness& h) { h.permissionPlatform->status = MicrophoneAuthorization::denied; },
         [](CoordinatorHarness& h) { h.coordinator->requestMicrophone(); },
         P::error("Allow Vellora to use the microphone in your sound settings"), 5, Status::message},
    };
    ASSERT_EQ(std::size(rows), 23u);  // the 22 situations, paste-last and copy-last counted apart
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        row.prepare(h);
        const std::size_t mark = h.phases.size();
        // Taken before the trigger, for the rows that must keep the earlier message.
        const auto before = h.coordinator->statusMessage();
        row.trigger(h);
        std::size_t shownAt = mark;
        while (shownAt < h.phases.size() && h.phases[shownAt].phase != row.shown) ++shownAt;
        ASSERT_LT(shownAt, h.phases.size());
        const double at = h.phases[shownAt].at;
        const auto expectedStatus = row.status == Status::cleared     ? std::nullopt
                                    : row.status == Status::unchanged ? before
                                                                      : std::optional(row.shown.message());
        // statusAtPhase holds the status message seen when each phase was recorded, so the check
        // is made at the moment the transient appeared.
        EXPECT_EQ(h.statusAtPhase[shownAt], expectedStatus);
        if (row.status == Status::unchanged) {
            // An unchanged row with no earlier message would prove nothing, which is why those
            // rows prime a message first.
            EXPECT_NE(before, std::nullopt);
        }
        // The transient must still be current 1 ms before its dwell ends, be gone exactly at it,
        // and the next phase must be stamped at at + dwell.
        h.advanceTo(at + row.dwell - 0.001);
        EXPECT_EQ(h.coordinator->phase(), row.shown);
        h.advanceTo(at + row.dwell);
        EXPECT_NE(h.coordinator->phase(), row.shown);
        ASSERT_GT(h.phases.size(), shownAt + 1);
        EXPECT_NEAR(h.phases[shownAt + 1].at, at + row.dwell, 1e-9);
    }
}

// ---- Speech-model preparation ----

TEST(DictationCoordinatorTest, APreparationPublishesItsStagesAndEndsReady) {
    CoordinatorHarness h;
    std::vector<ModelPreparationStage> published;
    const auto log = h.coordinator->subscribeModelPreparation(
        [&](const ModelPreparationStage& stage) { published.push_back(stage); });
    // Repeated stages are fed in on purpose: consecutive duplicates are published once, and null
    // progress counts as a stage of its own.
    h.engine->stages = {ModelPreparationStage::downloading(0.42), ModelPreparationStage::downloading(0.42),
                        ModelPreparationStage::downloading(0.43), ModelPreparationStage::downloading(std::nullopt),
                        ModelPreparationStage::optimizing(),      ModelPreparationStage::optimizing()};
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    // Model changes are refused from the moment prepareModel is called, before any executor run.
    EXPECT_FALSE(h.coordinator->canChangeSpeechModel());
    h.executor.runUntilIdle();
    // contactingSource is published first, before anything from the engine.
    EXPECT_EQ(published, (std::vector<ModelPreparationStage>{
                             ModelPreparationStage::contactingSource(), ModelPreparationStage::downloading(0.42),
                             ModelPreparationStage::downloading(0.43), ModelPreparationStage::downloading(std::nullopt),
                             ModelPreparationStage::optimizing()}));
    // The phase stays preparing while the engine is held.
    EXPECT_EQ(h.coordinator->phase(), preparing);

    h.engine->preparations.release();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::ready());
    EXPECT_TRUE(h.coordinator->modelIsReady());
    EXPECT_EQ(h.coordinator->phase(), ready);
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
}

TEST(DictationCoordinatorTest, LateAndStaleReportsAreDropped) {
    // The engine reports from its own thread; the executor run lets any hop back to the
    // coordinator happen before the check.
    const auto reportFromAnotherThread = [](CoordinatorHarness& h, const DictationSpeechEngine::StageHandler& handler) {
        std::thread engine([&] { handler(ModelPreparationStage::downloading(0.9)); });
        engine.join();
        h.executor.runUntilIdle();
    };
    {
        SCOPED_TRACE("after success");
        CoordinatorHarness h;
        makeModelReady(h);
        // A report arriving after success does not move the stage off ready.
        reportFromAnotherThread(h, h.engine->lastHandler);
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::ready());
    }
    {
        SCOPED_TRACE("after failure");
        CoordinatorHarness h;
        failModel(h, "x");
        reportFromAnotherThread(h, h.engine->lastHandler);
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::failed());
    }
    {
        SCOPED_TRACE("of an earlier preparation");
        CoordinatorHarness h;
        failModel(h, "x");
        // Holds the handler of the failed preparation, then starts a new one.
        const auto earlier = h.engine->lastHandler;
        h.engine->preparations.holds = true;
        h.coordinator->prepareModel();
        h.executor.runUntilIdle();
        reportFromAnotherThread(h, earlier);
        // The old handler's report is dropped while the current preparation's handler is applied.
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::contactingSource());
        reportFromAnotherThread(h, h.engine->lastHandler);
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::downloading(0.9));
    }
    {
        SCOPED_TRACE("without a preparation task");
        CoordinatorHarness h;
        h.engine->preparations.holds = true;
        h.coordinator->prepareModel();
        h.executor.runUntilIdle();
        // After the stop has ended the task, reports from its handler are ignored.
        h.coordinator->stop();
        h.engine->preparations.release();
        h.executor.runUntilIdle();
        reportFromAnotherThread(h, h.engine->lastHandler);
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::contactingSource());
    }
    {
        SCOPED_TRACE("after the coordinator is gone");
        CoordinatorHarness h;
        h.engine->preparations.holds = true;
        h.coordinator->prepareModel();
        h.executor.runUntilIdle();
        const auto handler = h.engine->lastHandler;
        // Destroys the coordinator while the engine still holds its handler.
        h.coordinator.reset();
        // Only checks that calling the handler and running the executor finish after the
        // coordinator is gone.
        std::thread engine([&] { handler(ModelPreparationStage::optimizing()); });
        engine.join();
        h.executor.runUntilIdle();
    }
}

// A preparation started during a recording leaves the recording phase as it is.
TEST(DictationCoordinatorTest, APreparationDuringARecordingKeepsOrInterruptsItsPhase) {
    CoordinatorHarness h;
    h.startRecording();
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->phase(), recording);
    EXPECT_TRUE(h.coordinator->modelIsReady());

    h.advanceTo(1);
    const std::size_t mark = h.phases.size();
    // Failing at 1 shows the error over the recording and returns to recording after the 3.5 s
    // dwell, at 4.5.
    failModel(h, "The model could not be loaded.");
    h.advanceTo(5);
    EXPECT_EQ(since(h, mark), (std::vector<TimedPhase>{{1, P::error("The model could not be loaded.")}, {4.5, recording}}));
    EXPECT_EQ(h.coordinator->statusMessage(), "The model could not be loaded.");
    // The message stays after the phase returns, and the model cannot be changed until the
    // recording ends.
    EXPECT_FALSE(h.coordinator->canChangeSpeechModel());  // the recording still runs
    h.coordinator->cancelActiveDictation();
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
}

TEST(DictationCoordinatorTest, ACancelledPreparationIsSilent) {
    // A cancellation reported by the engine and a stop of the task both end the preparation
    // without a phase or message.
    for (const bool byTheBridge : {false, true}) {
        SCOPED_TRACE(byTheBridge ? "the bridge reports a cancellation" : "the task is cancelled");
        CoordinatorHarness h;
        h.engine->stages = {ModelPreparationStage::optimizing()};
        h.engine->preparations.holds = true;
        // A CancellationError from the engine counts as a cancellation, not as a failure.
        if (byTheBridge) h.engine->preparations.error = std::make_exception_ptr(tessaro::CancellationError());
        h.coordinator->prepareModel();
        h.executor.runUntilIdle();
        const std::size_t mark = h.phases.size();
        if (!byTheBridge) h.coordinator->stop();
        h.engine->preparations.release();
        h.advanceTo(5);
        EXPECT_TRUE(since(h, mark).empty());
        // The last published stage stays as it was; it is not replaced by failed.
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::optimizing());
        EXPECT_EQ(h.coordinator->statusMessage(), std::nullopt);
        EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
        h.engine->preparations = {};
        // With the fake reset, a new preparation at once publishes contactingSource.
        h.coordinator->prepareModel();
        EXPECT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::contactingSource());
    }
}

TEST(DictationCoordinatorTest, OnePreparationAtATime) {
    CoordinatorHarness h;
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    // The second call while the first is held starts nothing: the engine sees one preparation.
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.engine->preparedModels.size(), 1u);
}

// A failed download keeps its text as the status message and still lets the user pick another
// model.
TEST(DictationCoordinatorTest, AFailureLeavesItsTextAndAllowsASwitch) {
    CoordinatorHarness h;
    failModel(h, "Download failed.");
    EXPECT_EQ(h.coordinator->statusMessage(), "Download failed.");
    EXPECT_FALSE(h.coordinator->modelIsReady());
    EXPECT_TRUE(h.coordinator->canChangeSpeechModel());
}

TEST(DictationCoordinatorTest, SwitchingTheSpeechModel) {
    const struct {
        std::string name;
        std::function<void(CoordinatorHarness&)> busy;
        SpeechModel chosen;
        bool switches;
    } rows[] = {
        {"another model while idle", [](CoordinatorHarness&) {}, SpeechModel::ultra, true},
        {"the same model", [](CoordinatorHarness&) {}, SpeechModel::v3, false},
        {"during a recording", [](CoordinatorHarness& h) { h.startRecording(); }, SpeechModel::ultra, false},
        {"during a transcription",
         [](CoordinatorHarness& h) {
             h.startRecording();
             h.engine->transcriptionLatency = 5;
             h.toggle();
         },
         SpeechModel::ultra, false},
        {"during a preparation",
         [](CoordinatorHarness& h) {
             h.engine->preparations.holds = true;
             h.coordinator->prepareModel();
         },
         SpeechModel::ultra, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CoordinatorHarness h;
        makeModelReady(h);
        row.busy(h);
        h.executor.runUntilIdle();
        // Counts before the choice, so a switch is seen as exactly one new preparation.
        const std::size_t preparations = h.engine->preparedModels.size();
        const std::size_t phases = h.phases.size();
        h.coordinator->selectSpeechModel(row.chosen);
        h.executor.runUntilIdle();
        EXPECT_EQ(h.settings->speechModel(), row.switches ? SpeechModel::ultra : SpeechModel::v3);
        // The choice is written to defaults under "speechModel" only when it switches.
        EXPECT_EQ(h.defaults->string("speechModel"), row.switches ? std::optional<std::string>("ultra") : std::nullopt);
        EXPECT_EQ(h.engine->preparedModels.size(), preparations + (row.switches ? 1 : 0));
        if (row.switches) {
            EXPECT_EQ(h.engine->preparedModels.back(), SpeechModel::ultra);
        } else {
            // A refused switch publishes no phase at all.
            EXPECT_EQ(h.phases.size(), phases);
        }
    }
}

// ---- The real stores ----

TEST(DictationCoordinatorTest, ADictationReachesTheHistoryAndLedgerFiles) {
    // Checks the on-disk JSON of the history and the word-usage ledger after a toggled dictation.
    CoordinatorHarness h;
    makeModelReady(h);
    h.toggle();
    h.executor.runUntilIdle();
    h.advanceTo(1.5);
    h.toggle();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.coordinator->phase(), P::inserted());

    const auto history = nlohmann::json::parse(readAll(h.history->fileURL()));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["text"], "hello world");
    EXPECT_EQ(history[0]["wordCount"], 2);
    // A commit at 1.5 after a start at 0 gives 1.5 s of audio.
    EXPECT_EQ(history[0]["audioDuration"], 1.5);
    const auto ledger = nlohmann::json::parse(readAll(h.folder / "word-usage.json"));
    EXPECT_EQ(ledger["lifetimeTranscriptCount"], 1);
    EXPECT_EQ(ledger["lifetimeWordTotal"], 2);
}

// A held trigger during a toggled recording is refused, but its release at 2 still commits the
// recording that exists.
TEST(DictationCoordinatorTest, TheReleaseOfARefusedHeldStartAppliesToTheSessionThatExists) {
    CoordinatorHarness h;
    makeModelReady(h);
    h.startRecording();
    h.advanceTo(1);
    EXPECT_FALSE(h.holdTrigger());
    h.advanceTo(2);
    h.keys->installed.onDictationCommit();
    EXPECT_EQ(h.coordinator->phase(), transcribing);
    h.executor.runUntilIdle();
    ASSERT_EQ(h.history->entries().size(), 1u);
    // 2 s of audio shows the existing session, started at 0, was committed.
    EXPECT_DOUBLE_EQ(h.history->entries()[0].audioDuration, 2.0);
}

// A start is accepted while the model is still downloading.
TEST(DictationCoordinatorTest, AStartWhileTheModelDownloadsIsAccepted) {
    CoordinatorHarness h;
    h.engine->stages = {ModelPreparationStage::downloading(0.3)};
    h.engine->preparations.holds = true;
    h.coordinator->prepareModel();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.coordinator->modelPreparation(), ModelPreparationStage::downloading(0.3));
    EXPECT_TRUE(h.holdTrigger());
    h.advanceTo(1);
    h.keys->installed.onPotentialDictationCancel();
    // A cancel after that start returns to preparing, because the model is not ready yet.
    EXPECT_EQ(h.coordinator->phase(), preparing);
}
