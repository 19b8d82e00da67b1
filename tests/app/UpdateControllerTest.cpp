/*
 * Specifies UpdateController. Construction decides availability from the host bundle and an
 * injected updater factory. Can-check changes posted from other threads take effect only when the
 * ManualExecutor runs them. Checking reaches the updater only while ready, and a change still
 * queued when the controller is destroyed is dropped. UpdaterSource counts the updaters it creates
 * and keeps the last one, whose flip stands for a can-check change.
 */
#include "app/UpdateController.hpp"
#include "tests/app/SettingsServiceFakes.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace quenly;
using namespace quenly::testing;
using platform::runtime::ManualExecutor;

namespace {

// notBundled covers hosts that fail the bundle checks. notConfigured covers a missing or blank
// feed, a failed start, or no factory.
const auto notBundled = UpdateAvailability::unavailable(UpdateUnavailableReason::notBundled);
const auto notConfigured = UpdateAvailability::unavailable(UpdateUnavailableReason::notConfigured);
constexpr const char* feed = "https://updates.example.com/appcast.xml";

}  // namespace

TEST(UpdateControllerTest, ConstructionDecidesAvailability) {
    struct Case {
        const char* name;
        UpdateHostBundle host;
        bool startFails;
        bool canCheck;
        UpdateAvailability expected;
        int updatersCreated;
    };
    // Bundle checks come first. A missing identifier, an uppercase extension or a plain program
    // path give notBundled without creating an updater. A missing or whitespace-only feed gives
    // notConfigured, again without an updater. Only then is one updater created: a failed start
    // gives notConfigured, a trailing slash on the bundle path is accepted, and an updater that
    // cannot check yet gives busy.
    const std::vector<Case> cases = {
        {"no bundle identifier", hostBundle("/opt/Vellora.app", std::nullopt, feed), false, true, notBundled, 0},
        {"capital extension", hostBundle("/opt/Vellora.APP", "org.vellora", feed), false, true, notBundled, 0},
        {"plain program", hostBundle("/usr/bin/vellora", "org.vellora", feed), false, true, notBundled, 0},
        {"no feed", hostBundle("/opt/Vellora.app", "org.vellora", std::nullopt), false, true, notConfigured, 0},
        {"blank feed", hostBundle("/opt/Vellora.app", "org.vellora", "   \n"), false, true, notConfigured, 0},
        {"start fails", hostBundle("/opt/Vellora.app", "org.vellora", feed), true, true, notConfigured, 1},
        {"ready", hostBundle("/opt/Vellora.app", "org.vellora", feed), false, true, UpdateAvailability::ready(), 1},
        {"trailing slash", hostBundle("/opt/Vellora.app/", "org.vellora", feed), false, true, UpdateAvailability::ready(), 1},
        {"cannot check", hostBundle("/opt/Vellora.app", "org.vellora", feed), false, false, UpdateAvailability::busy(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        UpdaterSource source{c.startFails, c.canCheck};
        UpdateController controller(c.host, executor, source.factory());
        EXPECT_EQ(controller.availability(), c.expected);
        EXPECT_EQ(source.created, c.updatersCreated);
        // The version summary is the same in every case, whatever availability was decided.
        EXPECT_EQ(controller.versionSummary(), "Version 1.4");
    }
}

TEST(UpdateControllerTest, WithoutAnUpdaterFactoryAFeedIsNotConfigured) {
    ManualExecutor executor;
    // Even with a valid bundle and feed, having no factory means no updater, so availability is
    // notConfigured.
    UpdateController controller(hostBundle("/opt/Vellora.app", "org.vellora", feed), executor);
    EXPECT_EQ(controller.availability(), notConfigured);
}

TEST(UpdateControllerTest, CanCheckChangesFromAnotherThreadLandOnTheMainExecutor) {
    ManualExecutor executor;
    UpdaterSource source;
    UpdateController controller(hostBundle("/opt/Vellora.app", "org.vellora", feed), executor, source.factory());
    std::vector<UpdateAvailability> seen;
    auto subscription = controller.subscribeAvailability([&](const UpdateAvailability& a) { seen.push_back(a); });

    // The thread is joined before the checks, so both flips have finished posting. Only
    // runUntilIdle applies them, and the subscriber sees a single busy value.
    std::thread([&] {
        source.last->flip(false);
        source.last->flip(std::nullopt);  // no new value: ignored
    }).join();
    EXPECT_EQ(controller.availability(), UpdateAvailability::ready());  // nothing changes off the main executor
    executor.runUntilIdle();
    EXPECT_EQ(seen, std::vector<UpdateAvailability>{UpdateAvailability::busy()});

    // flip(true) returns availability to ready once the executor runs the posted change.
    std::thread([&] { source.last->flip(true); }).join();
    executor.runUntilIdle();
    EXPECT_EQ(controller.availability(), UpdateAvailability::ready());
}

TEST(UpdateControllerTest, NoChangeArrivesAfterTheControllerIsGone) {
    ManualExecutor executor;
    UpdaterSource source;
    auto controller = std::make_unique<UpdateController>(hostBundle("/opt/Vellora.app", "org.vellora", feed), executor,
                                                         source.factory());
    FakeUpdater* updater = source.last;
    std::thread([&] { updater->flip(false); }).join();
    // Exactly one change is queued before the controller is destroyed. Running it afterwards must
    // not reach the freed controller, and the test passes if the run completes.
    EXPECT_EQ(executor.pendingCount(), 1u);
    controller.reset();
    executor.runUntilIdle();  // the posted change finds no controller
    SUCCEED();
}

TEST(UpdateControllerTest, ChecksOnlyWhenReady) {
    ManualExecutor executor;
    UpdaterSource source;
    UpdateController controller(hostBundle("/opt/Vellora.app", "org.vellora", feed), executor, source.factory());
    // Availability is ready at construction, so the first call reaches the updater.
    controller.checkForUpdates();
    EXPECT_EQ(source.last->checks, 1);

    source.last->flip(false);
    executor.runUntilIdle();
    // After flip(false) has been applied the controller is busy, so this call is skipped and the
    // count stays at 1.
    controller.checkForUpdates();
    EXPECT_EQ(source.last->checks, 1);

    UpdaterSource unused;
    // A path without the app extension fails the bundle checks, so the factory is never called and
    // checking does nothing.
    UpdateController unbundled(hostBundle("/opt/vellora", "org.vellora", feed), executor, unused.factory());
    unbundled.checkForUpdates();
    EXPECT_EQ(unused.created, 0);
}

TEST(UpdateControllerTest, TheProductionHostHasNoFeedAndNeverCreatesAnUpdater) {
    ManualExecutor executor;
    UpdaterSource source;
    // The host from main() has no value under feedKey, so availability stops at notConfigured
    // before the factory is called.
    const auto host = UpdateHostBundle::main();
    UpdateController controller(host, executor, source.factory());
    EXPECT_EQ(controller.availability(), notConfigured);
    EXPECT_EQ(source.created, 0);
    EXPECT_TRUE(controller.versionSummary().starts_with("Version 0.1.0")) << controller.versionSummary();
    EXPECT_FALSE(host.info(UpdateHostBundle::feedKey).has_value());
}
