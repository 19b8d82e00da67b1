/*
 * Turns appearance settings into the strings and the pill position row that the Appearance section
 * displays. Every method is static and keeps no state. The palette and appearance switches return
 * an empty string for an enum value outside the listed cases.
 */
#include "app/AppearancePresenter.hpp"

#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

namespace quenly {

std::string AppearancePresenter::title(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::system: return "System";
        case AppAppearance::light: return "Light";
        case AppAppearance::dark: return "Dark";
    }
    return {};
}

// Any style other than pill is titled Notch, and overlayDetail splits the same way.
std::string AppearancePresenter::title(OverlayStyle style) { return style == OverlayStyle::pill ? "Pill" : "Notch"; }

std::string AppearancePresenter::overlayDetail(OverlayStyle style) {
    return style == OverlayStyle::pill ? "A glass pill with a live waveform, wherever you place it."
                                       : "A bubble that grows out of the top of the screen and wobbles as you speak.";
}

// Arranging wins over any stored placement. The reset button is offered only for a stored
// placement outside arranging: a placement with isArranging false gives showsReset true.
PillPositionPresentation AppearancePresenter::pillPosition(const std::optional<OverlayPlacement>& placement,
                                                           bool isArranging) {
    if (isArranging) {
        return {"Drag the pill on screen. It locks onto a guide when you let go nearby, and stays wherever you drop "
                "it otherwise.",
                false, "Done"};
    }
    if (!placement) return {"Centred along the bottom of the screen.", false, "Arrange…"};
    return {"Placed where you left it.", true, "Arrange…"};
}

std::string AppearancePresenter::transparencyDescription(double translucency) {
    // Builds a formatter for the current locale identifier on each call, and the percent text is
    // that formatter's.
    return platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier()).percent(translucency);
}

std::string AppearancePresenter::name(WaveformPalette palette) {
    switch (palette) {
        case WaveformPalette::ocean: return "Ocean";
        case WaveformPalette::iris: return "Iris";
        case WaveformPalette::mint: return "Mint";
        case WaveformPalette::ember: return "Ember";
        case WaveformPalette::mono: return "Mono";
    }
    return {};
}

std::string AppearancePresenter::description(WaveformPalette palette) {
    switch (palette) {
        case WaveformPalette::ocean: return "Clear blue through cyan";
        case WaveformPalette::iris: return "Periwinkle through violet";
        case WaveformPalette::mint: return "Jade through aqua";
        case WaveformPalette::ember: return "Coral through warm amber";
        case WaveformPalette::mono: return "Adaptive silver and white";
    }
    return {};
}

std::string AppearancePresenter::accessibilityLabel(WaveformPalette palette) {
    // Builds on name, so an out-of-range palette yields only " waveform palette".
    return name(palette) + " waveform palette";
}

}  // namespace quenly
