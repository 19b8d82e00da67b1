#pragma once

#include "app/Domain.hpp"

#include <optional>
#include <string>

namespace quenly {

// The pill position row as the Appearance section shows it.
struct PillPositionPresentation {
    std::string detail;
    bool showsReset = false;
    std::string arrangeTitle;

    bool operator==(const PillPositionPresentation&) const = default;
};

// The texts and rows of the Appearance section, without its widgets.
class AppearancePresenter {
public:
    static std::string title(AppAppearance appearance);
    static std::string title(OverlayStyle style);
    static std::string overlayDetail(OverlayStyle style);
    // Only the pill has a position to show.
    static bool showsPillPosition(OverlayStyle style) { return style == OverlayStyle::pill; }
    static PillPositionPresentation pillPosition(const std::optional<OverlayPlacement>& placement, bool isArranging);
    // A whole percentage in the user's locale.
    static std::string transparencyDescription(double translucency);

    static std::string name(WaveformPalette palette);
    static std::string description(WaveformPalette palette);
    // "<Name> waveform palette".
    static std::string accessibilityLabel(WaveformPalette palette);
};

}  // namespace quenly
