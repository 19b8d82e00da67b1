#pragma once

#include <cstdint>
#include <functional>

namespace platform::input {

// Modifier flags of key events: the device-independent bits, then the left and right device
// bits. The Right Ctrl key stands in for the Globe key and sets `function`, never `control`.
namespace KeyFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t function = 0x800000;
inline constexpr std::uint64_t leftControl = 0x1;
inline constexpr std::uint64_t leftShift = 0x2;
inline constexpr std::uint64_t rightShift = 0x4;
inline constexpr std::uint64_t leftCommand = 0x8;
inline constexpr std::uint64_t rightCommand = 0x10;
inline constexpr std::uint64_t leftOption = 0x20;
inline constexpr std::uint64_t rightOption = 0x40;
// Never set here: the Right Ctrl key is the Globe key.
inline constexpr std::uint64_t rightControl = 0x2000;
}  // namespace KeyFlags

// One key event in the application's terms: key codes of the original layout table (see
// KeyCodeMap), so that a stored shortcut names the same physical key on every layout.
struct KeyEvent {
    enum class Type { keyDown, keyUp, flagsChanged, connectionLost };

    Type type = Type::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;  // KeyFlags of the keys held after this event
    bool isRepeat = false;    // a second press without a release
    double timestamp = 0;     // seconds, the server's clock
    bool isSynthetic = false; // from a device of the synthetic set (XTEST: the application's own)

    bool operator==(const KeyEvent&) const = default;
};

// A key with modifiers, in the bits of the application's macro modifiers:
// Globe 1, control 2, option 4, shift 8, command 16.
struct KeyChord {
    std::uint16_t keyCode = 0;
    std::uint8_t modifiers = 0;

    bool operator==(const KeyChord&) const = default;
    auto operator<=>(const KeyChord&) const = default;
};

inline constexpr std::uint8_t globeModifier = 1;

// The chord modifiers of the flags' control, option, shift and command; whether Globe counts
// is each caller's rule.
constexpr std::uint8_t chordModifiers(std::uint64_t flags) {
    std::uint8_t modifiers = 0;
    if (flags & KeyFlags::control) modifiers |= 2;
    if (flags & KeyFlags::option) modifiers |= 4;
    if (flags & KeyFlags::shift) modifiers |= 8;
    if (flags & KeyFlags::command) modifiers |= 16;
    return modifiers;
}

}  // namespace platform::input
