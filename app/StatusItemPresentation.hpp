#pragma once

#include "app/Domain.hpp"

#include <string>

namespace quenly {

// What the status item shows for a dictation phase: a symbol and a label that serves as the
// symbol's description, the tool tip and the accessible name.
struct StatusItemPresentation {
    std::string symbol;
    std::string title;
    // "Vellora: " and the title.
    std::string label;

    bool operator==(const StatusItemPresentation&) const = default;

    static StatusItemPresentation forPhase(const DictationPhase& phase);
};

}  // namespace quenly
