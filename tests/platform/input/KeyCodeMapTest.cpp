#include "platform/input/KeyCodeMap.hpp"
#include "platform/input/KeyEvent.hpp"
#include "platform/input/KeyboardState.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace platform::input;

TEST(KeyCodeMapTest, PhysicalKeysMapBothWays) {
    struct Row {
        unsigned xKeyCode;  // evdev + 8
        std::uint16_t keyCode;
    };
    const Row rows[] = {
        {9, 53},    {38, 0},   {54, 8},   {55, 9},   {57, 45},  {45, 40},  {19, 29},  {10, 18},  {22, 51},
        {119, 117}, {118, 114}, {113, 123}, {67, 122}, {191, 105}, {198, 90}, {94, 10},  {105, 63},  {37, 59},
        {133, 55},  {134, 54},  {64, 58},  {108, 61},  {50, 56},  {62, 60},  {66, 57},  {77, 71},  {104, 76},
    };
    std::set<std::uint16_t> seen;
    for (const auto& row : rows) {
        EXPECT_EQ(KeyCodeMap::keyCode(row.xKeyCode), row.keyCode) << row.xKeyCode;
        EXPECT_EQ(KeyCodeMap::xKeyCode(row.keyCode), row.xKeyCode) << row.keyCode;
    }
    EXPECT_EQ(KeyCodeMap::keyCode(200), KeyCodeMap::unmappedBase + 200);
    EXPECT_EQ(KeyCodeMap::keyCode(0), KeyCodeMap::unmappedBase);
    EXPECT_EQ(KeyCodeMap::xKeyCode(62), std::nullopt);  // the right Control of the table: Right Ctrl is Globe
    EXPECT_EQ(KeyCodeMap::xKeyCode(KeyCodeMap::unmappedBase + 200), std::nullopt);
}

TEST(KeyCodeMapTest, ModifierKeysCarryTheirFlagAndDeviceBit) {
    EXPECT_EQ(KeyCodeMap::modifierFlags(63), KeyFlags::function);
    EXPECT_EQ(KeyCodeMap::modifierFlags(59), KeyFlags::control | KeyFlags::leftControl);
    EXPECT_EQ(KeyCodeMap::modifierFlags(54), KeyFlags::command | KeyFlags::rightCommand);
    EXPECT_EQ(KeyCodeMap::modifierFlags(61), KeyFlags::option | KeyFlags::rightOption);
    EXPECT_EQ(KeyCodeMap::modifierFlags(40), 0u);
    EXPECT_TRUE(KeyCodeMap::isModifier(57));
    EXPECT_FALSE(KeyCodeMap::isModifier(53));
}

TEST(KeyboardStateTest, TracksHeldKeysRepeatsAndFlags) {
    KeyboardState state;
    EXPECT_FALSE(state.press(55));
    EXPECT_FALSE(state.press(54));
    EXPECT_TRUE(state.press(54));
    EXPECT_EQ(state.flags(), KeyFlags::command | KeyFlags::leftCommand | KeyFlags::rightCommand);
    state.release(54);
    EXPECT_EQ(state.flags(), KeyFlags::command | KeyFlags::leftCommand);
    EXPECT_FALSE(state.press(KeyCodeMap::unmappedBase + 255));
    EXPECT_TRUE(state.isDown(KeyCodeMap::unmappedBase + 255));
    EXPECT_EQ(state.flags(), KeyFlags::command | KeyFlags::leftCommand);
    state.release(55);
    state.release(9999);
    EXPECT_EQ(state.flags(), 0u);
}
