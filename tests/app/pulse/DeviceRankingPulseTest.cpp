/*
 * Checks, against the test PulseAudio server, how a loaded and then unloaded source shows in the
 * microphone rows that DeviceRankingPresenter builds, and that forgetting it only takes effect
 * once it is disconnected. The fixture's router keeps its settings in a file in a temporary folder
 * and runs its work on a manual executor. rowAfterRefresh asks the router to refresh, then drives
 * that executor until the presenter's row for the source reports the wanted connection state.
 */
#include "app/AudioDeviceRouter.hpp"
#include "app/DeviceRankingPresenter.hpp"
#include "platform/audio/PulseAudioHardware.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"
#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace quenly;

namespace {

class DeviceRankingPulseTest : public ::testing::Test {
protected:
    // The Devices section's row of `uid` in the microphone list, as it shows after the
    // section's refresh has come back.
    std::optional<DeviceRowPresentation> rowAfterRefresh(const std::string& uid, bool connected) {
        // The refresh's results reach the router only as the executor runs, so the rows are
        // rebuilt on every pass of runUntil rather than once.
        router->refresh();
        std::optional<DeviceRowPresentation> found;
        executor.runUntil([&] {
            const auto rows = DeviceRankingPresenter::rows(router->ranking(AudioDeviceDirection::input),
                                                           router->connected(AudioDeviceDirection::input),
                                                           AudioDeviceDirection::input);
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.preference.uid == uid; });
            found = it == rows.end() ? std::nullopt : std::optional(*it);
            // A row that exists but still has the old connection state keeps the loop going, so a
            // stale row left from before the refresh is never returned.
            return found && found->isConnected == connected;
        });
        return found;
    }

    testsupport::TemporaryFolder folder;
    platform::runtime::ManualExecutor executor;
    std::shared_ptr<AudioDeviceRouter> router = AudioDeviceRouter::create(
        std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json"),
        std::make_shared<platform::audio::PulseAudioHardware>(), executor, false,
        std::make_shared<platform::runtime::SerialQueue>("test-devices"));
};

}  // namespace

TEST_F(DeviceRankingPulseTest, ALoadedSineSourceAppearsConnectedAndOnceUnloadedCanBeForgotten) {
    const std::string name = testsupport::uniqueName("settings-sine");
    {
        testsupport::PulseModule module("module-sine-source", {"source_name=" + name});
        const auto row = rowAfterRefresh(name, true);
        ASSERT_TRUE(row);
        EXPECT_FALSE(row->showsForget());
        EXPECT_TRUE(row->preference.isAllowed);
        router->forget(name, AudioDeviceDirection::input);  // refused while connected
        EXPECT_TRUE(rowAfterRefresh(name, true));
    }
    // The module's scope has ended here, so the source is unloaded and its row is awaited as
    // disconnected.
    const auto row = rowAfterRefresh(name, false);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->showsForget());
    EXPECT_EQ(row->detail, "Not connected");
    // This time the source is not connected, so forgetting it removes its preference from the
    // ranking.
    router->forget(name, AudioDeviceDirection::input);
    const auto& preferences = router->ranking(AudioDeviceDirection::input).preferences;
    EXPECT_TRUE(std::none_of(preferences.begin(), preferences.end(), [&](const auto& p) { return p.uid == name; }));
}
