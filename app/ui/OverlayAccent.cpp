/*
 * Maps a dictation phase to the overlay's accent colour in the given scheme.
 */
#include "app/ui/OverlayAccent.hpp"

#include "app/ui/MainWindowTheme.hpp"

namespace quenly {

std::optional<QColor> overlayAccent(const DictationPhase& phase, WaveformPalette palette, ColorScheme scheme) {
    using Kind = DictationPhase::Kind;
    switch (phase.kind()) {
        case Kind::inserted:
            return systemColor(SystemColor::green, scheme);
        case Kind::copied:
            return systemColor(SystemColor::orange, scheme);
        case Kind::error:
            return systemColor(SystemColor::red, scheme);
        case Kind::cancelled:
            // A cancelled phase has no accent, so callers get nullopt.
            return std::nullopt;
        case Kind::preparing:
        case Kind::ready:
        case Kind::recording:
        case Kind::transcribing:
        case Kind::noteSaved:
            break;
    }
    // All other phases listed above use the palette's first stop.
    return systemColor(paletteStops(palette).first, scheme);
}

}  // namespace quenly
