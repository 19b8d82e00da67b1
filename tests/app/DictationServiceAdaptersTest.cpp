/*
 * Exercises the adapters that place the audio device router and the audio capture service behind
 * dictation interfaces. Router tests feed fake hardware through RouterFixture and check input
 * resolution, failure texts and refresh; the capture test runs one session through the adapter,
 * pumping both executors by hand.
 */
#include "app/DictationServiceAdapters.hpp"

#include "platform/foundation/Environment.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "tests/app/CaptureFakes.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quenly;
using namespace quenly::testing;
using platform::audio::DeviceTransport;
using platform::foundation::Uuid;
using platform::runtime::ManualExecutor;

namespace {

struct RouterFixture {
    ManualExecutor executor;
    ManualExecutor hardwareQueue;
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();

    // hardwareQueue is a fixture member, so it is handed over in a shared_ptr whose deleter does
    // nothing, and the router must not outlive the fixture.
    std::shared_ptr<AudioDeviceRouter> makeRouter() {
        return AudioDeviceRouter::create(std::make_shared<platform::foundation::UserDefaults>(), hardware, executor,
                                         true,
                                         std::shared_ptr<platform::runtime::MainExecutor>(&hardwareQueue, [](auto*) {}));
    }
};

}  // namespace

TEST(DictationServiceAdaptersTest, TheRouterResolvesTheInputAndNamesWhyNoneResolves) {
    RouterFixture f;
    // One USB input whose uid looks up to device ID 3, so it resolves and the variant holds 3.
    f.hardware->inputs = {{"mic-a", "Desk Microphone", DeviceTransport::usb, 3}};
    f.hardware->lookups = {{"mic-a", 3}};
    const auto router = f.makeRouter();
    DeviceRouterAdapter adapter(router);

    ASSERT_TRUE(adapter.resolvedInput());
    EXPECT_EQ(adapter.resolvedInput()->uid, "mic-a");
    EXPECT_EQ(adapter.resolvedInput()->name, "Desk Microphone");
    EXPECT_EQ(std::get<std::uint32_t>(adapter.resolvedInputDeviceID()), 3u);

    // Disallowing the only microphone makes resolution fail with a message that differs from the
    // no-microphone case below.
    router->setAllowed(false, "mic-a", AudioDeviceDirection::input);
    EXPECT_EQ(adapter.resolvedInput(), std::nullopt);
    EXPECT_EQ(std::get<DictationInputDevices::RoutingFailure>(adapter.resolvedInputDeviceID()).description,
              "No allowed microphone is connected. Check Settings, Devices.");

    // The new snapshot is only counted after running the hardware queue, which the router was
    // given for its hardware work.
    const int snapshots = f.hardware->snapshotsTaken;
    adapter.refresh();
    f.hardwareQueue.runUntilIdle();
    EXPECT_EQ(f.hardware->snapshotsTaken, snapshots + 1);
}

TEST(DictationServiceAdaptersTest, TheRouterWithoutMicrophones) {
    RouterFixture f;
    DeviceRouterAdapter adapter(f.makeRouter());
    EXPECT_EQ(std::get<DictationInputDevices::RoutingFailure>(adapter.resolvedInputDeviceID()).description,
              "No microphone is connected.");
}

TEST(DictationServiceAdaptersTest, ACaptureSessionThroughTheService) {
    testsupport::TemporaryFolder folder;
    // Points TMPDIR at the test folder, so temporary files the capture creates land there.
    platform::foundation::ScopedEnvironment temporaryFolder{"TMPDIR", folder.path().string()};
    ManualExecutor executor;
    const auto queue = std::make_shared<ManualExecutor>();
    FakeInputs inputs;
    CaptureServiceAdapter adapter(AudioCaptureService::create(inputs.factory(), [&] { return queue; }));
    // Work moves between the test executor and the capture queue, so both are run in turn. Twenty
    // rounds bound the loop.
    const auto drain = [&] {
        for (int i = 0; i < 20; ++i) {
            executor.runUntilIdle();
            queue->runUntilIdle();
        }
    };
    std::vector<float> levels;
    adapter.setLevelHandler([&](float level) { levels.push_back(level); });

    const Uuid session = Uuid::random();
    const auto started = platform::runtime::spawn(executor, adapter.start(session, 7, std::string("mic")));
    drain();
    const auto file = started.result();
    EXPECT_EQ(inputs.control(0)->deviceUID, "mic");
    EXPECT_FALSE(adapter.hasReceivedAudio());
    // One pushed buffer is enough to flag received audio and produce exactly one level callback.
    ASSERT_TRUE(inputs.control(0)->push(256, 0.5f));
    EXPECT_TRUE(adapter.hasReceivedAudio());
    EXPECT_EQ(levels.size(), 1u);

    const auto stopped = platform::runtime::spawn(executor, adapter.stop(session));
    drain();
    EXPECT_EQ(stopped.result(), file);
    // Once the file is claimed, abandoning the session must leave the recording on disk.
    adapter.claimFinishedFile(session);
    adapter.abandon(session);
    drain();
    EXPECT_TRUE(std::filesystem::exists(file));
    queue->stop();

    // The start error text is fixed and does not include the exception's message.
    EXPECT_EQ(adapter.userFacingStartError(std::make_exception_ptr(std::runtime_error("x"))),
              "Microphone could not start. Check your input device and try again.");
}
