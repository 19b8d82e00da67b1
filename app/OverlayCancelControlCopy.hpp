#pragma once

#include "app/CancellationConfirmationGate.hpp"

#include <optional>
#include <string>

namespace quenly {

// The texts of an overlay's cancel button: asking for the confirming click once the pointer
// armed a cancel of the same target.
struct OverlayCancelControlCopy {
    std::string title;
    std::string accessibilityLabel;
    int lineLimit = 1;

    static OverlayCancelControlCopy resolve(OverlayCancelTarget target,
                                            const std::optional<CancellationConfirmationSource>& confirmation);

    bool operator==(const OverlayCancelControlCopy&) const = default;
};

}  // namespace quenly
