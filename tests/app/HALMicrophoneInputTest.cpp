/*
 * Tests the microphone input against a scripted fake stream: configure selects the device, sets
 * the client format and a 4096-frame limit and initialises, and start runs it. The render callback
 * splits interleaved samples into one float array per channel and hands them to the receiver. Each
 * failing stage is checked for the error type it throws and the line it logs, and stop and close
 * are tried at every point of that life. Log lines are caught through SystemLog capture, and a
 * last test counts heap allocations inside the callback.
 */
#include "app/AudioCaptureWorker.hpp"
#include "app/HALMicrophoneInput.hpp"
#include "platform/log/SystemLog.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenly;
using namespace quenly::testing;
using CaptureError = AudioCaptureWorker::CaptureError;
using platform::log::LogEntry;
using platform::log::SystemLog;

namespace {

class HALMicrophoneInputTest : public ::testing::Test {
protected:
    HALMicrophoneInputTest() {
        // Capture is removed in the destructor so no later log line reaches the vector of a
        // destroyed fixture.
        SystemLog::setCapture([this](const LogEntry& entry) { log.push_back(entry); });
    }
    ~HALMicrophoneInputTest() override { SystemLog::setCapture(nullptr); }

    // Reads the stream field at the call, so tests that replace stream must do so before making
    // the input.
    HALMicrophoneInput makeInput() { return HALMicrophoneInput(FakeRecordStream::factory(stream)); }
    MicrophoneInput::Receiver recording() {
        // Copies every channel out during the call so assertions can inspect the samples after the
        // buffer is gone.
        return [this](const platform::audio::PcmBuffer& buffer) {
            received.emplace_back();
            for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c) {
                received.back().emplace_back(buffer.samples(c), buffer.samples(c) + buffer.frameLength());
            }
        };
    }
    // Keeps error entries only, as "category: message", e.g. "capture: Microphone select
    // microphone failed: -25".
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : log) {
            if (entry.type == platform::log::LogType::error) lines.push_back(entry.category + ": " + entry.message);
        }
        return lines;
    }

    std::shared_ptr<FakeStreamState> stream = std::make_shared<FakeStreamState>();
    std::vector<LogEntry> log;
    std::vector<std::vector<std::vector<float>>> received;  // buffer, channel, frames
};

// Other exception types propagate out of this helper. When nothing throws it records a failure and
// returns alreadyRecording, a code no test here expects, so the caller's comparison fails too.
CaptureError::Code captureErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CaptureError& error) {
        return error.code();
    }
    ADD_FAILURE() << "no capture error";
    return CaptureError::Code::alreadyRecording;
}

}  // namespace

TEST_F(HALMicrophoneInputTest, ConfiguresTheStreamInTheUnitsStepsAndDeliversPlanarFloat) {
    auto input = makeInput();
    const auto format = input.configure(7, std::string("mic"), recording());
    EXPECT_EQ(format, (platform::audio::AudioFormat{48000, 2, platform::audio::SampleType::float32, false}));
    EXPECT_EQ(stream->selected, 7U);
    EXPECT_EQ(stream->clientFormat.sampleRate, 48000);
    EXPECT_EQ(stream->clientFormat.channelCount, 2U);
    EXPECT_EQ(stream->maximumFrames, 4096U);
    EXPECT_TRUE(stream->initialized);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().message, "Input-only microphone configured at 48000.000000 Hz");
    EXPECT_EQ(log.back().type, platform::log::LogType::debug);

    input.start();
    EXPECT_TRUE(stream->running);
    // Six interleaved samples are three stereo frames: even positions go to channel 0, odd ones to
    // channel 1, and the returned status is 0.
    EXPECT_EQ(stream->deliver({0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}, 3), 0);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0], (std::vector<std::vector<float>>{{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}}));
}

TEST_F(HALMicrophoneInputTest, DeinterleavesAnyChannelCount) {
    for (const std::uint32_t channels : {1U, 2U, 3U}) {
        // A fresh fake and an empty received list per round keep buffers from the previous channel
        // count out of the checks.
        stream = std::make_shared<FakeStreamState>();
        stream->format = {16000, channels};
        received.clear();
        auto input = makeInput();
        input.configure(7, std::nullopt, recording());
        input.start();
        std::vector<float> interleaved;
        for (std::uint32_t frame = 0; frame < 4; ++frame) {
            // Each sample is 10 × channel + frame, e.g. channel 2 frame 3 is 23, so any misplaced
            // sample shows as a wrong value.
            for (std::uint32_t c = 0; c < channels; ++c) interleaved.push_back(static_cast<float>(10 * c + frame));
        }
        stream->deliver(interleaved, 4);
        ASSERT_EQ(received.size(), 1U);
        ASSERT_EQ(received[0].size(), channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            EXPECT_EQ(received[0][c], (std::vector<float>{10.0f * c, 10.0f * c + 1, 10.0f * c + 2, 10.0f * c + 3}))
                << channels << " channels, channel " << c;
        }
    }
}

TEST_F(HALMicrophoneInputTest, ARejectedIdentifierIsTriedAgainUnderTheIdentifierItsUidHasNow) {
    // Identifier 7 is listed under another uid, so configuring 7 for "mic" is tried first and then
    // retried with 12, the identifier listed for "mic".
    stream->devices = {{7, "another"}, {12, "mic"}};
    {
        auto input = makeInput();
        input.configure(7, std::string("mic"), recording());
        EXPECT_EQ(stream->selectAttempts, (std::vector<std::uint32_t>{7, 12}));
        EXPECT_EQ(stream->selected, 12U);
    }
    stream = std::make_shared<FakeStreamState>();
    stream->devices = {{7, "another"}};
    auto unknownUID = makeInput();
    // No listed device has the uid, so configure ends in a status error.
    EXPECT_THROW(unknownUID.configure(7, std::string("mic"), recording()), AudioStatusError);

    stream = std::make_shared<FakeStreamState>();
    stream->devices = {{7, "mic"}};
    stream->failures["select"] = -25;  // the same identifier is refused again
    auto sameID = makeInput();
    try {
        sameID.configure(7, std::string("mic"), recording());
        FAIL() << "configured";
    } catch (const AudioStatusError& error) {
        EXPECT_EQ(error.status(), -25);
    }
    // The uid still maps to 7, so there is no second attempt and the original status comes back.
    EXPECT_EQ(stream->selectAttempts, (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(errorLines().back(), "capture: Microphone select microphone failed: -25");
}

TEST_F(HALMicrophoneInputTest, AFormatChangeAtAnyStageIsFormatChangedAndLoggedWithStageAndStatus) {
    // Each fake step is paired with the stage text its failure logs; enableInput and enableOutput
    // share one text.
    const std::vector<std::pair<std::string, std::string>> stages = {
        {"create", "create input unit"},
        {"enableInput", "configure input property 2003"},
        {"enableOutput", "configure input property 2003"},
        {"select", "select microphone"},
        {"read", "read microphone format"},
        {"client", "configure input property 8"},
        {"slice", "configure input property 14"},
        {"reader", "configure input property 2005"},
        {"initialize", "initialize microphone"},
        {"start", "start microphone"},
    };
    for (const auto& [step, stage] : stages) {
        stream = std::make_shared<FakeStreamState>();
        stream->failures[step] = platform::audio::recordStatus::formatChanged;
        log.clear();
        auto input = makeInput();
        // Configure and start run in one call so a failure in either is caught; start is reached
        // only when configure succeeded.
        const auto code = captureErrorOf([&] {
            input.configure(7, std::nullopt, recording());
            input.start();
        });
        EXPECT_EQ(code, CaptureError::Code::formatChanged) << stage;
        EXPECT_EQ(errorLines(), std::vector<std::string>{"capture: Microphone " + stage + " failed: -10868"}) << stage;
    }
}

TEST_F(HALMicrophoneInputTest, OtherFailingStatusesAreStatusErrorsOfTheirStage) {
    stream->failures["initialize"] = -3;
    auto input = makeInput();
    try {
        input.configure(7, std::nullopt, recording());
        FAIL() << "configured";
    } catch (const AudioStatusError& error) {
        EXPECT_EQ(error.status(), -3);
        // A status error maps to the generic start message for the user.
        EXPECT_EQ(AudioCaptureWorker::userFacingStartError(std::current_exception()),
                  "Microphone could not start. Check your input device and try again.");
    }
    EXPECT_EQ(errorLines(), std::vector<std::string>{"capture: Microphone initialize microphone failed: -3"});
    // The configure failed before initialisation: start refuses.
    EXPECT_EQ(captureErrorOf([&] { input.start(); }), CaptureError::Code::notRecording);
    // Close still releases the stream object made by the failed configure.
    input.close();
    EXPECT_TRUE(stream->destroyed);
}

TEST_F(HALMicrophoneInputTest, NoUsableDeviceOrFormatIsNoInputDevice) {
    struct Case {
        const char* name;
        std::function<void(FakeStreamState&)> script;
    };
    // A zero or negative sample rate, zero channels, or a factory that makes no stream all count
    // as no input device.
    const std::vector<Case> cases = {
        {"rate 0", [](FakeStreamState& s) { s.format = {0, 2}; }},
        {"no channels", [](FakeStreamState& s) { s.format = {48000, 0}; }},
        {"negative rate", [](FakeStreamState& s) { s.format = {-44100, 1}; }},
        {"no stream made", [](FakeStreamState& s) { s.makesNoStream = true; }},
    };
    for (const auto& c : cases) {
        stream = std::make_shared<FakeStreamState>();
        c.script(*stream);
        auto input = makeInput();
        EXPECT_EQ(captureErrorOf([&] { input.configure(7, std::nullopt, recording()); }),
                  CaptureError::Code::noInputDevice)
            << c.name;
    }
    // A null factory gives the same code.
    HALMicrophoneInput withoutStreams(nullptr);
    EXPECT_EQ(captureErrorOf([&] { withoutStreams.configure(7, std::nullopt, recording()); }),
              CaptureError::Code::noInputDevice);
    EXPECT_STREQ(CaptureError(CaptureError::Code::noInputDevice).what(), "No microphone input is available.");
}

TEST_F(HALMicrophoneInputTest, TheCallbackRendersAtMost4096FramesAndNothingWithoutAUnit) {
    // Room for 4097 stereo frames, so the over-limit call has data behind every frame it names.
    std::vector<float> samples(2 * 4097, 0.25f);
    HALMicrophoneInput fresh(FakeRecordStream::factory(stream));
    // Called directly on an input that was never configured, the callback refuses with
    // uninitialized instead of rendering.
    EXPECT_EQ(HALMicrophoneInput::microphoneInputCallback(&fresh, samples.data(), 16),
              platform::audio::recordStatus::uninitialized);

    auto input = makeInput();
    input.configure(7, std::nullopt, recording());
    input.start();
    // One frame over the 4096 limit is refused and nothing reaches the receiver; 4096 and 0 frames
    // both deliver, the last as an empty buffer.
    EXPECT_EQ(stream->deliver(samples, 4097), platform::audio::recordStatus::tooManyFrames);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(stream->deliver(samples, 4096), 0);
    EXPECT_EQ(stream->deliver(samples, 0), 0);
    ASSERT_EQ(received.size(), 2U);
    EXPECT_EQ(received[0][0].size(), 4096U);
    EXPECT_TRUE(received[1][0].empty());
}

TEST_F(HALMicrophoneInputTest, StopAndCloseAreHarmlessAtAnyPointAndCloseReleasesEverything) {
    HALMicrophoneInput fresh(FakeRecordStream::factory(stream));
    // Stop and close on an input never configured must not throw, and repeating close is harmless.
    fresh.stop();
    fresh.close();
    fresh.close();

    auto input = makeInput();
    input.configure(7, std::nullopt, recording());
    input.start();
    input.stop();
    // A second stop in a row must not stop the stream again.
    input.stop();
    EXPECT_EQ(stream->stops, 1);
    input.start();
    // Close after a restart stops once more, uninitialises once and destroys the stream; start
    // afterwards reports notRecording.
    input.close();
    EXPECT_EQ(stream->stops, 2);
    EXPECT_EQ(stream->uninitializations, 1);
    EXPECT_TRUE(stream->destroyed);
    input.close();
    EXPECT_EQ(captureErrorOf([&] { input.start(); }), CaptureError::Code::notRecording);
}

TEST_F(HALMicrophoneInputTest, TheCallbackAllocatesNothingAfterTheFirstBuffer) {
    // Without the hook the test fails instead of passing with a count of zero.
    ASSERT_TRUE(testsupport::allocationCountingWorks()) << "no allocation hook in this build";
    auto input = makeInput();
    std::size_t frames = 0;
    input.configure(7, std::nullopt, [&](const platform::audio::PcmBuffer& buffer) { frames += buffer.frameLength(); });
    input.start();
    const std::vector<float> samples(2 * 4096, 0.5f);
    // A first buffer before counting lets the callback allocate whatever the first delivery needs.
    stream->deliver(samples, 256);
    const std::size_t before = testsupport::countedAllocations;
    {
        testsupport::CountingScope counting;
        // Alternates full 4096-frame and 17-frame buffers to show that size changes need no new
        // memory.
        for (int i = 0; i < 100; ++i) stream->deliver(samples, i % 2 == 0 ? 4096 : 17);
    }
    EXPECT_EQ(testsupport::countedAllocations - before, 0U);
    // 256 + 50 × 4096 + 50 × 17 = 205906 frames, proving every call reached the receiver.
    EXPECT_EQ(frames, 256U + 50 * 4096 + 50 * 17);
}
