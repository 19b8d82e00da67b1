// Capture and routing against the PulseAudio daemon of scripts/with-test-servers.
#include "app/AudioCaptureService.hpp"
#include "app/AudioCaptureWorker.hpp"
#include "app/AudioDeadline.hpp"
#include "app/AudioDeviceRouter.hpp"
#include "app/HALMicrophoneInput.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/audio/PulseRecordStream.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/support/AllocationCounter.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace quenly;
using platform::audio::DeviceDirection;
using platform::runtime::ManualExecutor;
using platform::runtime::Task;
using platform::runtime::TaskHandle;
using Path = std::filesystem::path;

namespace {

// Added to a second of mono float data (44100 × 4 = 176400 bytes), this gives 180496 bytes, the
// file size past which the sine test takes a full second as written whatever space the CAF header
// uses.
constexpr std::size_t cafHeaderAllowance = 4096;

// Polls every 10 ms and returns false only once the limit, 10 s by default, has passed with the
// condition still false; a condition true on the first call returns at once without sleeping.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Uses a fresh hardware object for each lookup; 0 stands for "no such source", which the tests
// assert against before recording.
std::uint32_t inputID(const std::string& uid) {
    platform::audio::PulseAudioHardware hardware;
    return hardware.deviceID(DeviceDirection::input, uid).value_or(0);
}

struct Recording {
    platform::audio::AudioFormat format;
    std::vector<std::vector<float>> channels;
};

// Copies each channel out of the decoded buffer, so the samples can be inspected after the reader
// is gone.
Recording readRecording(const Path& file) {
    const auto reader = platform::audio::AudioFile::open(file);
    // At least one frame is asked for, so a file with no frames still gets a buffer that can be
    // created.
    auto buffer = platform::audio::PcmBuffer::create(reader->processingFormat(),
                                                     static_cast<std::uint32_t>(std::max<std::int64_t>(reader->length(), 1)));
    reader->read(*buffer, buffer->frameCapacity());
    Recording recording{reader->processingFormat(), {}};
    for (std::uint32_t c = 0; c < recording.format.channelCount; ++c) {
        recording.channels.emplace_back(buffer->samples(c), buffer->samples(c) + buffer->frameLength());
    }
    return recording;
}

// A record stream that counts the heap allocations of every reader call but the first.
class CountingStream final : public platform::audio::RecordStream {
public:
    explicit CountingStream(std::unique_ptr<platform::audio::RecordStream> inner) : inner_(std::move(inner)) {}

    // Static and shared by every instance; nothing here resets them, so the counts add up over
    // every CountingStream the process makes.
    static std::atomic<int> calls;
    static std::atomic<std::size_t> allocations;

    int enableInput(bool enabled) override { return inner_->enableInput(enabled); }
    int enableOutput(bool enabled) override { return inner_->enableOutput(enabled); }
    int selectDevice(std::uint32_t id, const std::optional<std::string>& uid) override {
        return inner_->selectDevice(id, uid);
    }
    std::optional<std::uint32_t> lookUpDevice(std::string_view uid) override { return inner_->lookUpDevice(uid); }
    int readDeviceFormat(platform::audio::DeviceFormat& format) override { return inner_->readDeviceFormat(format); }
    int setClientFormat(const platform::audio::DeviceFormat& format) override { return inner_->setClientFormat(format); }
    int setMaximumFramesPerSlice(std::uint32_t frames) override { return inner_->setMaximumFramesPerSlice(frames); }
    // Keeps the caller's reader and context and installs its own static read with itself as
    // context, so every buffer passes through CountingStream::read before reaching the real
    // reader.
    int setReader(platform::audio::RecordReader reader, void* context) override {
        reader_ = reader;
        context_ = context;
        return inner_->setReader(&CountingStream::read, this);
    }
    int initialize() override { return inner_->initialize(); }
    int uninitialize() override { return inner_->uninitialize(); }
    int start() override { return inner_->start(); }
    int stop() override { return inner_->stop(); }

private:
    // The first call goes through uncounted, so allocations made while handling the first buffer
    // are not charged. Each later call runs the real reader inside a CountingScope and adds the
    // rise in the global allocation counter to allocations.
    static int read(void* context, const float* interleaved, std::uint32_t frames) {
        auto* self = static_cast<CountingStream*>(context);
        if (calls++ == 0) return self->reader_(self->context_, interleaved, frames);
        const std::size_t before = testsupport::countedAllocations;
        int status = 0;
        {
            testsupport::CountingScope counting;
            status = self->reader_(self->context_, interleaved, frames);
        }
        allocations += testsupport::countedAllocations - before;
        return status;
    }

    std::unique_ptr<platform::audio::RecordStream> inner_;
    platform::audio::RecordReader reader_ = nullptr;
    void* context_ = nullptr;
};

std::atomic<int> CountingStream::calls{0};
std::atomic<std::size_t> CountingStream::allocations{0};

// Each test gets a temporary folder set as TMPDIR, a manual executor that run drives on the test
// thread, and level counters fed by the worker's level callback. The silent-server test checks
// that this folder stays empty when start fails.
class OnTheSoundServer : public ::testing::Test {
protected:
    // The counters are atomic because the worker's callback updates them while the test thread
    // polls them in eventually.
    std::shared_ptr<AudioCaptureWorker> makeWorker(AudioCaptureWorker::MakeInput makeInput = [] {
        return std::make_unique<HALMicrophoneInput>();
    }) {
        auto worker = AudioCaptureWorker::create(std::move(makeInput), std::make_shared<platform::runtime::SerialQueue>("test"));
        worker->setOnLevel([this](float level) {
            ++levelCount;
            if (level > 0) ++nonZeroLevels;
        });
        return worker;
    }

    // Drives the executor on the calling thread until the task finishes, so the handle's result is
    // ready when it is returned, or rethrows the task's exception, as the silent-server test
    // expects.
    template <class T>
    TaskHandle<T> run(Task<T> task) {
        auto handle = platform::runtime::spawn(executor, std::move(task));
        executor.runUntil([&] { return handle.isFinished(); });
        return handle;
    }

    testsupport::TemporaryFolder folder;
    platform::foundation::ScopedEnvironment temporaryFolder{"TMPDIR", folder.path().string()};
    ManualExecutor executor;
    std::atomic<int> levelCount{0};
    std::atomic<int> nonZeroLevels{0};
    // A new random session for each test, given to both start and stop of the same recording.
    const platform::foundation::Uuid session = platform::foundation::Uuid::random();
};

using AudioCaptureWorkerPulseTest = OnTheSoundServer;
using HALMicrophoneInputPulseTest = OnTheSoundServer;
using AudioCaptureServicePulseTest = OnTheSoundServer;
using AudioDeviceRouterPulseTest = OnTheSoundServer;

}  // namespace

TEST_F(AudioCaptureWorkerPulseTest, RecordsASecondOfTheSineAsMonoFloatCaf) {
    const std::uint32_t sine = inputID("sine");
    ASSERT_NE(sine, 0U) << "run the tests through scripts/with-test-servers";
    auto worker = makeWorker();
    const Path url = run(worker->start(session, sine, std::string("sine"))).result();
    ASSERT_TRUE(eventually([&] {
        std::error_code ignored;
        // More than 180496 bytes means over a second of 44100 Hz mono float samples has been
        // written beyond the header allowance.
        return std::filesystem::file_size(url, ignored) > 44100 * sizeof(float) + cafHeaderAllowance;
    }));
    EXPECT_EQ(run(worker->stop(session)).result(), url);

    SF_INFO info{};
    SNDFILE* file = sf_open(url.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // Masking keeps only the container and sample-encoding bits, so the check is for CAF holding
    // 32-bit floats, whatever endianness flags are set.
    EXPECT_EQ(info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), SF_FORMAT_CAF | SF_FORMAT_FLOAT);
    sf_close(file);
    const auto recording = readRecording(url);
    EXPECT_EQ(recording.format.sampleRate, 44100);
    ASSERT_EQ(recording.format.channelCount, 1U);
    const auto& samples = recording.channels[0];
    ASSERT_GE(samples.size(), 44100U);
    int crossings = 0;
    // Counts sign changes over the first second; a 440 Hz sine crosses zero twice per cycle, so
    // about 880 are expected, give or take 40.
    for (std::size_t i = 1; i < 44100; ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings, 880, 40);  // 440 Hz
    EXPECT_TRUE(worker->hasReceivedAudio());
    EXPECT_GT(nonZeroLevels, 0);
}

TEST_F(AudioCaptureWorkerPulseTest, RecordsTheNullSourceAsTwoChannelsOfSilence) {
    const std::string name = testsupport::uniqueName("silence");
    testsupport::PulseModule module("module-null-source", {"source_name=" + name, "channels=2", "rate=48000"});
    auto worker = makeWorker();
    const Path url = run(worker->start(session, inputID(name), name)).result();
    // Five level reports mean the worker has taken buffers from the null source before it is
    // stopped.
    ASSERT_TRUE(eventually([&] { return levelCount >= 5; }));
    EXPECT_EQ(run(worker->stop(session)).result(), url);
    const auto recording = readRecording(url);
    EXPECT_EQ(recording.format.sampleRate, 48000);
    ASSERT_EQ(recording.format.channelCount, 2U);
    EXPECT_GT(recording.channels[0].size(), 0U);
    for (const auto& channel : recording.channels) {
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float s) { return s == 0; }));
    }
    // A silent source must never report a level above zero.
    EXPECT_EQ(nonZeroLevels, 0);
}

TEST_F(AudioCaptureWorkerPulseTest, StillHandsOutAReadableFileWhenTheSourceIsUnloaded) {
    const std::string name = testsupport::uniqueName("unplugged");
    testsupport::PulseModule module("module-null-source", {"source_name=" + name, "channels=2", "rate=48000"});
    auto worker = makeWorker();
    const Path url = run(worker->start(session, inputID(name), name)).result();
    ASSERT_TRUE(eventually([&] { return levelCount >= 3; }));
    module.unload();
    int seen = -1;
    // Waits until the level count stops changing across a 150 ms sleep, that is, until no more
    // buffers arrive from the unloaded source; seen starts at -1 so the first pass can never
    // match.
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return std::exchange(seen, levelCount.load()) == levelCount;
    }));
    EXPECT_EQ(run(worker->stop(session)).result(), url);
    EXPECT_GT(readRecording(url).channels[0].size(), 0U);
}

TEST_F(HALMicrophoneInputPulseTest, CallbackAllocatesNothingAfterTheFirstBuffer) {
    ASSERT_TRUE(testsupport::allocationCountingWorks()) << "no allocation hook in this build";
    auto worker = makeWorker([] {
        return std::make_unique<HALMicrophoneInput>([] {
            auto created = platform::audio::PulseRecordStream::create({});
            // Only a stream that was created is wrapped, so a failed creation reaches the input
            // unchanged.
            if (created.stream) created.stream = std::make_unique<CountingStream>(std::move(created.stream));
            return created;
        });
    });
    const Path url = run(worker->start(session, inputID("sine"), std::string("sine"))).result();
    // Twenty reader calls mean nineteen buffers handled inside a CountingScope.
    ASSERT_TRUE(eventually([&] { return CountingStream::calls >= 20; }));
    run(worker->stop(session));
    EXPECT_EQ(CountingStream::allocations, 0U);
}

// The silent server accepts connections and never answers, so the 0.3 s timeout of the record
// stream has to bound start.
TEST_F(AudioCaptureWorkerPulseTest, StartFailsWithinTheBoundOnASilentServer) {
    testsupport::SilentServer silent;
    auto worker = makeWorker([address = silent.address()] {
        return std::make_unique<HALMicrophoneInput>(platform::audio::PulseRecordStream::factory({.server = address, .timeout = 0.3}));
    });
    const auto handle = run(worker->start(session, 1, std::nullopt));
    // Start must end in an AudioStatusError rather than hang, and it must leave no recording file
    // behind in the temporary folder.
    EXPECT_THROW(handle.result(), AudioStatusError);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(AudioCaptureServicePulseTest, RecordsUnderDeadlinesAndHandsTheFileOver) {
    auto service = AudioCaptureService::create();
    std::atomic<int> levels = 0;
    service->setLevelHandler([&](float) { ++levels; });
    auto dictation = [](ManualExecutor& executor, std::shared_ptr<AudioCaptureService> service,
                        platform::foundation::Uuid session, std::uint32_t device) -> Task<Path> {
        // Each step runs under AudioDeadline::run, 2.5 s for start, pause and resume and 3.0 s for
        // stop; the stop result's value is the recorded file.
        co_await AudioDeadline::run(executor, 2.5, service->start(session, device, std::string("sine")));
        co_await AudioDeadline::run(executor, 2.5, service->pause(session));
        co_await AudioDeadline::run(executor, 2.5, service->resume(session));
        co_return (co_await AudioDeadline::run(executor, 3.0, service->stop(session))).value();
    };
    const auto url = run(dictation(executor, service, session, inputID("sine"))).result();
    // The service keeps the finished file for the session until it is claimed, and only after the
    // claim is it expected to hold no workers.
    EXPECT_EQ(service->finishedFile(session), url);
    service->claimFinishedFile(session);
    EXPECT_EQ(service->workerCount(), 0U);
    EXPECT_EQ(readRecording(url).format.sampleRate, 44100);
}

TEST_F(AudioDeviceRouterPulseTest, AppendsALoadedSourceAndKeepsItRankedWhenUnloaded) {
    auto hardware = std::make_shared<platform::audio::PulseAudioHardware>();
    auto router = AudioDeviceRouter::create(std::make_shared<platform::foundation::UserDefaults>(), hardware, executor,
                                            true, std::make_shared<platform::runtime::SerialQueue>("test-devices"));
    // Returns a copy of the input preference for the uid, or nothing when the ranking holds none.
    auto ranked = [&](const std::string& uid) {
        const auto& preferences = router->ranking(AudioDeviceDirection::input).preferences;
        const auto it = std::find_if(preferences.begin(), preferences.end(),
                                     [&](const AudioDevicePreference& p) { return p.uid == uid; });
        return it == preferences.end() ? std::optional<AudioDevicePreference>() : *it;
    };
    auto connected = [&](const std::string& uid) {
        const auto& devices = router->connected(AudioDeviceDirection::input);
        return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; });
    };
    ASSERT_TRUE(connected("sine"));
    EXPECT_FALSE(connected("null.monitor"));
    const std::string name = testsupport::uniqueName("plugged");
    {
        testsupport::PulseModule module("module-null-source", {"source_name=" + name});
        // Runs the router's work until it lists the newly loaded source as connected.
        executor.runUntil([&] { return connected(name); });
        ASSERT_TRUE(ranked(name).has_value());
        EXPECT_TRUE(ranked(name)->isAllowed);
        EXPECT_EQ(ranked(name)->transport, AudioDeviceTransport::virtual_);
        // A newly seen source is appended last in the input ranking.
        EXPECT_EQ(router->ranking(AudioDeviceDirection::input).preferences.back().uid, name);
    }
    // Once the module's scope has ended the source is unloaded; it must leave the connected list
    // while keeping its place in the ranking.
    executor.runUntil([&] { return !connected(name); });
    EXPECT_TRUE(ranked(name).has_value());
}
