#include "platform/input/KeyCodeMap.hpp"

#include "platform/input/KeyEvent.hpp"

#include <array>
#include <utility>

namespace platform::input {
namespace {

constexpr unsigned evdevOffset = 8;

// evdev code, key code of the layout table.
constexpr std::pair<std::uint16_t, std::uint16_t> evdevKeys[] = {
    {1, 53},    // Escape
    {2, 18},   {3, 19},   {4, 20},   {5, 21},   {6, 23},   {7, 22},   {8, 26},   {9, 28},   {10, 25},  {11, 29},
    {12, 27},   // minus
    {13, 24},   // equal
    {14, 51},   // Backspace: "Delete"
    {15, 48},   // Tab
    {16, 12},  {17, 13},  {18, 14},  {19, 15},  {20, 17},  {21, 16},  {22, 32},  {23, 34},  {24, 31},  {25, 35},
    {26, 33},  {27, 30},  // brackets
    {28, 36},   // Return
    {29, 59},   // Left Ctrl
    {30, 0},   {31, 1},   {32, 2},   {33, 3},   {34, 5},   {35, 4},   {36, 38},  {37, 40},  {38, 37},
    {39, 41},  {40, 39},  {41, 50},  // semicolon, apostrophe, grave
    {42, 56},   // Left Shift
    {43, 42},   // backslash
    {44, 6},   {45, 7},   {46, 8},   {47, 9},   {48, 11},  {49, 45},  {50, 46},
    {51, 43},  {52, 47},  {53, 44},  // comma, period, slash
    {54, 60},   // Right Shift
    {55, 67},   // keypad *
    {56, 58},   // Left Alt
    {57, 49},   // Space
    {58, 57},   // Caps Lock
    {59, 122}, {60, 120}, {61, 99},  {62, 118}, {63, 96},  {64, 97},  {65, 98},  {66, 100}, {67, 101}, {68, 109},
    {69, 71},   // Num Lock sits where the keypad's Clear is
    {71, 89},  {72, 91},  {73, 92},  {74, 78},  {75, 86},  {76, 87},  {77, 88},  {78, 69},  {79, 83},  {80, 84},
    {81, 85},  {82, 82},  {83, 65},
    {86, 10},   // the ISO key beside Left Shift: "§"
    {87, 103}, {88, 111},  // F11, F12
    {89, 94},   // JIS "_"
    {96, 76},   // keypad Enter
    {97, 63},   // Right Ctrl: the Globe key
    {98, 75},   // keypad /
    {100, 61},  // Right Alt
    {102, 115}, {103, 126}, {104, 116}, {105, 123}, {106, 124}, {107, 119}, {108, 125}, {109, 121},
    {110, 114}, // Insert sits where "Help" is
    {111, 117}, // Delete: "Forward Delete"
    {117, 81},  // keypad =
    {121, 95},  // keypad ,
    {124, 93},  // JIS "¥"
    {125, 55},  // Left Super
    {126, 54},  // Right Super
    {183, 105}, {184, 107}, {185, 113}, {186, 106}, {187, 64}, {188, 79}, {189, 80}, {190, 90},  // F13 to F20
};

constexpr std::uint16_t none = 0xFFFF;

constexpr auto byXKeyCode = [] {
    std::array<std::uint16_t, 256> table{};
    table.fill(none);
    for (const auto& [evdev, keyCode] : evdevKeys) table[evdev + evdevOffset] = keyCode;
    return table;
}();

struct ModifierKey {
    std::uint16_t keyCode;
    std::uint64_t flags;
};

constexpr ModifierKey modifierKeys[] = {
    {59, KeyFlags::control | KeyFlags::leftControl},
    {56, KeyFlags::shift | KeyFlags::leftShift},
    {60, KeyFlags::shift | KeyFlags::rightShift},
    {58, KeyFlags::option | KeyFlags::leftOption},
    {61, KeyFlags::option | KeyFlags::rightOption},
    {55, KeyFlags::command | KeyFlags::leftCommand},
    {54, KeyFlags::command | KeyFlags::rightCommand},
    {KeyCodeMap::globeKeyCode, KeyFlags::function},
};

}  // namespace

std::uint16_t KeyCodeMap::keyCode(unsigned xKeyCode) {
    if (xKeyCode >= byXKeyCode.size()) return static_cast<std::uint16_t>(unmappedBase + xKeyCode);
    const auto mapped = byXKeyCode[xKeyCode];
    return mapped == none ? static_cast<std::uint16_t>(unmappedBase + xKeyCode) : mapped;
}

std::optional<unsigned> KeyCodeMap::xKeyCode(std::uint16_t keyCode) {
    for (const auto& [evdev, mapped] : evdevKeys)
        if (mapped == keyCode) return evdev + evdevOffset;
    return std::nullopt;
}

const std::array<std::uint16_t, 8>& KeyCodeMap::modifierKeyCodes() {
    static const auto codes = [] {
        std::array<std::uint16_t, 8> result{};
        for (std::size_t index = 0; index < result.size(); ++index) result[index] = modifierKeys[index].keyCode;
        return result;
    }();
    return codes;
}

std::uint64_t KeyCodeMap::modifierFlags(std::uint16_t keyCode) {
    for (const auto& key : modifierKeys)
        if (key.keyCode == keyCode) return key.flags;
    return 0;
}

}  // namespace platform::input
