// The record stream against the test daemon, a missing server and a silent one.
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/audio/PulseRecordStream.hpp"

#include "tests/support/PulseTestServer.hpp"

#include <pulse/def.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace platform::audio;

namespace {

// What the reader saw; written on the stream's thread, into storage made beforehand.
struct Capture {
    // All sample storage is allocated here, so `read` only copies into existing memory on the
    // stream's thread.
    explicit Capture(std::size_t capacity) : samples(capacity) {}
    std::vector<float> samples;
    std::atomic<std::size_t> count{0};
    std::atomic<std::uint32_t> largestPiece{0};
    std::atomic<int> calls{0};

    // Matches the reader signature the stream calls with its context pointer, the interleaved data
    // and a frame count, and returns 0 each time. It copies at most `frames` values and never past
    // the end of `samples`, so once the buffer is full, calls are still counted but copy nothing.
    static int read(void* context, const float* interleaved, std::uint32_t frames) {
        auto* self = static_cast<Capture*>(context);
        ++self->calls;
        // Load then store is not one atomic maximum; it holds because only the stream's thread
        // writes this field.
        self->largestPiece = std::max(self->largestPiece.load(), frames);
        const std::size_t at = self->count;
        const std::size_t n = std::min<std::size_t>(frames, self->samples.size() - at);
        std::copy(interleaved, interleaved + n, self->samples.begin() + static_cast<std::ptrdiff_t>(at));
        // The count is stored after the copy, so the test thread, on seeing the final count, also
        // sees the copied samples.
        self->count = at + n;
        return 0;
    }
};

// Uses its own short-lived hardware object and gives 0 when the uid is unknown. Test 237 shows
// `selectDevice` refusing id 0.
std::uint32_t inputID(const std::string& uid) {
    PulseAudioHardware hardware;
    return hardware.deviceID(DeviceDirection::input, uid).value_or(0);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function that returns
// a value. Callers then assert that the stream is non-null.
std::unique_ptr<RecordStream> makeStream() {
    auto created = PulseRecordStream::create({});
    EXPECT_EQ(created.status, 0) << "run the tests through scripts/with-test-servers";
    return std::move(created.stream);
}

template <class Condition>
bool eventually(Condition condition) {
    // At most 400 polls, 25 ms apart (about 10 s), plus a final check.
    for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return condition();
}

}  // namespace

TEST(PulseRecordStreamTest, RecordsTheSineSourceAtItsOwnFormatInPiecesOfAtMostTheSlice) {
    auto stream = makeStream();
    ASSERT_NE(stream, nullptr);
    const std::uint32_t sine = inputID("sine");
    ASSERT_EQ(stream->enableInput(true), 0);
    ASSERT_EQ(stream->enableOutput(false), 0);
    ASSERT_EQ(stream->selectDevice(sine, std::string("sine")), 0);
    DeviceFormat format;
    ASSERT_EQ(stream->readDeviceFormat(format), 0);
    // The test daemon's sine source is mono at 44100 Hz, so 44100 samples below hold one second.
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.channelCount, 1U);
    Capture capture(44100);
    ASSERT_EQ(stream->setClientFormat(format), 0);
    ASSERT_EQ(stream->setMaximumFramesPerSlice(1000), 0);
    ASSERT_EQ(stream->setReader(&Capture::read, &capture), 0);
    ASSERT_EQ(stream->initialize(), 0);
    ASSERT_EQ(stream->start(), 0);
    // Waits until the buffer is exactly full, one second of audio.
    ASSERT_TRUE(eventually([&] { return capture.count == capture.samples.size(); }));
    EXPECT_EQ(stream->stop(), 0);
    // Recorded right after stop so the sleep below can show that no further reader calls happened.
    const int callsAtStop = capture.calls;
    EXPECT_LE(capture.largestPiece.load(), 1000U);

    int crossings = 0;
    for (std::size_t i = 1; i < capture.samples.size(); ++i) {
        if ((capture.samples[i - 1] < 0) != (capture.samples[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings, 880, 40);  // a 440 Hz tone crosses zero 880 times a second
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(capture.calls, callsAtStop) << "the reader ran after stop returned";

    // A stopped stream can be started again without a new initialize.
    EXPECT_EQ(stream->start(), 0);  // started again after a stop
    EXPECT_EQ(stream->stop(), 0);
    EXPECT_EQ(stream->uninitialize(), 0);
}

TEST(PulseRecordStreamTest, RefusesWhatIsNotTheChosenMicrophoneOrNotAValidFormat) {
    auto stream = makeStream();
    ASSERT_NE(stream, nullptr);
    const std::uint32_t sine = inputID("sine");
    // The stream only records, so asking for output is refused.
    EXPECT_EQ(stream->enableOutput(true), -PA_ERR_NOTSUPPORTED);
    EXPECT_EQ(stream->selectDevice(0, std::nullopt), -PA_ERR_NOENTITY);
    // The id is valid, but the uid passed with it names a different device.
    EXPECT_EQ(stream->selectDevice(sine, std::string("another-device")), -PA_ERR_NOENTITY);
    EXPECT_EQ(stream->selectDevice(0xFFFFFF, std::nullopt), -PA_ERR_NOENTITY);
    EXPECT_EQ(stream->lookUpDevice("sine"), sine);
    EXPECT_EQ(stream->lookUpDevice("null.monitor"), std::nullopt);
    DeviceFormat format;
    EXPECT_EQ(stream->readDeviceFormat(format), -PA_ERR_BADSTATE);  // nothing selected yet
    EXPECT_EQ(stream->initialize(), -PA_ERR_BADSTATE);
    EXPECT_EQ(stream->start(), -PA_ERR_BADSTATE);
    // In order: zero rate, fractional rate, zero channels, too many channels, negative rate.
    for (const DeviceFormat bad : {DeviceFormat{0, 1}, DeviceFormat{44100.5, 1}, DeviceFormat{44100, 0},
                                   DeviceFormat{44100, 300}, DeviceFormat{-1, 2}}) {
        EXPECT_EQ(stream->setClientFormat(bad), -PA_ERR_INVALID) << bad.sampleRate << " " << bad.channelCount;
    }
    EXPECT_EQ(stream->setMaximumFramesPerSlice(0), -PA_ERR_INVALID);
}

TEST(PulseRecordStreamTest, ASourceThatChangesItsFormatDuringSetUpIsAFormatChange) {
    const std::string name = testsupport::uniqueName("switching");
    // Held through a unique_ptr so the source can be unloaded and loaded again under the same
    // name.
    auto module = std::make_unique<testsupport::PulseModule>(
        "module-null-source", std::vector<std::string>{"source_name=" + name, "channels=2", "rate=48000"});
    auto stream = makeStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->selectDevice(inputID(name), name), 0);
    DeviceFormat format;
    ASSERT_EQ(stream->readDeviceFormat(format), 0);
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channelCount, 2U);
    ASSERT_EQ(stream->setClientFormat(format), 0);
    // Between setClientFormat and initialize, the source is replaced with one at 16000 Hz mono.
    // Initialize must report the mismatch rather than record in the old format.
    module.reset();
    module = std::make_unique<testsupport::PulseModule>(
        "module-null-source", std::vector<std::string>{"source_name=" + name, "channels=1", "rate=16000"});
    EXPECT_EQ(stream->initialize(), recordStatus::formatChanged);
}

TEST(PulseRecordStreamTest, UnloadingTheRecordedSourceEndsDelivery) {
    const std::string name = testsupport::uniqueName("unplugged");
    testsupport::PulseModule module("module-null-source", {"source_name=" + name, "channels=2", "rate=48000"});
    auto stream = makeStream();
    ASSERT_NE(stream, nullptr);
    // 48000 × 2 × 30 = 2,880,000 floats, so the buffer does not fill in this test.
    Capture capture(48000 * 2 * 30);
    DeviceFormat format;
    ASSERT_EQ(stream->selectDevice(inputID(name), name), 0);
    ASSERT_EQ(stream->readDeviceFormat(format), 0);
    ASSERT_EQ(stream->setClientFormat(format), 0);
    ASSERT_EQ(stream->setMaximumFramesPerSlice(4096), 0);
    ASSERT_EQ(stream->setReader(&Capture::read, &capture), 0);
    ASSERT_EQ(stream->initialize(), 0);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(eventually([&] { return capture.calls > 0; }));
    module.unload();
    int calls = capture.calls;
    // Each try sleeps 100 ms, then compares the previous call count with the current one through
    // std::exchange. It succeeds once a whole interval passes with no reader call.
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::exchange(calls, capture.calls.load()) == capture.calls;
    }));
    EXPECT_EQ(stream->stop(), 0);
    // Any non-zero status passes, because the server-side stream ended when its source was
    // unloaded.
    EXPECT_NE(stream->start(), 0);  // the stream is gone with its source
}

TEST(PulseRecordStreamTest, NoStreamComesFromAMissingOrSilentServer) {
    testsupport::SilentServer silent;
    const auto missing = PulseRecordStream::create({.server = testsupport::missingServerAddress(), .timeout = 0.3});
    // Only a negative status is required here; the silent server below must give the timeout error
    // specifically.
    EXPECT_LT(missing.status, 0);
    EXPECT_EQ(missing.stream, nullptr);
    const auto hung = PulseRecordStream::create({.server = silent.address(), .timeout = 0.3});
    EXPECT_EQ(hung.status, -PA_ERR_TIMEOUT);
    EXPECT_EQ(hung.stream, nullptr);
}
