// The device list against the test daemon, a private daemon, a missing server and a silent one.
#include "platform/audio/PulseAudioHardware.hpp"

#include "tests/support/PulseTestServer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace platform::audio;

namespace {

// Returns a pointer into `devices`, or nullptr when no entry has that uid. The pointer is valid
// only while the vector lives, so tests that dereference it first keep the vector in a named
// local.
const DeviceInfo* find(const std::vector<DeviceInfo>& devices, const std::string& uid) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.uid == uid; });
    return it == devices.end() ? nullptr : &*it;
}

// Counts change notifications, which arrive on the hardware's own thread.
class ChangeCounter {
public:
    // The returned callable captures this counter by pointer, so the counter must still exist
    // whenever the hardware calls it. Incrementing and notifying under the mutex means a waiter
    // checking `count_ > seen` cannot miss the wake-up.
    std::function<void()> handler() {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Waits (at most 10 s) until the count exceeds `seen`.
    bool waitBeyond(int seen) {
        std::unique_lock lock(mutex_);
        // The predicate form rechecks the count after spurious wake-ups. It returns false only if
        // 10 s pass with the count still at or below `seen`.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Polls up to 200 times, 25 ms apart (about 5 s), then checks once more so a condition that turns
// true during the last sleep still counts.
template <class Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return condition();
}

}  // namespace

TEST(PulseAudioHardwareTest, ListsSourcesThatAreNotMonitorsAsInputsAndSinksAsOutputs) {
    PulseAudioHardware hardware;
    const auto inputs = hardware.devices(DeviceDirection::input);
    const auto outputs = hardware.devices(DeviceDirection::output);
    const DeviceInfo* sine = find(inputs, "sine");
    // The message points at the wrapper script because a "sine" source exists only on the prepared
    // test daemon.
    ASSERT_NE(sine, nullptr) << "run the tests through scripts/with-test-servers";
    EXPECT_EQ(sine->transport, DeviceTransport::virtualDevice);
    EXPECT_FALSE(sine->name.empty());
    EXPECT_GT(sine->objectID, 0U);
    // A sink's monitor is itself a source, yet it must not be offered as an input.
    EXPECT_EQ(find(inputs, "null.monitor"), nullptr);
    const DeviceInfo* null = find(outputs, "null");
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->transport, DeviceTransport::virtualDevice);

    EXPECT_EQ(hardware.deviceID(DeviceDirection::input, "sine"), sine->objectID);
    EXPECT_EQ(hardware.deviceID(DeviceDirection::output, "null"), null->objectID);
    EXPECT_EQ(hardware.deviceID(DeviceDirection::output, "sine"), std::nullopt);  // each direction its own kind
    EXPECT_EQ(hardware.deviceID(DeviceDirection::input, "null.monitor"), std::nullopt);
    EXPECT_EQ(hardware.deviceID(DeviceDirection::input, "no-such-device"), std::nullopt);
    EXPECT_EQ(hardware.defaultDeviceUID(DeviceDirection::output), "null");
    // Only presence is checked for the default input, since the daemon chooses it.
    EXPECT_TRUE(hardware.defaultDeviceUID(DeviceDirection::input).has_value());
}

TEST(PulseAudioHardwareTest, ALoadedSourceIsListedAndAnnouncedAndLeavesWhenUnloaded) {
    PulseAudioHardware hardware;
    ChangeCounter changes;
    hardware.setChangeHandler(changes.handler());
    const std::string name = testsupport::uniqueName("hardware-test");
    // The count is read before the module loads, so a notification that arrives during the load
    // still exceeds `seen`.
    const int seen = changes.count();
    testsupport::PulseModule module("module-null-source", {"source_name=" + name, "channels=2", "rate=48000"});
    EXPECT_TRUE(changes.waitBeyond(seen));
    const auto inputs = hardware.devices(DeviceDirection::input);
    ASSERT_NE(find(inputs, name), nullptr);
    EXPECT_EQ(hardware.deviceID(DeviceDirection::input, name), find(inputs, name)->objectID);

    // A fresh baseline makes the next wait require a notification caused by the unload, not the
    // one from the load.
    const int beforeUnload = changes.count();
    module.unload();
    EXPECT_TRUE(changes.waitBeyond(beforeUnload));
    EXPECT_EQ(find(hardware.devices(DeviceDirection::input), name), nullptr);
    EXPECT_EQ(hardware.deviceID(DeviceDirection::input, name), std::nullopt);
}

TEST(PulseAudioHardwareTest, ARemovedHandlerIsNeverCalledAgain) {
    PulseAudioHardware hardware;
    ChangeCounter changes;
    hardware.setChangeHandler(changes.handler());
    hardware.setChangeHandler(nullptr);
    const int seen = changes.count();
    const std::string name = testsupport::uniqueName("removed");
    testsupport::PulseModule module("module-null-source", {"source_name=" + name});
    // With no handler left, the only way to know the daemon saw the new source is to poll the
    // device list.
    ASSERT_TRUE(eventually([&] { return find(hardware.devices(DeviceDirection::input), name) != nullptr; }));
    EXPECT_EQ(changes.count(), seen);
}

TEST(PulseAudioHardwareTest, ALostConnectionIsRemadeAndAnnounced) {
    testsupport::PrivatePulseServer server;
    // The hardware connects to the private daemon's address rather than the shared test daemon, so
    // stopping it affects no other test.
    PulseAudioHardware hardware({.server = server.address(), .timeout = 1.0});
    ASSERT_NE(find(hardware.devices(DeviceDirection::output), "private-null"), nullptr);
    ChangeCounter changes;
    hardware.setChangeHandler(changes.handler());

    server.stop();
    // While the server is down, reads give an empty list rather than stale devices.
    EXPECT_TRUE(hardware.devices(DeviceDirection::output).empty());
    // The count is read after the empty list was seen, so the wait below needs one more
    // notification after the restart.
    const int seen = changes.count();
    server.start();
    ASSERT_TRUE(changes.waitBeyond(seen)) << "no notice that the connection is back";
    EXPECT_NE(find(hardware.devices(DeviceDirection::output), "private-null"), nullptr);
}

TEST(PulseAudioHardwareTest, AMissingOrSilentServerGivesEmptyAnswersWithinTheBound) {
    testsupport::SilentServer silent;
    // The first address has nothing listening; the second accepts the connection but never
    // answers.
    for (const auto& address : {testsupport::missingServerAddress(), silent.address()}) {
        const auto began = std::chrono::steady_clock::now();
        PulseAudioHardware hardware({.server = address, .timeout = 0.3});
        EXPECT_TRUE(hardware.devices(DeviceDirection::input).empty()) << address;
        EXPECT_TRUE(hardware.devices(DeviceDirection::output).empty()) << address;
        EXPECT_EQ(hardware.defaultDeviceUID(DeviceDirection::input), std::nullopt) << address;
        EXPECT_EQ(hardware.deviceID(DeviceDirection::input, "sine"), std::nullopt) << address;
        // Only the first read waits for the silent server; the others give up at once.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500)) << address;
    }
}
