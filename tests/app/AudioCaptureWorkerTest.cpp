/*
 * Tests for AudioCaptureWorker, using fake inputs from FakeInputs and a ManualExecutor so that
 * time and task order are under the test's control. Each test takes the control for the next fake
 * input and sets its format or errors. It then starts a session, pushes buffers through the
 * control, and checks three things: the recording file written into a temporary folder that TMPDIR
 * points at, the level callbacks, and the control's open, start, stop and close counters. Calls
 * follow start, then optional pause, resume or abandon, then stop, which hands out the file path
 * or nothing. One test swaps in a real SerialQueue so buffers arrive from another thread.
 */
#include "app/AudioCaptureWorker.hpp"
#include "app/AudioDeadline.hpp"
#include "app/AudioDeviceRouter.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/log/SystemLog.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::ManualExecutor;
using platform::runtime::Task;
using platform::runtime::TaskHandle;
using CaptureError = AudioCaptureWorker::CaptureError;
using Path = std::filesystem::path;

namespace {

// Member order matters: folder is built before temporaryFolder, so TMPDIR names an existing folder
// for the fixture's life, and destruction in reverse order restores TMPDIR before the folder goes
// away.
class AudioCaptureWorkerTest : public ::testing::Test {
protected:
    // The worker's queue is the test's manual executor unless a test asks for a thread.
    std::shared_ptr<AudioCaptureWorker> makeWorker(std::shared_ptr<platform::runtime::MainExecutor> queue = nullptr) {
        // The no-op deleter lets the worker hold the fixture's executor through a shared_ptr
        // without ever deleting this member.
        if (!queue) queue = std::shared_ptr<platform::runtime::MainExecutor>(&executor, [](auto*) {});
        auto worker = AudioCaptureWorker::create(inputs.factory(), std::move(queue));
        // Levels can arrive from whichever thread pushes a buffer, including the pusher thread in
        // the real-thread test, so the vector is guarded by levelsMutex.
        worker->setOnLevel([this](float level) {
            std::lock_guard lock(levelsMutex);
            levels.push_back(level);
        });
        return worker;
    }

    template <class T>
    TaskHandle<T> run(Task<T> task) {
        auto handle = platform::runtime::spawn(executor, std::move(task));
        // Drives the executor only until this task finishes, so other queued work such as an
        // abandon teardown may still be pending afterwards; tests that need it call runUntilIdle.
        executor.runUntil([&] { return handle.isFinished(); });
        return handle;
    }

    std::vector<float> takeLevels() {
        std::lock_guard lock(levelsMutex);
        // Swapping in an empty vector means each call returns only the levels reported since the
        // previous call.
        return std::exchange(levels, {});
    }

    std::vector<Path> recordings() const {
        std::vector<Path> files;
        // Lists every entry in the temporary folder; tests check for emptiness to show that a
        // failed or abandoned session left no file.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files.push_back(entry.path());
        return files;
    }

    // Channel 0 of a finished recording.
    static std::vector<float> channel0(const Path& file) {
        const auto reader = platform::audio::AudioFile::open(file);
        auto buffer = platform::audio::PcmBuffer::create(reader->processingFormat(),
                                                         static_cast<std::uint32_t>(std::max<std::int64_t>(reader->length(), 1)));
        reader->read(*buffer, buffer->frameCapacity());
        return {buffer->samples(0), buffer->samples(0) + buffer->frameLength()};
    }

    TemporaryFolder folder;
    platform::foundation::ScopedEnvironment temporaryFolder{"TMPDIR", folder.path().string()};
    ManualExecutor executor;
    FakeInputs inputs;
    std::mutex levelsMutex;
    std::vector<float> levels;
    // The session under test; uuid(5) and uuid(9) serve elsewhere as sessions the worker does not
    // know.
    const Uuid session = uuid(1);
};

// Returns the code of a CaptureError thrown by call; any other exception, or none at all, records
// a test failure and returns alreadyRecording just so there is a value to compare.
CaptureError::Code codeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CaptureError& error) {
        return error.code();
    } catch (...) {
        ADD_FAILURE() << "another error";
        return CaptureError::Code::alreadyRecording;
    }
    ADD_FAILURE() << "no error";
    return CaptureError::Code::alreadyRecording;
}

// Captures whatever call throws as an exception_ptr, or null if it returns normally, to feed
// userFacingStartError.
std::exception_ptr errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

TEST_F(AudioCaptureWorkerTest, RecordsIntoANewCafFileInTheTemporaryFolderAndHandsItOutOnStop) {
    const auto control = inputs.next();
    control->format = {44100, 1, platform::audio::SampleType::float32, false};
    auto worker = makeWorker();
    const Path url = run(worker->start(session, 7, std::string("mic"))).result();
    EXPECT_EQ(url.parent_path(), folder.path());
    const std::string name = url.filename().string();
    // Expected length is 7 for the "quenly-" prefix plus 36 for the UUID text plus 4 for ".caf",
    // giving 47.
    ASSERT_EQ(name.size(), 7U + 36U + 4U) << name;
    EXPECT_EQ(name.substr(0, 7), "quenly-");
    // Offset 43 is 7 + 36, just past the UUID.
    EXPECT_EQ(name.substr(43), ".caf");
    const auto fileUuid = Uuid::parse(name.substr(7, 36));
    ASSERT_TRUE(fileUuid.has_value()) << name;
    // Comparing the parsed UUID's text to the slice checks that the file name uses the same case
    // as Uuid::string.
    EXPECT_EQ(fileUuid->string(), name.substr(7, 36));  // upper case
    // The file gets a fresh UUID rather than reusing the session id.
    EXPECT_NE(*fileUuid, session);
    EXPECT_EQ(control->deviceID, 7U);
    EXPECT_EQ(control->deviceUID, "mic");

    EXPECT_FALSE(worker->hasReceivedAudio());
    control->push(0, 0.5f);
    // A zero-frame buffer does not count as received audio.
    EXPECT_FALSE(worker->hasReceivedAudio());  // no frames
    control->push(100, 0.5f);
    control->push(50, 0.25f);
    EXPECT_TRUE(worker->hasReceivedAudio());

    EXPECT_EQ(run(worker->stop(session)).result(), url);
    EXPECT_EQ(control->closes, 1);
    const auto samples = channel0(url);
    // 100 + 50 frames, written in push order, so index 99 is the last of the first buffer and 100
    // the first of the second.
    ASSERT_EQ(samples.size(), 150U);
    EXPECT_EQ(samples[99], 0.5f);
    EXPECT_EQ(samples[100], 0.25f);
    EXPECT_EQ(platform::audio::AudioFile::open(url)->processingFormat().sampleRate, 44100);
    // One level per pushed buffer, the empty one included.
    EXPECT_EQ(takeLevels().size(), 3U);
}

// Levels are the RMS of channel 0 in dBFS, mapped from −60 dB to 0 dB onto 0 to 1 and clamped.
// Example: a sine of amplitude 0.1 has RMS 0.0707, which is −23.0 dB, and (−23.0 + 60) / 60 ≈
// 0.616. Its 4800 frames hold exactly 100 periods of 48 samples, so the RMS comes out exact.
TEST_F(AudioCaptureWorkerTest, LevelsFollowChannel0InDecibelsFromMinus60ToFullScale) {
    struct Case {
        const char* name;
        std::function<float(std::uint32_t)> sample;
        std::uint32_t frames;
        float expected;
    };
    const std::vector<Case> cases = {
        {"full-scale square", [](std::uint32_t i) { return i % 2 == 0 ? 1.0f : -1.0f; }, 480, 1.0f},
        {"above full scale", [](std::uint32_t) { return 4.0f; }, 480, 1.0f},
        {"silence", [](std::uint32_t) { return 0.0f; }, 480, 0.0f},
        {"-60 dBFS", [](std::uint32_t) { return 0.001f; }, 480, 0.0f},
        {"sine of amplitude 0.1",
         [](std::uint32_t i) { return 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * i / 48.0)); }, 4800,
         0.616f},
        {"no frames", [](std::uint32_t) { return 1.0f; }, 0, 0.0f},
        {"not a number", [](std::uint32_t) { return std::numeric_limits<float>::quiet_NaN(); }, 16, 0.0f},
    };
    const auto control = inputs.next();
    control->format = {48000, 2, platform::audio::SampleType::float32, false};
    auto worker = makeWorker();
    run(worker->start(session, 7, std::nullopt));
    for (const auto& c : cases) {
        // Capacity is at least one frame so the zero-frame case can still build a buffer.
        auto buffer = platform::audio::PcmBuffer::create(control->format, std::max(c.frames, 1U));
        buffer->setFrameLength(c.frames);
        for (std::uint32_t i = 0; i < c.frames; ++i) {
            buffer->samples(0)[i] = c.sample(i);
            // Channel 1 is held at full scale, so any level that counted it would show up as 1.
            buffer->samples(1)[i] = 1.0f;  // other channels never count
        }
        control->push(*buffer);
        const auto levels = takeLevels();
        // Every buffer yields exactly one level, even empty or NaN ones.
        ASSERT_EQ(levels.size(), 1U) << c.name;
        EXPECT_NEAR(levels[0], c.expected, 0.001f) << c.name;
    }
    run(worker->stop(session));
}

TEST_F(AudioCaptureWorkerTest, AFormatChangeIsRetriedOnceAfter300Milliseconds) {
    // The first input fails to configure with formatChanged; the second, from the next line, is
    // left at its defaults and succeeds.
    inputs.next()->configureError = std::make_exception_ptr(CaptureError(CaptureError::Code::formatChanged));
    inputs.next();
    auto worker = makeWorker();
    const auto handle = platform::runtime::spawn(executor, worker->start(session, 7, std::nullopt));
    executor.runUntilIdle();
    // After the failed attempt the start is parked on its 300 ms retry timer.
    EXPECT_FALSE(handle.isFinished());
    EXPECT_EQ(inputs.made(), 1U);
    EXPECT_EQ(inputs.control(0)->closes, 1);  // the failed attempt closed its input
    executor.advance(0.299);
    EXPECT_FALSE(handle.isFinished());
    // The extra millisecond brings the clock to exactly 0.3 s, which releases the retry.
    executor.advance(0.001);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.result().parent_path(), folder.path());
    EXPECT_EQ(inputs.made(), 2U);
    // Removing the file keeps the folder empty for the recordings() check at the end of the test.
    std::filesystem::remove(run(worker->stop(session)).result().value());

    // Two in a row: the second attempt's error stands.
    FakeInputs twice;
    for (int i = 0; i < 2; ++i) {
        twice.next()->configureError = std::make_exception_ptr(CaptureError(CaptureError::Code::formatChanged));
    }
    auto failing = AudioCaptureWorker::create(twice.factory(), std::shared_ptr<platform::runtime::MainExecutor>(&executor, [](auto*) {}));
    const auto second = platform::runtime::spawn(executor, failing->start(uuid(2), 7, std::nullopt));
    // One second covers the single 0.3 s wait; made() staying at 2 shows no third attempt.
    executor.advance(1);
    ASSERT_TRUE(second.isFinished());
    EXPECT_EQ(codeOf([&] { second.result(); }), CaptureError::Code::formatChanged);
    EXPECT_EQ(twice.made(), 2U);
    EXPECT_EQ(AudioCaptureWorker::userFacingStartError(errorOf([&] { second.result(); })),
              "The microphone is switching modes. Try again in a moment.");
    EXPECT_TRUE(recordings().empty());
}

TEST_F(AudioCaptureWorkerTest, OnlyAFormatChangeEarnsARetry) {
    // A status error fails the start at once, with no wait and no second input.
    inputs.next()->configureError = std::make_exception_ptr(AudioStatusError(-3));
    auto worker = makeWorker();
    const auto handle = platform::runtime::spawn(executor, worker->start(session, 7, std::nullopt));
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_THROW(handle.result(), AudioStatusError);
    EXPECT_EQ(inputs.made(), 1U);
}

TEST_F(AudioCaptureWorkerTest, AnAbandonDuringTheRetryWaitCompletesFirstAndTheRetryFailsAsAbandoned) {
    inputs.next()->configureError = std::make_exception_ptr(CaptureError(CaptureError::Code::formatChanged));
    auto worker = makeWorker();
    std::vector<std::string> events;
    auto starting = [](std::shared_ptr<AudioCaptureWorker> worker, Uuid session,
                       std::vector<std::string>& events) -> Task<> {
        try {
            co_await worker->start(session, 7, std::nullopt);
            events.push_back("started");
        } catch (const CaptureError& error) {
            events.push_back(error.code() == CaptureError::Code::abandoned ? "abandoned" : "other failure");
        }
    };
    platform::runtime::spawn(executor, starting(worker, session, events));
    // 0.1 s into the 0.3 s retry wait.
    executor.advance(0.1);
    worker->abandon(session, [&] { events.push_back("abandon completed"); });
    // Passing the 0.3 s mark lets the retry run; it sees the session abandoned, opens no input and
    // fails with abandoned, after the abandon's completion has already fired.
    executor.advance(0.5);
    EXPECT_EQ(events, (std::vector<std::string>{"abandon completed", "abandoned"}));
    EXPECT_EQ(inputs.made(), 1U);  // the retry opened nothing
    EXPECT_TRUE(recordings().empty());
}

TEST_F(AudioCaptureWorkerTest, AFileThatCannotBeCreatedLeavesNoInputOpenAndNoFile) {
    // Points TMPDIR at a folder that does not exist so creating the file fails; this inner
    // ScopedEnvironment restores the fixture's value when the test ends.
    platform::foundation::ScopedEnvironment missing{"TMPDIR", (folder / "missing").string()};
    const auto control = inputs.next();
    auto worker = makeWorker();
    const auto handle = run(worker->start(session, 7, std::nullopt));
    EXPECT_THROW(handle.result(), std::system_error);
    // The input was opened and closed but never started, so the file is created before the input
    // starts.
    EXPECT_EQ(control->closes, 1);
    EXPECT_EQ(control->starts, 0);
    EXPECT_TRUE(recordings().empty());
    // A start that failed leaves nothing for stop to hand out.
    EXPECT_EQ(run(worker->stop(session)).result(), std::nullopt);
}

TEST_F(AudioCaptureWorkerTest, AFailingStartOfTheInputTearsEverythingDown) {
    const auto control = inputs.next();
    control->startError = std::make_exception_ptr(AudioStatusError(-9));
    auto worker = makeWorker();
    EXPECT_THROW(run(worker->start(session, 7, std::nullopt)).result(), AudioStatusError);
    EXPECT_EQ(control->closes, 1);
    EXPECT_TRUE(recordings().empty());
}

TEST_F(AudioCaptureWorkerTest, PauseAndResumeRefuseTheWrongStateAndLeaveNoGapInTheFile) {
    const auto control = inputs.next();
    auto worker = makeWorker();
    const Path url = run(worker->start(session, 7, std::nullopt)).result();
    control->push(100, 0.1f);
    // Resume while recording and pause of an unknown session are both refused with notRecording.
    EXPECT_EQ(codeOf([&] { run(worker->resume(session)).result(); }), CaptureError::Code::notRecording);
    EXPECT_EQ(codeOf([&] { run(worker->pause(uuid(9))).result(); }), CaptureError::Code::notRecording);
    run(worker->pause(session)).result();
    EXPECT_EQ(control->stops, 1);
    EXPECT_EQ(codeOf([&] { run(worker->pause(session)).result(); }), CaptureError::Code::notRecording);
    // The fake refuses to deliver while stopped, so push returns false.
    EXPECT_FALSE(control->push(30, 0.9f));  // the input is stopped
    EXPECT_EQ(codeOf([&] { run(worker->resume(uuid(9))).result(); }), CaptureError::Code::notRecording);
    takeLevels();

    control->resumeError = std::make_exception_ptr(AudioStatusError(-4));
    EXPECT_THROW(run(worker->resume(session)).result(), AudioStatusError);
    control->resumeError = nullptr;
    // A resume that threw left the session paused, so this second resume succeeds.
    run(worker->resume(session)).result();  // the failed resume left it paused
    control->push(50, 0.2f);
    EXPECT_EQ(takeLevels().size(), 1U);

    ASSERT_EQ(run(worker->stop(session)).result(), url);
    const auto samples = channel0(url);
    // 100 + 50 frames; the 30 pushed while paused were never delivered.
    ASSERT_EQ(samples.size(), 150U);
    EXPECT_EQ(samples[99], 0.1f);
    EXPECT_EQ(samples[100], 0.2f);
}

TEST_F(AudioCaptureWorkerTest, BuffersRenderedWhilePausedNeverReachTheFileOrTheLevels) {
    const auto control = inputs.next();
    // The fake keeps delivering while stopped, so the worker itself must drop buffers that arrive
    // while paused.
    control->deliversWhileStopped = true;
    auto worker = makeWorker();
    const Path url = run(worker->start(session, 7, std::nullopt)).result();
    control->push(10, 0.1f);
    run(worker->pause(session)).result();
    takeLevels();
    EXPECT_TRUE(control->push(30, 0.9f));
    EXPECT_TRUE(takeLevels().empty());
    run(worker->resume(session)).result();
    control->push(5, 0.2f);
    EXPECT_EQ(run(worker->stop(session)).result(), url);
    const auto samples = channel0(url);
    // 10 + 5 frames; the 30 delivered while paused were dropped and reported no level.
    ASSERT_EQ(samples.size(), 15U);
    EXPECT_EQ(samples[9], 0.1f);
    EXPECT_EQ(samples[10], 0.2f);
}

TEST_F(AudioCaptureWorkerTest, AbandonStopsWritingAtOnceAndDeletesTheFileAtTeardown) {
    const auto control = inputs.next();
    auto worker = makeWorker();
    const Path url = run(worker->start(session, 7, std::nullopt)).result();
    control->push(10, 0.1f);
    takeLevels();
    bool completed = false;
    // abandon marks the session at once; the teardown is queued on the executor.
    worker->abandon(session, [&] { completed = true; });
    EXPECT_TRUE(worker->isAbandoned(session));
    EXPECT_TRUE(control->push(10, 0.1f));  // the input still runs until the queue tears it down
    EXPECT_TRUE(takeLevels().empty());
    EXPECT_TRUE(std::filesystem::exists(url));
    EXPECT_FALSE(completed);
    // Running the queue performs the teardown: the input is closed, the file deleted and the
    // completion called.
    executor.runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_EQ(control->closes, 1);
    EXPECT_FALSE(std::filesystem::exists(url));
    // Once abandoned, stop finds nothing to hand out.
    EXPECT_EQ(run(worker->stop(session)).result(), std::nullopt);
}

TEST_F(AudioCaptureWorkerTest, StopGivesNothingForAnotherSessionOrAnAbandonedOne) {
    const auto control = inputs.next();
    auto worker = makeWorker();
    run(worker->start(session, 7, std::nullopt)).result();
    EXPECT_EQ(run(worker->stop(uuid(5))).result(), std::nullopt);
    // A stop for another session leaves the running input open.
    EXPECT_EQ(control->closes, 0);

    // Marked abandoned, teardown not yet run: the stop queued first finds the
    // session and deletes the file instead of handing it out.
    auto stopping = platform::runtime::spawn(executor, worker->stop(session));
    // Called after the stop was spawned but before the executor runs it.
    worker->abandon(session);
    executor.runUntilIdle();
    executor.runUntil([&] { return stopping.isFinished(); });
    EXPECT_EQ(stopping.result(), std::nullopt);
    EXPECT_TRUE(recordings().empty());
}

TEST_F(AudioCaptureWorkerTest, AFailedBufferWriteIsCountedLoggedAtStopAndRecordingGoesOn) {
    std::vector<platform::log::LogEntry> log;
    platform::log::SystemLog::setCapture([&](const platform::log::LogEntry& entry) { log.push_back(entry); });
    const auto control = inputs.next();
    auto worker = makeWorker();
    const Path url = run(worker->start(session, 7, std::nullopt)).result();
    control->push(10, 0.1f);
    // A mono buffer against the two-channel format the test expects the file to have, so its write
    // fails.
    auto mono = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(48000, 1), 8);
    mono->setFrameLength(8);
    control->push(*mono);  // a buffer the two-channel file cannot take
    control->push(10, 0.3f);
    // The failed buffer still reports a level; only the file write fails.
    EXPECT_EQ(takeLevels().size(), 3U);
    EXPECT_EQ(run(worker->stop(session)).result(), url);
    platform::log::SystemLog::setCapture(nullptr);
    // 10 + 10 frames; the mono buffer's 8 frames are missing.
    EXPECT_EQ(channel0(url).size(), 20U);
    ASSERT_FALSE(log.empty());
    // The count of failed writes is logged once, at stop.
    EXPECT_EQ(log.back().message, "1 captured buffers could not be written to the recording file");
    EXPECT_EQ(log.back().type, platform::log::LogType::defaultType);
}

TEST_F(AudioCaptureWorkerTest, StartErrorsAreWordedForTheUser) {
    // Builds a chain of exceptions in which wrap(1) through wrap(depth − 1) each nest the error
    // from below under a runtime_error, and wrap(depth) throws the system_error. With depth 6 the
    // system_error is the sixth exception counting from the outermost, "level 1"; with depth 7 it
    // is the seventh, which the expectations show is one too deep to be found.
    const auto nested = [](int depth, std::error_code code) {
        return errorOf([&] {
            std::function<void(int)> wrap = [&](int level) {
                if (level == depth) throw std::system_error(code, "write failed");
                try {
                    wrap(level + 1);
                } catch (...) {
                    std::throw_with_nested(std::runtime_error("level " + std::to_string(level)));
                }
            };
            wrap(1);
        });
    };
    const std::string storage = "Not enough storage to start recording. Free some space and try again.";
    const std::string generic = "Microphone could not start. Check your input device and try again.";
    const auto noSpace = std::make_error_code(std::errc::no_space_on_device);
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"capture error", std::make_exception_ptr(CaptureError(CaptureError::Code::abandoned)),
         "The recording was cancelled before the microphone started."},
        {"routing error", std::make_exception_ptr(AudioRoutingError::noneAllowed(AudioDeviceDirection::input)),
         "No allowed microphone is connected. Check Settings, Devices."},
        {"out of space", std::make_exception_ptr(std::system_error(noSpace)), storage},
        {"out of space, system category", std::make_exception_ptr(std::system_error(ENOSPC, std::system_category())),
         storage},
        {"out of space, file system", std::make_exception_ptr(std::filesystem::filesystem_error("x", noSpace)), storage},
        {"out of space sixth", nested(6, noSpace), storage},
        {"out of space seventh", nested(7, noSpace), generic},
        {"other system error", nested(2, std::make_error_code(std::errc::permission_denied)), generic},
        {"deadline", std::make_exception_ptr(AudioDeadline::Exceeded()), generic},
        {"status", std::make_exception_ptr(AudioStatusError(-10851)), generic},
        {"not an exception type", std::make_exception_ptr(42), generic},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioCaptureWorker::userFacingStartError(c.error), c.expected) << c.name;
}

TEST_F(AudioCaptureWorkerTest, RealThreadsPushWhileTheQueueStartsPausesAndStops) {
    const auto control = inputs.next();
    // The worker's queue is a real SerialQueue, while run() still drives the test's own tasks on
    // the manual executor.
    auto worker = makeWorker(std::make_shared<platform::runtime::SerialQueue>("test-capture"));
    const Path url = run(worker->start(session, 7, std::nullopt)).result();
    std::atomic<bool> pushing = true;
    std::atomic<int> delivered = 0;
    std::thread pusher([&] {
        while (pushing) delivered += control->push(64, 0.5f) ? 1 : 0;
    });
    while (delivered < 3) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
        run(worker->pause(session)).result();
        run(worker->resume(session)).result();
    }
    EXPECT_EQ(run(worker->stop(session)).result(), url);
    pushing = false;
    pusher.join();
    // Each push carries 64 frames, so a length that is a multiple of 64 shows no buffer was partly
    // written across the pause, resume and stop calls.
    EXPECT_EQ(channel0(url).size() % 64, 0U);
    EXPECT_TRUE(worker->hasReceivedAudio());
}
