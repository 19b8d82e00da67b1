#pragma once

#include "app/CancellationConfirmationGate.hpp"

#include <optional>
#include <string>

namespace quenly {

// The prompt laid over the whole pill after the first Escape of a two-step cancel.
struct OverlayCancellationPrompt {
    std::string text;
    std::string accessibilityLabel;

    // Only a keyboard-armed cancel has one.
    static std::optional<OverlayCancellationPrompt> resolve(
        const std::optional<CancellationConfirmationSource>& confirmation);

    bool operator==(const OverlayCancellationPrompt&) const = default;
};

}  // namespace quenly
