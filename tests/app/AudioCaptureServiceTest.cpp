/*
 * Tests how AudioCaptureService takes a session through start, pause, resume and stop, how a
 * finished file is claimed or abandoned, and how many workers may linger. Service tasks run on a
 * manual main executor, and every worker gets its own manual queue. This lets a test run some
 * queues and hang others to replay races between a start or stop finishing and an abandon.
 * FakeInputs supplies the inputs and lets tests push audio or make configure hang or fail. TMPDIR
 * points at a temporary folder so that leftover recording files can be counted, and two tests use
 * real serial queues and threads instead.
 */
#include "app/AudioCaptureService.hpp"
#include "app/AudioDeadline.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::ManualExecutor;
using platform::runtime::Task;
using platform::runtime::TaskHandle;
using CaptureError = AudioCaptureWorker::CaptureError;
using Path = std::filesystem::path;

namespace {

// Each worker gets a manual queue of its own, so that the test decides which
// worker's queue moves and which one hangs.
class AudioCaptureServiceTest : public ::testing::Test {
protected:
    AudioCaptureServiceTest() {
        // The factory is called once for each worker, and each queue is kept in creation order, so
        // queues[i] belongs to the i-th worker made; tests use this to run or hang one worker.
        service = AudioCaptureService::create(inputs.factory(), [this] {
            queues.push_back(std::make_shared<ManualExecutor>());
            return queues.back();
        });
    }
    // Pending queue work owns its worker, which owns the queue: dropping the work ends that.
    ~AudioCaptureServiceTest() override {
        for (const auto& queue : queues) queue->stop();
    }

    // Runs the main executor and every queue that does not hang until nothing is left to do.
    void drain() {
        // Loops because running a queue can post work back to the main executor and the other way
        // round; it ends only after a full pass finds no pending work on any queue that is not
        // hung.
        for (bool busy = true; busy;) {
            executor.runUntilIdle();
            busy = false;
            for (std::size_t i = 0; i < queues.size(); ++i) {
                const auto& queue = queues[i];
                // A hung queue keeps its work pending, which acts like a worker whose audio calls
                // never return.
                if (!hung.contains(i) && queue->pendingCount() > 0) {
                    queue->runUntilIdle();
                    busy = true;
                }
            }
        }
    }

    template <class T>
    TaskHandle<T> run(Task<T> task) {
        // Draining right after spawning means the handle is finished on return, unless its task
        // waits on a hung queue.
        auto handle = platform::runtime::spawn(executor, std::move(task));
        drain();
        return handle;
    }

    // Passes 7 and "mic" as the other start arguments; result() rethrows a failed start, so a
    // refused start fails the calling test here.
    Path startRecording(Uuid session) { return run(service->start(session, 7, std::string("mic"))).result(); }

    std::size_t fileCount() const {
        // Counts the entries in the folder that TMPDIR points at, to tell whether recording files
        // were left behind.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()),
                                                      std::filesystem::directory_iterator()));
    }

    TemporaryFolder folder;
    // Declared after folder, so the folder exists before TMPDIR is set, and TMPDIR is restored
    // before the folder is destroyed.
    platform::foundation::ScopedEnvironment temporaryFolder{"TMPDIR", folder.path().string()};
    ManualExecutor executor;
    std::vector<std::shared_ptr<ManualExecutor>> queues;
    std::set<std::size_t> hung;  // queues drain() leaves alone
    FakeInputs inputs;
    // Declared last, so the service is destroyed before the inputs, queues and executor it uses.
    std::shared_ptr<AudioCaptureService> service;
};

template <class T>
CaptureError::Code codeOf(const TaskHandle<T>& handle) {
    try {
        handle.result();
    } catch (const CaptureError& error) {
        return error.code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return CaptureError::Code::alreadyRecording;
    }
    ADD_FAILURE() << "no error";
    return CaptureError::Code::alreadyRecording;
}

}  // namespace

TEST_F(AudioCaptureServiceTest, ASecondStartIsRefusedAndLeavesTheActiveSessionRecording) {
    const Path url = startRecording(uuid(1));
    EXPECT_EQ(service->activeSession(), uuid(1));
    // Both a different session and a repeat of the active session are refused while one is
    // recording.
    EXPECT_EQ(codeOf(run(service->start(uuid(2), 7, std::nullopt))), CaptureError::Code::alreadyRecording);
    EXPECT_EQ(codeOf(run(service->start(uuid(1), 7, std::nullopt))), CaptureError::Code::alreadyRecording);
    EXPECT_EQ(service->activeSession(), uuid(1));
    // Feeds audio into the first input, so the recording has data before it is stopped.
    EXPECT_TRUE(inputs.control(0)->push(10, 0.5f));
    EXPECT_EQ(run(service->stop(uuid(1))).result(), url);
    // The stopped session still has a worker until its file is claimed.
    EXPECT_EQ(codeOf(run(service->start(uuid(1), 7, std::nullopt))), CaptureError::Code::alreadyRecording);
    // Only one input was ever made, so the refused starts did not open a device.
    EXPECT_EQ(inputs.made(), 1U);
}

TEST_F(AudioCaptureServiceTest, StopThenClaimLeavesNoTablesAndTheFileWithTheCaller) {
    const Path url = startRecording(uuid(1));
    EXPECT_EQ(run(service->stop(uuid(1))).result(), url);
    EXPECT_EQ(service->finishedFile(uuid(1)), url);
    EXPECT_EQ(service->activeSession(), std::nullopt);
    // The stopped session's worker is still counted until its file is claimed.
    EXPECT_EQ(service->workerCount(), 1U);
    service->claimFinishedFile(uuid(1));
    EXPECT_EQ(service->finishedFile(uuid(1)), std::nullopt);
    EXPECT_EQ(service->workerCount(), 0U);
    service->abandon(uuid(1));  // the session is forgotten: the file stays the caller's
    drain();
    // Claiming handed the file over, so the later abandon left it in place.
    EXPECT_TRUE(std::filesystem::exists(url));
}

TEST_F(AudioCaptureServiceTest, StopThenAbandonDeletesTheFile) {
    const Path url = startRecording(uuid(1));
    EXPECT_EQ(run(service->stop(uuid(1))).result(), url);
    service->abandon(uuid(1));
    // The finished file is deleted at once, but the worker count falls to zero only after its
    // queue runs its teardown.
    EXPECT_FALSE(std::filesystem::exists(url));
    EXPECT_EQ(service->finishedFile(uuid(1)), std::nullopt);
    drain();
    EXPECT_EQ(service->workerCount(), 0U);
}

TEST_F(AudioCaptureServiceTest, StopOfAnUnknownSessionGivesNothingAndChangesNothing) {
    startRecording(uuid(1));
    // uuid(9) was never started, so the stop yields nullopt instead of throwing, and session 1
    // keeps recording.
    EXPECT_EQ(run(service->stop(uuid(9))).result(), std::nullopt);
    EXPECT_EQ(service->activeSession(), uuid(1));
    EXPECT_EQ(service->workerCount(), 1U);
}

TEST_F(AudioCaptureServiceTest, AStopThatCompletesAfterTheAbandonDeletesTheFileItClosed) {
    startRecording(uuid(1));
    // Not run through drain, so each side of the race can be stepped by hand.
    const auto stopping = platform::runtime::spawn(executor, service->stop(uuid(1)));
    executor.runUntilIdle();
    queues[0]->runUntilIdle();  // the worker closed the file and handed it back
    service->abandon(uuid(1));  // before the stop's caller resumes
    drain();
    // The stop reports no file, because the abandon that came first deleted it.
    EXPECT_EQ(stopping.result(), std::nullopt);
    EXPECT_EQ(fileCount(), 0U);
    EXPECT_EQ(service->workerCount(), 0U);
}

TEST_F(AudioCaptureServiceTest, TwoLingeringWorkersAreAcceptedAThirdIsNot) {
    startRecording(uuid(1));
    run(service->stop(uuid(1)));  // finished, never claimed: lingers
    startRecording(uuid(2));
    // Indices follow queue creation order: queue 1 belongs to session 2's worker and queue 2 to
    // session 3's.
    hung.insert(1);
    service->abandon(uuid(2));  // its queue hangs: lingers
    startRecording(uuid(3));    // two lingering workers: accepted
    hung.insert(2);
    service->abandon(uuid(3));
    executor.runUntilIdle();
    // Three workers remain: session 1's, finished but not claimed, and those of sessions 2 and 3,
    // stuck on hung queues.
    ASSERT_EQ(service->workerCount(), 3U);

    // With three lingering workers, the start is refused before any queue runs; it ends with
    // AudioDeadline::Exceeded and the message meant for the user.
    const auto refused = platform::runtime::spawn(executor, service->start(uuid(4), 7, std::nullopt));
    executor.runUntilIdle();
    ASSERT_TRUE(refused.isFinished());
    EXPECT_THROW(refused.result(), AudioDeadline::Exceeded);
    try {
        refused.result();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "This computer's audio isn't responding. Try again in a moment.");
    }

    // Running queue 1 lets session 2's worker finish its abandon, which leaves two lingering
    // workers, so a new start is accepted again.
    queues[1]->runUntilIdle();  // one lingering worker finishes its abandon
    EXPECT_EQ(service->workerCount(), 2U);
    startRecording(uuid(4));
    EXPECT_EQ(service->activeSession(), uuid(4));
}

TEST_F(AudioCaptureServiceTest, AFailedWorkerStartPassesItsErrorAndTheWorkerGoes) {
    // next() sets up the input that the next start will make, so that its start throws this status
    // error.
    inputs.next()->startError = std::make_exception_ptr(AudioStatusError(-50));
    EXPECT_THROW(run(service->start(uuid(1), 7, std::nullopt)).result(), AudioStatusError);
    EXPECT_EQ(service->activeSession(), std::nullopt);
    EXPECT_EQ(service->workerCount(), 0U);
    EXPECT_EQ(fileCount(), 0U);
    // Succeeds only because the failed worker was removed and no session is active.
    startRecording(uuid(2));  // nothing lingers
}

TEST_F(AudioCaptureServiceTest, PauseAndResumeOfAnotherSessionAreRefused) {
    startRecording(uuid(1));
    EXPECT_EQ(codeOf(run(service->pause(uuid(2)))), CaptureError::Code::notRecording);
    EXPECT_EQ(codeOf(run(service->resume(uuid(2)))), CaptureError::Code::notRecording);
    run(service->pause(uuid(1))).result();
    // A second pause of an already paused session is refused, and so is a pause after stop.
    EXPECT_EQ(codeOf(run(service->pause(uuid(1)))), CaptureError::Code::notRecording);
    run(service->resume(uuid(1))).result();
    run(service->stop(uuid(1)));
    EXPECT_EQ(codeOf(run(service->pause(uuid(1)))), CaptureError::Code::notRecording);
}

TEST_F(AudioCaptureServiceTest, ReceivedAudioAndLevelsBelongToTheActiveSessionOnly) {
    std::vector<float> levels;
    service->setLevelHandler([&](float level) { levels.push_back(level); });
    EXPECT_FALSE(service->hasReceivedAudio());
    startRecording(uuid(1));
    const auto control = inputs.control(0);
    // A push of 0 frames still reports a level, 0.0, but it does not count as received audio; the
    // 10-frame push sets hasReceivedAudio and reports 1.0.
    control->push(0, 1.0f);
    EXPECT_FALSE(service->hasReceivedAudio());
    control->push(10, 1.0f);
    EXPECT_TRUE(service->hasReceivedAudio());
    EXPECT_EQ(levels, (std::vector<float>{0.0f, 1.0f}));

    const auto stopping = platform::runtime::spawn(executor, service->stop(uuid(1)));
    executor.runUntilIdle();  // detached; the worker has not stopped the input yet
    // Once the stop has detached the session, audio that still reaches the input gives no level
    // and does not count as received.
    EXPECT_TRUE(control->push(10, 1.0f));
    EXPECT_EQ(levels.size(), 2U);
    EXPECT_FALSE(service->hasReceivedAudio());
    drain();

    service->setLevelHandler(nullptr);
    service->claimFinishedFile(uuid(1));
    startRecording(uuid(2));
    inputs.control(1)->push(10, 1.0f);  // no handler: dropped quietly
    service->abandon(uuid(2));
    // Abandoning the active session also clears hasReceivedAudio.
    EXPECT_FALSE(service->hasReceivedAudio());
    EXPECT_EQ(levels.size(), 2U);
}

TEST_F(AudioCaptureServiceTest, AbandonWhileTheDeviceOpensMakesTheStartFailAsAbandonedWithNoFile) {
    // Real serial queues let the fake block inside configure on another thread while the main
    // thread abandons.
    auto threaded = AudioCaptureService::create(inputs.factory(),
                                                [] { return std::make_shared<platform::runtime::SerialQueue>("test"); });
    const auto control = inputs.next();
    control->hangsInConfigure = true;
    const auto starting = platform::runtime::spawn(executor, threaded->start(uuid(1), 7, std::nullopt));
    executor.runUntilIdle();
    ASSERT_TRUE(control->waitUntilConfiguring());
    threaded->abandon(uuid(1));
    control->release();
    // Runs the main executor until the start finishes, because the worker thread posts its result
    // back to it.
    executor.runUntil([&] { return starting.isFinished(); });
    EXPECT_EQ(codeOf(starting), CaptureError::Code::abandoned);
    // Teardown runs on the worker's own thread, so the test polls up to 1000 times, 5 ms apart,
    // for the count to reach zero.
    for (int i = 0; i < 1000 && threaded->workerCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(threaded->workerCount(), 0U);
    EXPECT_EQ(fileCount(), 0U);

    // When the device itself fails first, its error stands.
    const auto failing = inputs.next();
    failing->hangsInConfigure = true;
    failing->configureError = std::make_exception_ptr(AudioStatusError(-10851));
    const auto second = platform::runtime::spawn(executor, threaded->start(uuid(2), 7, std::nullopt));
    executor.runUntilIdle();
    ASSERT_TRUE(failing->waitUntilConfiguring());
    threaded->abandon(uuid(2));
    failing->release();
    executor.runUntil([&] { return second.isFinished(); });
    // Here the device's own error is thrown, not abandoned.
    EXPECT_THROW(second.result(), AudioStatusError);
    EXPECT_EQ(fileCount(), 0U);
}

TEST_F(AudioCaptureServiceTest, AStartThatSucceedsAfterTheAbandonDeletesItsFile) {
    const auto starting = platform::runtime::spawn(executor, service->start(uuid(1), 7, std::nullopt));
    executor.runUntilIdle();
    queues[0]->runUntilIdle();  // the worker started and reported back
    service->abandon(uuid(1));
    drain();
    EXPECT_EQ(codeOf(starting), CaptureError::Code::abandoned);
    EXPECT_EQ(fileCount(), 0U);
    EXPECT_EQ(service->workerCount(), 0U);
    // The start that lost the race closes the input it opened exactly once.
    EXPECT_EQ(inputs.control(0)->closes, 1);
}

TEST_F(AudioCaptureServiceTest, ALateStartUnderADeadlineIsDiscardedByTheAbandonMadeFirst) {
    const auto control = inputs.next();
    // Bounds the start to 2.5 seconds of executor time and abandons the session if the deadline
    // passes, as a caller with a timeout would.
    auto bounded = [](platform::runtime::MainExecutor& executor, std::shared_ptr<AudioCaptureService> service)
        -> Task<std::string> {
        try {
            co_await AudioDeadline::run(executor, 2.5, service->start(uuid(1), 7, std::nullopt));
            co_return "started";
        } catch (const AudioDeadline::Exceeded&) {
            service->abandon(uuid(1));
            co_return "exceeded";
        }
    };
    const auto handle = platform::runtime::spawn(executor, bounded(executor, service));
    // No queue has run, so advancing the manual clock by exactly 2.5 fires the deadline.
    executor.advance(2.5);  // the worker's queue never moved
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.result(), "exceeded");
    drain();  // the start completes late and is discarded
    EXPECT_EQ(fileCount(), 0U);
    EXPECT_EQ(service->workerCount(), 0U);
    // The late start leaves no active session behind.
    EXPECT_EQ(service->activeSession(), std::nullopt);
}

TEST_F(AudioCaptureServiceTest, RealThreadsRecordPauseResumeAndStop) {
    auto threaded = AudioCaptureService::create(inputs.factory(),
                                                [] { return std::make_shared<platform::runtime::SerialQueue>("test"); });
    std::atomic<int> levels = 0;
    threaded->setLevelHandler([&](float) { ++levels; });
    // Unlike run, this waits on the main executor until the handle finishes, because results
    // arrive from real queue threads.
    auto runReal = [&](auto task) {
        auto handle = platform::runtime::spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isFinished(); });
        return handle;
    };
    for (int round = 0; round < 5; ++round) {
        const Uuid session = uuid(100 + round);
        const Path url = runReal(threaded->start(session, 7, std::nullopt)).result();
        // The input made most recently belongs to this round's start.
        const auto control = inputs.control(inputs.made() - 1);
        std::atomic<bool> pushing = true;
        std::atomic<int> delivered = 0;
        // Pushes 32 frames at a time from another thread for the whole round, so pause, resume and
        // stop all race live audio.
        std::thread pusher([&] {
            while (pushing) delivered += control->push(32, 0.25f) ? 1 : 0;
        });
        while (delivered < 3) std::this_thread::yield();
        runReal(threaded->pause(session)).result();
        runReal(threaded->resume(session)).result();
        EXPECT_EQ(runReal(threaded->stop(session)).result(), url);
        pushing = false;
        pusher.join();
        // Claiming keeps the file for the test, which removes it so that every round starts with
        // the folder empty.
        threaded->claimFinishedFile(session);
        EXPECT_TRUE(std::filesystem::exists(url));
        std::filesystem::remove(url);
    }
    EXPECT_GT(levels, 0);
    // Every round claimed its file, so no worker lingers.
    EXPECT_EQ(threaded->workerCount(), 0U);
}
