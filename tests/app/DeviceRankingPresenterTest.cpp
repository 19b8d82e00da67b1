/*
 * Checks the rows the device-ranking presenter builds from a saved ranking and the devices now
 * connected for one direction. The tests cover each row's detail text, its first and last flags,
 * whether it offers forget, its rank and its accessibility label. The first test covers every
 * detail state and the input and output difference; the second covers an empty uid and a uid that
 * appears twice.
 */
#include "app/DeviceRankingPresenter.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(DeviceRankingPresenterTest, DetailsOfEveryState) {
    using T = AudioDeviceTransport;
    // In the outcomes below, the fourth field decides Blocked: "a" has false and reads Blocked
    // even though it is connected, while the others with true read by connection.
    const AudioDeviceRanking ranking{{{"a", "Blocked Mic", T::usb, false},
                                      {"b", "Buds", T::bluetooth, true},
                                      {"c", "Desk Mic", T::usb, true},
                                      {"d", "Old Mic", T::builtIn, true}}};
    // Connected devices carry a numeric id where the ranking has its flag; "d" is not in this
    // list, so its row reads Not connected and is the one that offers forget.
    const std::vector<AudioDevice> connected{{"a", "Blocked Mic", T::usb, 1}, {"b", "Buds", T::bluetooth, 2},
                                             {"c", "Desk Mic", T::usb, 3}};
    // Rows follow ranking order, so rows[i] is the i-th ranked device whether or not it is
    // connected.
    const auto rows = DeviceRankingPresenter::rows(ranking, connected, AudioDeviceDirection::input);
    ASSERT_EQ(rows.size(), 4u);
    const std::string call = " · Recording from it switches the headphones to call-quality audio";
    EXPECT_EQ(rows[0].detail, "Blocked");
    // "b" is the first allowed device that is connected, so it is in use; the ranked "c" behind it
    // is only Connected. Because it is Bluetooth and the direction is input, the call-quality note
    // is appended.
    EXPECT_EQ(rows[1].detail, "In use" + call);
    EXPECT_EQ(rows[2].detail, "Connected");
    EXPECT_EQ(rows[3].detail, "Not connected");
    EXPECT_TRUE(rows[0].isFirst);
    EXPECT_TRUE(rows[3].isLast);
    EXPECT_FALSE(rows[2].showsForget());
    EXPECT_TRUE(rows[3].showsForget());
    // For output the same Bluetooth device reads plain "In use", so the call-quality note applies
    // only when recording from it.
    EXPECT_EQ(DeviceRankingPresenter::rows(ranking, connected, AudioDeviceDirection::output)[1].detail, "In use");

    // Every allowed device gone: nothing is in use, the blocked one still reads Blocked.
    const auto none = DeviceRankingPresenter::rows(ranking, {connected[0]}, AudioDeviceDirection::input);
    // With only the blocked device left connected, no row is in use.
    for (const auto& row : none) EXPECT_FALSE(row.isInUse);
    EXPECT_EQ(none[0].detail, "Blocked");
    EXPECT_EQ(none[2].detail, "Not connected");
}

TEST(DeviceRankingPresenterTest, EmptyAndRepeatedUidsShowWhatIsPublished) {
    using T = AudioDeviceTransport;
    // Neither the empty uid nor the repeated "x" is merged or dropped; all three entries become
    // rows.
    const AudioDeviceRanking ranking{{{"", "Nameless", T::other, true}, {"x", "Twin", T::usb, true},
                                      {"x", "Twin", T::usb, true}}};
    // Only "x" is connected, and both twin rows keep their own ranks 2 and 3.
    const auto rows = DeviceRankingPresenter::rows(ranking, {{"x", "Twin", T::usb, 4}}, AudioDeviceDirection::input);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].detail, "Not connected");
    EXPECT_EQ(rows[1].rank, 2);
    EXPECT_EQ(rows[2].rank, 3);
    EXPECT_TRUE(rows[2].isLast);
    // The label joins rank, name and detail with ". ", here "1", "Nameless" and "Not connected".
    EXPECT_EQ(DeviceRankingPresenter::accessibilityLabel(rows[0]), "1. Nameless. Not connected");
    EXPECT_EQ(DeviceRankingPresenter::symbolName(T::virtual_), "waveform");
}
