/*
 * Checks the overlay accent chosen for each dictation phase with the iris palette, in both dark
 * and light schemes. Preparing, ready, recording, transcribing and note-saved phases take the
 * palette's first stop, while inserted, copied and error take system green, orange and red.
 * Cancelled has no accent at all.
 */
#include "app/ui/OverlayAccent.hpp"

#include "app/ui/MainWindowTheme.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

using namespace quenly;

TEST(OverlayAccentTest, AccentPerPhase) {
    using P = DictationPhase;
    for (const auto scheme : {ColorScheme::dark, ColorScheme::light}) {
        const QColor base = systemColor(paletteStops(WaveformPalette::iris).first, scheme);
        const std::vector<std::pair<P, std::optional<QColor>>> table{
            {P::preparing(), base},
            {P::ready(), base},
            {P::recording(), base},
            {P::transcribing(), base},
            {P::noteSaved(), base},
            {P::inserted(), systemColor(SystemColor::green, scheme)},
            {P::copied(), systemColor(SystemColor::orange, scheme)},
            {P::error("any message"), systemColor(SystemColor::red, scheme)},
            {P::cancelled(), std::nullopt},
        };
        // The phase kind is streamed on failure so the failing table row can be identified.
        for (const auto& [phase, accent] : table)
            EXPECT_EQ(overlayAccent(phase, WaveformPalette::iris, scheme), accent) << int(phase.kind());
    }
}
