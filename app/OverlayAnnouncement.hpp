#pragma once

#include "app/CancellationConfirmationGate.hpp"
#include "app/Domain.hpp"

#include <optional>
#include <string>

namespace quenly {

// What screen readers hear of a dictation, whichever overlay shows it.
struct OverlayAnnouncement {
    // Nothing for preparing and ready; an error is announced by its own message.
    static std::optional<std::string> forPhase(const DictationPhase& phase);
    // The armed first step of a two-step cancel; nothing once it is cleared.
    static std::optional<std::string> forCancelPrompt(const std::optional<CancellationConfirmationSource>& armedBy);
};

}  // namespace quenly
