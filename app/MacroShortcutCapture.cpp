/*
 * Reads key presses while a shortcut is being recorded. modifiersChanged tracks whether the Globe
 * key is down and which modifiers are held. keyDown turns the next key into an Outcome without
 * changing state, reading isGlobeDown from earlier modifiersChanged calls.
 */
#include "app/MacroShortcutCapture.hpp"

#include "platform/input/KeyEvent.hpp"

namespace quenly {
namespace {

namespace KeyFlags = platform::input::KeyFlags;
constexpr std::uint16_t globeKeyCode = 63;

MacroModifiers modifiersOf(std::uint64_t flags) { return MacroModifiers{platform::input::chordModifiers(flags)}; }

}  // namespace

MacroShortcutCapture::Outcome MacroShortcutCapture::keyDown(std::uint16_t keyCode, std::uint64_t flags,
                                                            bool isRepeat) const {
    if (keyCode == escapeKeyCode) return Outcome::cancelled();
    if (isRepeat) return Outcome::ignored();
    const auto key = MacroPhysicalKey::lookup(keyCode);
    if (!key) return Outcome::refused(MacroBindingIssue::unsupportedKey());
    MacroModifiers modifiers = modifiersOf(flags);
    const bool setsGlobeByItself =
        key->kind == MacroPhysicalKey::Kind::navigation || key->kind == MacroPhysicalKey::Kind::functionKey;
    // For navigation and function keys the function flag counts only while the Globe key was last
    // seen down. For any other key the flag alone adds the function modifier.
    if ((flags & KeyFlags::function) && (!setsGlobeByItself || isGlobeDown))
        modifiers = modifiers | MacroModifiers::function;
    return Outcome::captured(MacroShortcut{keyCode, modifiers});
}

void MacroShortcutCapture::modifiersChanged(std::uint16_t keyCode, std::uint64_t flags) {
    // Only a change of the Globe key itself updates isGlobeDown; other modifier changes keep it.
    if (keyCode == globeKeyCode) isGlobeDown = (flags & KeyFlags::function) != 0;
    heldModifiers = modifiersOf(flags);
    if (isGlobeDown) heldModifiers = heldModifiers | MacroModifiers::function;
}

}  // namespace quenly
