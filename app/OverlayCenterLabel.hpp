#pragma once

#include "app/CancellationConfirmationGate.hpp"
#include "app/Domain.hpp"
#include "app/OverlayControls.hpp"

#include <optional>
#include <string>

namespace quenly {

// The status word in the middle of the pill's meter.
struct OverlayCenterLabel {
    std::string text;

    // None under the keyboard prompt or expanded controls; "Preparing" and "Transcribing"
    // for those phases; none for any other.
    static std::optional<OverlayCenterLabel> resolve(const DictationPhase& phase,
                                                     const std::optional<OverlayControls>& controls,
                                                     const std::optional<CancellationConfirmationSource>& confirmation);

    bool operator==(const OverlayCenterLabel&) const = default;
};

}  // namespace quenly
