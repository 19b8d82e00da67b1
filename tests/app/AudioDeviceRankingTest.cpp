/*
 * Checks the value behaviour of AudioDeviceRanking: merging connected devices into a ranked
 * preference list, resolving the device to use, reordering, allowing, blocking and forgetting
 * entries, and the JSON stored form. Each test builds rankings from the small helpers below and
 * compares them through uids(), which flattens a ranking into short string lists. merging and
 * resolve are called on const rankings and must return results without touching the receiver,
 * while move, setAllowed and forget edit the ranking in place.
 */
#include "app/AudioDeviceRanking.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenly;

namespace {

// Builds a connected device. An empty name becomes the uid plus " name", the same name allowed()
// and blocked() store, so a merged entry compares equal to a stored one unless the test passes its
// own name.
AudioDevice device(const std::string& uid, std::uint32_t objectID = 1, const std::string& name = "",
                   AudioDeviceTransport transport = AudioDeviceTransport::usb) {
    return {uid, name.empty() ? uid + " name" : name, transport, objectID};
}

// Stored preferences for a USB device with the name device() derives; allowed and blocked differ
// only in isAllowed.
AudioDevicePreference allowed(const std::string& uid) { return {uid, uid + " name", AudioDeviceTransport::usb, true}; }
AudioDevicePreference blocked(const std::string& uid) { return {uid, uid + " name", AudioDeviceTransport::usb, false}; }

// Flattens a ranking to its uids in order and tags blocked entries, so {blocked B, allowed A}
// gives {"B(blocked)", "A"}.
std::vector<std::string> uids(const AudioDeviceRanking& ranking) {
    std::vector<std::string> result;
    for (const auto& p : ranking.preferences) result.push_back(p.uid + (p.isAllowed ? "" : "(blocked)"));
    return result;
}

}  // namespace

// The system default goes first only when the ranking starts empty and the default is connected.
// Otherwise new devices follow the known entries in connection order, and known entries stay even
// when nothing is connected.
TEST(AudioDeviceRankingTest, MergingAppendsNewDevicesAndPutsTheDefaultFirstOnlyIntoAnEmptyRanking) {
    struct Case {
        const char* name;
        AudioDeviceRanking ranking;
        std::vector<AudioDevice> connected;
        std::optional<std::string> systemDefault;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty, default connected", {}, {device("A"), device("B"), device("C")}, "C", {"C", "A", "B"}},
        {"empty, default not connected", {}, {device("A"), device("B"), device("C")}, "D", {"A", "B", "C"}},
        {"empty, no default", {}, {device("A"), device("B"), device("C")}, std::nullopt, {"A", "B", "C"}},
        {"known entries, new default appended", {{blocked("B"), allowed("A")}},
         {device("A"), device("D"), device("B")}, "D", {"B(blocked)", "A", "D"}},
        {"nothing connected", {{blocked("B"), allowed("A")}}, {}, "A", {"B(blocked)", "A"}},
    };
    for (const auto& c : cases) {
        // A copy taken before the call, so the second check can show that merging returned a new
        // ranking instead of editing c.ranking.
        const auto before = c.ranking;
        EXPECT_EQ(uids(c.ranking.merging(c.connected, c.systemDefault)), c.expected) << c.name;
        EXPECT_EQ(c.ranking, before) << c.name << ": the receiver is unchanged";
    }
}

// Only A is connected, so A takes the new name and transport but keeps its blocked flag, while B,
// not connected, keeps exactly what was stored.
TEST(AudioDeviceRankingTest, MergingRefreshesNamesOfConnectedDevicesOnly) {
    const AudioDeviceRanking ranking{{blocked("A"), allowed("B")}};
    const auto merged = ranking.merging({device("A", 3, "Renamed", AudioDeviceTransport::bluetooth)}, std::nullopt);
    ASSERT_EQ(merged.preferences.size(), 2U);
    EXPECT_EQ(merged.preferences[0],
              (AudioDevicePreference{"A", "Renamed", AudioDeviceTransport::bluetooth, false}));
    EXPECT_EQ(merged.preferences[1], allowed("B"));
}

// An empty connected list gives noneConnected even when an entry is allowed. Connected devices
// that are blocked, or absent from the ranking like X, give noneAllowed because resolve does not
// add unranked devices. Otherwise the first allowed entry that is connected wins, A over D, and
// carries the connected device's current object ID 42 and name "A now".
TEST(AudioDeviceRankingTest, ResolvingPicksTheHighestAllowedConnectedDevice) {
    struct Case {
        const char* name;
        AudioDeviceRanking ranking;
        std::vector<AudioDevice> connected;
        AudioDeviceResolution expected;
    };
    const std::vector<Case> cases = {
        {"nothing connected", {{allowed("A")}}, {}, AudioDeviceResolution::noneConnected()},
        {"empty ranking, nothing connected", {}, {}, AudioDeviceResolution::noneConnected()},
        {"all blocked", {{blocked("A"), blocked("B")}}, {device("A"), device("B")},
         AudioDeviceResolution::noneAllowed()},
        {"never merged", {{blocked("A")}}, {device("A"), device("X")}, AudioDeviceResolution::noneAllowed()},
        {"first allowed connected", {{blocked("B"), allowed("A"), allowed("D")}},
         {device("D", 9), device("A", 42, "A now")}, AudioDeviceResolution::device(device("A", 42, "A now"))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.ranking.resolve(c.connected), c.expected) << c.name;
}

// Offsets move a uid from its index and clamp at the ends. D at index 3 moved by -2 lands at index
// 1, A moved by 10 lands last, the int64 extremes must not overflow, and an unknown uid leaves the
// order alone.
TEST(AudioDeviceRankingTest, MovingClampsToTheListAndUnknownUidsChangeNothing) {
    struct Case {
        const char* uid;
        std::int64_t offset;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"A", -1, {"A", "B", "C", "D"}},
        {"D", 1, {"A", "B", "C", "D"}},
        {"A", 10, {"B", "C", "D", "A"}},
        {"D", -2, {"A", "D", "B", "C"}},
        {"B", 1, {"A", "C", "B", "D"}},
        {"C", std::numeric_limits<std::int64_t>::min(), {"C", "A", "B", "D"}},
        {"B", std::numeric_limits<std::int64_t>::max(), {"A", "C", "D", "B"}},
        {"X", 1, {"A", "B", "C", "D"}},
    };
    for (const auto& c : cases) {
        // A fresh ranking for each case, because move edits in place.
        AudioDeviceRanking ranking{{allowed("A"), allowed("B"), allowed("C"), allowed("D")}};
        ranking.move(c.uid, c.offset);
        EXPECT_EQ(uids(ranking), c.expected) << c.uid << " by " << c.offset;
    }
}

TEST(AudioDeviceRankingTest, AllowingBlockingAndForgetting) {
    // A is listed twice on purpose. setAllowed blocks only the first A, forget removes both
    // copies, and the unknown X changes nothing either time.
    AudioDeviceRanking ranking{{allowed("A"), allowed("B"), allowed("A")}};
    ranking.setAllowed(false, "A");
    ranking.setAllowed(false, "X");
    EXPECT_EQ(uids(ranking), (std::vector<std::string>{"A(blocked)", "B", "A"}));
    ranking.forget("A");
    EXPECT_EQ(uids(ranking), (std::vector<std::string>{"B"}));
    ranking.forget("X");
    EXPECT_EQ(uids(ranking), (std::vector<std::string>{"B"}));
}

// The stored form is compact JSON with the keys in a fixed order, quotes in names escaped and the
// transport written as a word, virtual_ as "virtual". Decoding the output gives back an equal
// ranking, and an unknown top-level key such as "extra" is skipped.
TEST(AudioDeviceRankingTest, EncodesTheStoredFormAndReadsItBack) {
    const AudioDeviceRanking ranking{{{"mic", "Desk \"Mic\"", AudioDeviceTransport::virtual_, false}, allowed("B")}};
    const std::string json = ranking.encoded();
    EXPECT_EQ(json,
              R"({"preferences":[{"uid":"mic","name":"Desk \"Mic\"","transport":"virtual","isAllowed":false},)"
              R"({"uid":"B","name":"B name","transport":"usb","isAllowed":true}]})");
    EXPECT_EQ(AudioDeviceRanking::decode(json), ranking);
    EXPECT_EQ(AudioDeviceRanking::decode(R"({"preferences":[],"extra":1})"), AudioDeviceRanking{});
}

// decode accepts only an object holding a preferences array of objects with four correctly typed
// fields and a known transport. Empty text, non-objects, a missing field, a wrong type, null, a
// trailing comma, trailing text and a byte that is not valid UTF-8 each throw DecodingError.
TEST(AudioDeviceRankingTest, DocumentsThatAreNotExactlyTheStoredFormDoNotDecode) {
    const std::vector<std::string> documents = {
        "",
        "not json",
        "[]",
        "{}",
        R"({"preferences":{}})",
        R"({"preferences":[1]})",
        R"({"preferences":[{"uid":"a","name":"n","transport":"wired","isAllowed":true}]})",
        R"({"preferences":[{"uid":"a","name":"n","transport":"usb"}]})",
        R"({"preferences":[{"uid":"a","name":"n","transport":"usb","isAllowed":1}]})",
        R"({"preferences":[{"uid":7,"name":"n","transport":"usb","isAllowed":true}]})",
        R"({"preferences":[{"uid":"a","name":null,"transport":"usb","isAllowed":true}]})",
        R"({"preferences":[{"uid":"a","name":"n","transport":"usb","isAllowed":true},]})",
        R"({"preferences":[]} trailing)",
        "{\"preferences\":[{\"uid\":\"\xff\",\"name\":\"n\",\"transport\":\"usb\",\"isAllowed\":true}]}",
    };
    for (const auto& document : documents) {
        EXPECT_THROW(AudioDeviceRanking::decode(document), DecodingError) << document;
    }
}
