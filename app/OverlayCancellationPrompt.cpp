/*
 * Gives the pill-wide prompt and its spoken form, which spells Escape out, for a keyboard-armed
 * cancel only.
 */
#include "app/OverlayCancellationPrompt.hpp"

namespace quenly {

std::optional<OverlayCancellationPrompt> OverlayCancellationPrompt::resolve(
    const std::optional<CancellationConfirmationSource>& confirmation) {
    if (!confirmation || !confirmation->isKeyboard()) return std::nullopt;
    return OverlayCancellationPrompt{"Press Esc again to cancel", "Press Escape again to cancel"};
}

}  // namespace quenly
