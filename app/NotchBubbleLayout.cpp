/*
 * Decides which stage the notch bubble is in and how large it is, and combines the two into its
 * rectangle. message feeds stage, stage feeds bubbleSize, and bubbleRect chains all three.
 */
#include "app/NotchBubbleLayout.hpp"

namespace quenly {

using Kind = DictationPhase::Kind;

std::optional<std::string> NotchBubbleLayout::message(
    const DictationPhase& phase, const std::optional<CancellationConfirmationSource>& confirmation) {
    // An armed cancellation's prompt outranks an error message, and its wording depends on whether
    // the keyboard armed it.
    if (confirmation) return confirmation->isKeyboard() ? "Press Esc again to cancel" : "Click again to cancel";
    if (phase.kind() == Kind::error) return phase.message();
    return std::nullopt;
}

NotchBubbleLayout::Stage NotchBubbleLayout::stage(bool isRevealed, const DictationPhase& phase, bool hasMessage) {
    // The ready phase never shows a bubble, even when revealed, and a message takes precedence
    // over the preparing size.
    if (!isRevealed || phase.kind() == Kind::ready) return Stage::hidden;
    if (hasMessage) return Stage::message;
    if (phase.kind() == Kind::preparing) return Stage::preparing;
    return Stage::expanded;
}

platform::ui::Size NotchBubbleLayout::bubbleSize(Stage stage, const NotchGeometry& notch) {
    const auto [w, h] = notch.size;
    switch (stage) {
        // A hardware notch keeps its own size when hidden, while a virtual one shrinks to 55% of
        // its width with no height; a width of 186 gives 102.3 × 0.
        case Stage::hidden: return notch.isHardware ? notch.size : platform::ui::Size{0.55 * w, 0};
        case Stage::preparing: return {w + 44, h + 2};
        // Sizes grow from the notch's own size: a 186 × 26 notch expands to 314 × 36, and a
        // message makes it 314 × 66.
        case Stage::expanded: return {w + 128, h + 10};
        case Stage::message: return {w + 128, h + 40};
    }
    return notch.size;
}

platform::ui::Rect NotchBubbleLayout::bubbleRect(bool isRevealed, const DictationPhase& phase,
                                                 const std::optional<CancellationConfirmationSource>& confirmation,
                                                 const NotchGeometry& notch) {
    const Stage current = stage(isRevealed, phase, message(phase, confirmation).has_value());
    return notch.hangingRect(bubbleSize(current, notch));
}

}  // namespace quenly
