/*
 * Drives AudioDeviceRouter against FakeAudioHardware, a file-backed UserDefaults and two
 * ManualExecutors, so no snapshot or update runs until a test pumps a queue. Tests pump
 * hardwareQueue to take a snapshot, then executor to apply it, and change notices reach executor
 * first. The tests cover the first launch, stored rankings that fail to decode, hot-plug notices,
 * overlapping refreshes, edits that must neither publish nor write, forgetting, resolution errors,
 * and removing the change handler once the router is gone.
 */
#include "app/AudioDeviceRouter.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include "tests/app/CaptureFakes.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;
using platform::audio::DeviceInfo;
using platform::audio::DeviceTransport;
using platform::foundation::UserDefaults;
using platform::runtime::ManualExecutor;

namespace {

// A hardware device record with the same field order and derived name as device(), so the router's
// converted list compares equal to device(uid, id).
DeviceInfo info(const std::string& uid, std::uint32_t objectID, DeviceTransport transport = DeviceTransport::usb) {
    return {uid, uid + " name", transport, objectID};
}

AudioDevice device(const std::string& uid, std::uint32_t objectID,
                   AudioDeviceTransport transport = AudioDeviceTransport::usb) {
    return {uid, uid + " name", transport, objectID};
}

std::vector<std::string> uids(const AudioDeviceRanking& ranking) {
    std::vector<std::string> result;
    for (const auto& p : ranking.preferences) result.push_back(p.uid + (p.isAllowed ? "" : "(blocked)"));
    return result;
}

class AudioDeviceRouterTest : public ::testing::Test {
protected:
    // With observesHardware false the router installs no change handler and takes no snapshot when
    // it is created. The no-op deleter stops the shared_ptr from deleting hardwareQueue, which the
    // fixture owns.
    std::shared_ptr<AudioDeviceRouter> makeRouter(bool observesHardware = true) {
        return AudioDeviceRouter::create(defaults, hardware, executor, observesHardware,
                                         std::shared_ptr<platform::runtime::MainExecutor>(&hardwareQueue, [](auto*) {}));
    }
    // A file-backed store writes its file anew (a new inode) on every change.
    ino_t storeFileIdentity() const {
        struct stat status{};
        // Gives 0 when stat fails, for example before the store has written its file.
        return ::stat(settingsFile.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    // Decodes what the router wrote under key, or gives nullopt when nothing is stored. A stored
    // value that does not decode throws here and fails the test.
    std::optional<AudioDeviceRanking> stored(std::string_view key) const {
        const auto data = defaults->data(key);
        return data ? std::optional(AudioDeviceRanking::decode(*data)) : std::nullopt;
    }
    // The order matters. refresh queues a snapshot on hardwareQueue, and executor has a result to
    // apply only after that snapshot has run.
    void refreshAndSettle(AudioDeviceRouter& router) {
        router.refresh();
        hardwareQueue.runUntilIdle();
        executor.runUntilIdle();
    }

    // Declared first because members are initialised in declaration order, so the folder exists
    // before settingsFile and defaults are built from it.
    TemporaryFolder folder;
    std::filesystem::path settingsFile = folder / "settings.json";
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>(settingsFile);
    std::shared_ptr<FakeAudioHardware> hardware = std::make_shared<FakeAudioHardware>();
    ManualExecutor executor;
    ManualExecutor hardwareQueue;
};

}  // namespace

// Only inputs exist, so the output ranking stays empty and nothing is written under its key. The
// input ranking puts the default B first, then the others in connection order, and B's builtIn
// transport carries through to AudioDevice.
TEST_F(AudioDeviceRouterTest, FirstLaunchBuildsBothRankingsDefaultFirstAndWritesOnlyDirectionsWithDevices) {
    hardware->inputs = {info("A", 1), info("B", 2, DeviceTransport::builtIn), info("C", 3)};
    hardware->defaultInput = "B";
    auto router = makeRouter();
    EXPECT_EQ(router->connected(AudioDeviceDirection::input),
              (std::vector<AudioDevice>{device("A", 1), device("B", 2, AudioDeviceTransport::builtIn), device("C", 3)}));
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(stored(AudioDeviceRouter::inputRankingKey), router->ranking(AudioDeviceDirection::input));
    EXPECT_TRUE(router->ranking(AudioDeviceDirection::output).preferences.empty());
    EXPECT_FALSE(defaults->object(AudioDeviceRouter::outputRankingKey));
    EXPECT_TRUE(hardware->hasHandler());
}

TEST_F(AudioDeviceRouterTest, ARouterThatDoesNotObserveLoadsOnlyUntilRefreshed) {
    defaults->setData(AudioDeviceRouter::inputRankingKey,
                      AudioDeviceRanking{{{"A", "A name", AudioDeviceTransport::usb, false}}}.encoded());
    hardware->inputs = {info("A", 1), info("B", 2)};
    // A router that does not observe reads only the stored ranking when it is created. Its
    // connected list is empty and it sets no handler until refresh takes a snapshot, which merges
    // B in after the blocked A.
    auto router = makeRouter(false);
    EXPECT_TRUE(router->connected(AudioDeviceDirection::input).empty());
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A(blocked)"}));
    EXPECT_FALSE(hardware->hasHandler());
    refreshAndSettle(*router);
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A(blocked)", "B"}));
}

// UIDs that begin with CADefaultDeviceAggregate are dropped both from the stored ranking on load
// and from the connected list, here with two different suffixes.
TEST_F(AudioDeviceRouterTest, DefaultAggregateDevicesAreNeitherKeptNorListed) {
    defaults->setData(AudioDeviceRouter::inputRankingKey,
                      AudioDeviceRanking{{{"CADefaultDeviceAggregate-12-3", "Aggregate", AudioDeviceTransport::other, true},
                                          {"A", "A name", AudioDeviceTransport::usb, true}}}
                          .encoded());
    hardware->inputs = {info("CADefaultDeviceAggregate-99-1", 4), info("A", 1)};
    auto router = makeRouter(false);
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A"}));
    refreshAndSettle(*router);
    EXPECT_EQ(router->connected(AudioDeviceDirection::input), (std::vector<AudioDevice>{device("A", 1)}));
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A"}));
}

// Neither stored value decodes: the input one is data with missing fields, the output one is a
// string. Each original is copied under its key plus ".unreadable", and the key is then rewritten
// with a ranking rebuilt from the connected devices.
TEST_F(AudioDeviceRouterTest, AnUnreadableStoredRankingIsRebuiltAndSetAsideBeforeItIsReplaced) {
    defaults->setData(AudioDeviceRouter::inputRankingKey, R"({"preferences":[{"uid":"A"}]})");
    defaults->setString(AudioDeviceRouter::outputRankingKey, "not a ranking");
    hardware->inputs = {info("A", 1)};
    hardware->outputs = {info("S", 5)};
    auto router = makeRouter();
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(stored(AudioDeviceRouter::inputRankingKey), router->ranking(AudioDeviceDirection::input));
    EXPECT_EQ(defaults->data("inputDeviceRanking.unreadable"), R"({"preferences":[{"uid":"A"}]})");
    EXPECT_EQ(stored(AudioDeviceRouter::outputRankingKey), router->ranking(AudioDeviceDirection::output));
    EXPECT_EQ(defaults->string("outputDeviceRanking.unreadable"), "not a ranking");
}

TEST_F(AudioDeviceRouterTest, ANewMicrophoneIsAppendedAllowedAndWinsOnlyWhenNothingAboveQualifies) {
    hardware->inputs = {info("A", 1)};
    auto router = makeRouter();
    EXPECT_EQ(std::get<std::uint32_t>(router->resolvedDeviceID(AudioDeviceDirection::input)), 1U);

    // change edits the lists and then calls the handler at once. The handler only posts work to
    // executor, so the pumping below runs the notice, then the snapshot, then the apply.
    hardware->change([](FakeAudioHardware& h) { h.inputs.push_back(info("USB", 9)); });
    hardwareQueue.runUntilIdle();  // nothing happens before the main thread asks
    executor.runUntilIdle();       // the notice asks for a refresh
    hardwareQueue.runUntilIdle();
    executor.runUntilIdle();
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A", "USB"}));
    EXPECT_EQ(std::get<std::uint32_t>(router->resolvedDeviceID(AudioDeviceDirection::input)), 1U);

    // Blocking A leaves USB as the first allowed connected entry, and resolution follows that
    // without another refresh.
    router->setAllowed(false, "A", AudioDeviceDirection::input);
    EXPECT_EQ(std::get<std::uint32_t>(router->resolvedDeviceID(AudioDeviceDirection::input)), 9U);
}

TEST_F(AudioDeviceRouterTest, OnlyTheNewestRefreshIsApplied) {
    hardware->inputs = {info("A", 1)};
    auto router = makeRouter();
    int published = 0;
    const auto subscription = router->connectedInputs().subscribe([&](const auto&) { ++published; });

    // The refreshes overlap. The first snapshot is taken while X is connected and the second while
    // Y is. Only the later result is applied, so connectedInputs publishes once and X never enters
    // the ranking.
    router->refresh();
    hardware->inputs = {info("X", 7)};
    hardwareQueue.runUntilIdle();  // the first snapshot sees X and is on its way
    hardware->inputs = {info("Y", 8)};
    router->refresh();
    hardwareQueue.runUntilIdle();
    executor.runUntilIdle();
    EXPECT_EQ(published, 1);
    EXPECT_EQ(router->connected(AudioDeviceDirection::input), (std::vector<AudioDevice>{device("Y", 8)}));
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A", "Y"}));
}

TEST_F(AudioDeviceRouterTest, UnchangedSnapshotsAndNoOpEditsPublishAndWriteNothing) {
    hardware->inputs = {info("A", 1), info("B", 2)};
    hardware->outputs = {info("S", 3)};
    auto router = makeRouter();
    int publications = 0;
    const auto s1 = router->connectedInputs().subscribe([&](const auto&) { ++publications; });
    const auto s2 = router->inputRanking().subscribe([&](const auto&) { ++publications; });
    const auto s3 = router->outputRanking().subscribe([&](const auto&) { ++publications; });
    // The store file's inode as written at creation; any later write replaces the file and changes
    // this value.
    const ino_t written = storeFileIdentity();
    ASSERT_NE(written, 0U);

    // An unchanged snapshot and each edit below leave the rankings as they were. A is already
    // first, B is already last with the offset clamped, unknown uids match nothing, and A is
    // already allowed.
    refreshAndSettle(*router);
    router->move("A", -1, AudioDeviceDirection::input);
    router->move("B", 5, AudioDeviceDirection::input);
    router->move("unknown", 1, AudioDeviceDirection::input);
    router->setAllowed(true, "A", AudioDeviceDirection::input);
    router->setAllowed(false, "unknown", AudioDeviceDirection::input);
    router->forget("unknown", AudioDeviceDirection::input);
    router->forget("A", AudioDeviceDirection::input);  // connected: refused
    EXPECT_EQ(publications, 0);
    EXPECT_EQ(storeFileIdentity(), written);

    // The first real change publishes once, on the input ranking, and rewrites the store.
    router->move("B", -1, AudioDeviceDirection::input);
    EXPECT_EQ(publications, 1);
    EXPECT_NE(storeFileIdentity(), written);
    EXPECT_EQ(uids(*stored(AudioDeviceRouter::inputRankingKey)), (std::vector<std::string>{"B", "A"}));
}

// forget is refused while B is connected. After B is unplugged the refresh keeps it as a known
// entry, and only then does forget remove it and rewrite the store.
TEST_F(AudioDeviceRouterTest, AConnectedDeviceIsForgottenOnlyOnceItIsUnplugged) {
    hardware->inputs = {info("A", 1), info("B", 2)};
    auto router = makeRouter();
    router->forget("B", AudioDeviceDirection::input);
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A", "B"}));
    hardware->inputs = {info("A", 1)};
    refreshAndSettle(*router);
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A", "B"}));
    router->forget("B", AudioDeviceDirection::input);
    EXPECT_EQ(uids(router->ranking(AudioDeviceDirection::input)), (std::vector<std::string>{"A"}));
    EXPECT_EQ(uids(*stored(AudioDeviceRouter::inputRankingKey)), (std::vector<std::string>{"A"}));
}

// Errors carry the direction and a message worded for a microphone or for speakers and headphones.
// The settings hint appears only when devices are connected but all are blocked. An object ID of 0
// is replaced by looking the uid up through the hardware, and a lookup that fails reads as no
// device connected.
TEST_F(AudioDeviceRouterTest, ResolvingNamesTheDeviceOrTheReasonInTheDirectionsWords) {
    struct Case {
        const char* name;
        std::vector<DeviceInfo> inputs;
        std::vector<DeviceInfo> outputs;
        std::function<void(AudioDeviceRouter&)> edit;
        AudioDeviceDirection direction;
        std::variant<std::uint32_t, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"every input blocked", {info("A", 1)}, {}, [](AudioDeviceRouter& r) { r.setAllowed(false, "A", AudioDeviceDirection::input); },
         AudioDeviceDirection::input, std::string("No allowed microphone is connected. Check Settings, Devices.")},
        {"no input", {}, {}, nullptr, AudioDeviceDirection::input, std::string("No microphone is connected.")},
        {"no output", {info("A", 1)}, {}, nullptr, AudioDeviceDirection::output,
         std::string("No speaker or headphones are connected.")},
        {"every output blocked", {}, {info("S", 4)}, [](AudioDeviceRouter& r) { r.setAllowed(false, "S", AudioDeviceDirection::output); },
         AudioDeviceDirection::output,
         std::string("No allowed speaker or headphones are connected. Check Settings, Devices.")},
        {"identifier 0 looked up by uid", {info("L", 0)}, {}, nullptr, AudioDeviceDirection::input, std::uint32_t{44}},
        {"identifier 0 not found", {info("Gone", 0)}, {}, nullptr, AudioDeviceDirection::input,
         std::string("No microphone is connected.")},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeAudioHardware>();
        fake->inputs = c.inputs;
        fake->outputs = c.outputs;
        // Only L has an answer, 44, so "L" resolves and "Gone" does not.
        fake->lookups = {{"L", 44}};
        // Each case gets its own fake and a UserDefaults separate from the fixture's, so cases do
        // not share stored rankings.
        auto router = AudioDeviceRouter::create(std::make_shared<UserDefaults>(), fake, executor, true,
                                                std::shared_ptr<platform::runtime::MainExecutor>(&hardwareQueue, [](auto*) {}));
        if (c.edit) c.edit(*router);
        const auto result = router->resolvedDeviceID(c.direction);
        if (const auto* id = std::get_if<std::uint32_t>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<std::uint32_t>(result)) << c.name;
            EXPECT_EQ(std::get<std::uint32_t>(result), *id) << c.name;
        } else {
            ASSERT_TRUE(std::holds_alternative<AudioRoutingError>(result)) << c.name;
            EXPECT_EQ(std::get<AudioRoutingError>(result).what(), std::get<std::string>(c.expected)) << c.name;
            EXPECT_EQ(std::get<AudioRoutingError>(result).direction(), c.direction) << c.name;
        }
    }
}

// The router answers from its last snapshot: with the fake's list cleared and no refresh, A still
// resolves to object ID 1. The last two checks show that AudioRoutingError equality depends on the
// direction.
TEST_F(AudioDeviceRouterTest, ADeviceUnpluggedSinceTheLastSnapshotIsStillGivenByItsStoredIdentifier) {
    hardware->inputs = {info("A", 1)};
    auto router = makeRouter();
    hardware->inputs.clear();
    EXPECT_EQ(std::get<std::uint32_t>(router->resolvedDeviceID(AudioDeviceDirection::input)), 1U);
    EXPECT_EQ(AudioRoutingError::noneAllowed(AudioDeviceDirection::input),
              AudioRoutingError::noneAllowed(AudioDeviceDirection::input));
    EXPECT_FALSE(AudioRoutingError::noneAllowed(AudioDeviceDirection::input) ==
                 AudioRoutingError::noneAllowed(AudioDeviceDirection::output));
}

// Dropping the only shared_ptr removes the hardware handler. The notice sent just before could ask
// for a refresh, but with the router gone, pumping both queues takes no snapshot beyond the one
// made at creation.
TEST_F(AudioDeviceRouterTest, AGoneRouterIsNoLongerToldOfChanges) {
    auto router = makeRouter();
    ASSERT_TRUE(hardware->hasHandler());
    hardware->change([](FakeAudioHardware& h) { h.inputs = {info("A", 1)}; });  // a notice on its way
    router.reset();
    EXPECT_FALSE(hardware->hasHandler());
    executor.runUntilIdle();
    hardwareQueue.runUntilIdle();
    EXPECT_EQ(hardware->snapshotsTaken, 1);  // only the first snapshot
}
