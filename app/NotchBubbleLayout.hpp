#pragma once

#include "app/CancellationConfirmationGate.hpp"
#include "app/Domain.hpp"
#include "app/NotchGeometry.hpp"

#include <optional>
#include <string>

namespace quenly {

// How far the notch overlay's bubble is out, shared by the view that draws it and the
// controller that hit-tests the pointer against it.
struct NotchBubbleLayout {
    enum class Stage { hidden, preparing, expanded, message };

    // The line under the wings: an armed cancel's prompt, else an error's sentence.
    static std::optional<std::string> message(const DictationPhase& phase,
                                              const std::optional<CancellationConfirmationSource>& confirmation);
    static Stage stage(bool isRevealed, const DictationPhase& phase, bool hasMessage);
    static platform::ui::Size bubbleSize(Stage stage, const NotchGeometry& notch);

    // The bubble of the current state in global coordinates.
    static platform::ui::Rect bubbleRect(bool isRevealed, const DictationPhase& phase,
                                         const std::optional<CancellationConfirmationSource>& confirmation,
                                         const NotchGeometry& notch);
};

}  // namespace quenly
