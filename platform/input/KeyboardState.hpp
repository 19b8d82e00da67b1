#pragma once

#include <bitset>
#include <cstdint>

namespace platform::input {

// The keys held down, by key code (KeyCodeMap), and the modifier flags they make.
class KeyboardState {
public:
    // Returns whether the key was already down: a second press without a release is a repeat.
    bool press(std::uint16_t keyCode);
    void release(std::uint16_t keyCode);
    bool isDown(std::uint16_t keyCode) const { return keyCode < held_.size() && held_[keyCode]; }
    // KeyFlags of the modifier keys held.
    std::uint64_t flags() const { return flags_; }

    // The keys held on the X server right now, asked over a short connection of its own;
    // nothing held without a display.
    static KeyboardState current();

private:
    void updateFlags();

    std::bitset<1024> held_;
    std::uint64_t flags_ = 0;
};

}  // namespace platform::input
