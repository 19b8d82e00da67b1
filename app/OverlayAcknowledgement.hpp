#pragma once

#include "app/Domain.hpp"

#include <string>

namespace quenly {

// The symbol and title the pill shows for a phase; drawn as the acknowledgement after a
// dictation, the symbol also beside an error's message.
struct OverlayAcknowledgement {
    std::string symbol;
    std::string title;

    static OverlayAcknowledgement of(const DictationPhase& phase);
    // Ready, inserted, copied, saved to notes and cancelled show the acknowledgement.
    static bool isShown(const DictationPhase& phase);

    bool operator==(const OverlayAcknowledgement&) const = default;
};

}  // namespace quenly
