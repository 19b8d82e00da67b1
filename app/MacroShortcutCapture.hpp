#pragma once

#include "app/MacroBindings.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace quenly {

// How the key presses of a shortcut recording are read: modifier flags (those of the input
// layer's key events) become macro modifiers, and the first acceptable key the shortcut.
struct MacroShortcutCapture {
    struct Outcome {
        enum class Kind { refused, captured, cancelled, ignored };

        static Outcome refused(MacroBindingIssue issue) { return {Kind::refused, std::move(issue), std::nullopt}; }
        static Outcome captured(MacroShortcut shortcut) { return {Kind::captured, std::nullopt, shortcut}; }
        static Outcome cancelled() { return {Kind::cancelled, std::nullopt, std::nullopt}; }
        static Outcome ignored() { return {Kind::ignored, std::nullopt, std::nullopt}; }

        Kind kind = Kind::ignored;
        std::optional<MacroBindingIssue> issue;  // refused
        std::optional<MacroShortcut> shortcut;   // captured

        bool operator==(const Outcome&) const = default;
    };

    // The Globe key (Right Ctrl) was down at the last modifier change seen.
    bool isGlobeDown = false;
    // The modifiers of the last modifier change seen, for the live display.
    MacroModifiers heldModifiers;

    // Changes nothing: Escape cancels (repeated or not), a repeat is ignored, a key outside
    // the table is refused, any other key is captured with its modifiers.
    Outcome keyDown(std::uint16_t keyCode, std::uint64_t flags, bool isRepeat) const;
    // A modifier key went down or up; `flags` are those held after it.
    void modifiersChanged(std::uint16_t keyCode, std::uint64_t flags);
};

}  // namespace quenly
