/*
 * Checks the capture that turns key events into a macro shortcut. keyDown maps a key code,
 * modifier flags and a repeat bit to a cancelled, ignored, refused or captured outcome.
 * modifiersChanged tracks the held modifiers and whether the globe is down. Only a modifier event
 * for key 63 sets isGlobeDown, and keyDown reads it when deciding whether the function modifier
 * counts.
 */
#include "app/MacroShortcutCapture.hpp"
#include "platform/input/KeyEvent.hpp"

#include <gtest/gtest.h>

using namespace quenly;
namespace KeyFlags = platform::input::KeyFlags;
using Outcome = MacroShortcutCapture::Outcome;

namespace quenly {
// Prints the outcome kind as a number, plus the shortcut's display name when there is one, so
// failed comparisons are readable.
void PrintTo(const MacroShortcutCapture::Outcome& outcome, std::ostream* os) {
    *os << "kind " << static_cast<int>(outcome.kind);
    if (outcome.shortcut) *os << " " << outcome.shortcut->displayName();
}
}  // namespace quenly

TEST(MacroShortcutCaptureTest, KeyDownOutcomes) {
    constexpr std::uint64_t fn = KeyFlags::function;
    constexpr std::uint64_t shiftCommand = KeyFlags::shift | KeyFlags::command;
    struct Row {
        const char* name;
        bool globeDown;
        std::uint16_t keyCode;
        std::uint64_t flags;
        bool repeat;
        Outcome outcome;
    };
    // Escape cancels before any other check, even when repeated or with modifiers. Any other
    // repeat is ignored, and codes that lookup does not find are refused. Side-specific flags such
    // as leftShift add nothing. The Fn flag counts for a letter on its own, but for Left Arrow
    // only while the globe is down. With no Fn flag, a down globe adds nothing, as the F5 row
    // shows.
    const Row rows[] = {
        {"Escape", false, 53, 0, false, Outcome::cancelled()},
        {"a repeated Escape still cancels", false, 53, 0, true, Outcome::cancelled()},
        {"Escape with modifiers", false, 53, shiftCommand, false, Outcome::cancelled()},
        {"a repeat", false, 40, 0, true, Outcome::ignored()},
        {"a key outside the table", false, 57, 0, false, Outcome::refused(MacroBindingIssue::unsupportedKey())},
        {"an unmapped key", false, 0x200 + 200, fn, false, Outcome::refused(MacroBindingIssue::unsupportedKey())},
        {"Shift+Command+K", false, 40, shiftCommand | KeyFlags::leftShift, false,
         Outcome::captured({40, MacroModifiers::shift | MacroModifiers::command})},
        {"Ctrl, Alt and plain K", false, 40, KeyFlags::control | KeyFlags::option, false,
         Outcome::captured({40, MacroModifiers::control | MacroModifiers::option})},
        {"a letter with the Fn flag", false, 40, fn, false, Outcome::captured({40, MacroModifiers::function})},
        {"Left Arrow with the Fn flag, Globe up", false, 123, fn, false, Outcome::captured({123, {}})},
        {"Left Arrow with the Fn flag, Globe down", true, 123, fn, false,
         Outcome::captured({123, MacroModifiers::function})},
        {"F5 with Globe down but no Fn flag", true, 96, 0, false, Outcome::captured({96, {}})},
        {"a bare Space", false, 49, 0, false, Outcome::captured({49, {}})},
    };
    for (const auto& row : rows) {
        // A fresh capture per row, so one row's isGlobeDown cannot leak into the next.
        MacroShortcutCapture capture;
        capture.isGlobeDown = row.globeDown;
        EXPECT_EQ(capture.keyDown(row.keyCode, row.flags, row.repeat), row.outcome) << row.name;
    }
}

TEST(MacroShortcutCaptureTest, ModifierChangesTrackGlobeByItsOwnKey) {
    MacroShortcutCapture capture;
    // Key 56 arrives with the function flag, yet function stays out of heldModifiers until key 63
    // reports the globe.
    capture.modifiersChanged(56, KeyFlags::shift | KeyFlags::leftShift | KeyFlags::function);
    EXPECT_EQ(capture.heldModifiers, MacroModifiers::shift) << "the flag alone does not count";
    capture.modifiersChanged(63, KeyFlags::shift | KeyFlags::function);
    EXPECT_TRUE(capture.isGlobeDown);
    EXPECT_EQ(capture.heldModifiers, MacroModifiers::shift | MacroModifiers::function);
    capture.modifiersChanged(55, KeyFlags::command | KeyFlags::leftCommand | KeyFlags::function);
    EXPECT_EQ(capture.heldModifiers, MacroModifiers::command | MacroModifiers::function);
    // Key 63 without the function flag clears isGlobeDown and drops function while command stays
    // held.
    capture.modifiersChanged(63, KeyFlags::command);
    EXPECT_FALSE(capture.isGlobeDown);
    EXPECT_EQ(capture.heldModifiers, MacroModifiers::command);
}
