#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace platform::input {

// Physical keys by position: an X key code is the kernel's evdev code plus 8, and each evdev
// code maps onto the key code of the original layout table, so no keyboard layout moves a
// macro. Right Ctrl is the Globe key (63); Super is Command, Alt is Option.
class KeyCodeMap {
public:
    static constexpr std::uint16_t globeKeyCode = 63;
    static constexpr std::uint16_t escapeKeyCode = 53;
    // Keys without a place in the table get this plus their X key code: outside every table.
    static constexpr std::uint16_t unmappedBase = 0x200;

    static std::uint16_t keyCode(unsigned xKeyCode);
    static std::optional<unsigned> xKeyCode(std::uint16_t keyCode);
    // The modifier flag and device bit of a modifier key; 0 for every other key.
    static std::uint64_t modifierFlags(std::uint16_t keyCode);
    // The keys that have modifier flags.
    static const std::array<std::uint16_t, 8>& modifierKeyCodes();
    static bool isModifier(std::uint16_t keyCode) { return modifierFlags(keyCode) != 0 || keyCode == capsLockKeyCode; }

private:
    static constexpr std::uint16_t capsLockKeyCode = 57;
};

}  // namespace platform::input
