/*
 * Maps each waveform palette to the six inks of the application icon. inksOf picks a field hue, a
 * mark hue, a saturation scale and three field shades. forPalette multiplies each saturation by
 * that scale and fills the recipe, so a scale of 0, as mono has, sets every saturation to 0 while
 * brightness and opacity stay.
 */
#include "app/AppIconRecipe.hpp"

namespace quenly {

namespace {

struct Shade {
    double saturation;
    double brightness;
};

// Field hue, mark hue, saturation scale and the three field shades of a palette.
struct PaletteInks {
    double fieldHue;
    double markHue;
    double scale;
    Shade top;
    Shade middle;
    Shade bottom;
};

PaletteInks inksOf(WaveformPalette palette) {
    // The shared shades for ocean, iris and mint; ember carries its own.
    constexpr Shade top{0.58, 0.62}, middle{0.66, 0.42}, bottom{0.72, 0.18};
    switch (palette) {
        case WaveformPalette::ocean:
            return {0.6, 0.54, 1, top, middle, bottom};
        case WaveformPalette::iris:
            return {0.71, 0.75, 1, top, middle, bottom};
        case WaveformPalette::mint:
            return {0.46, 0.43, 1, top, middle, bottom};
        case WaveformPalette::ember:
            return {0.995, 0.02, 1, {0.76, 0.69}, {0.78, 0.53}, {0.79, 0.32}};
        case WaveformPalette::mono:
            return {0.6, 0.6, 0, top, middle, bottom};
    }
    // Reached only by an out-of-range enum value, which gets the ember inks.
    return inksOf(WaveformPalette::ember);
}

}  // namespace

AppIconRecipe AppIconRecipe::forPalette(WaveformPalette palette) {
    const PaletteInks p = inksOf(palette);
    // Worked example: ocean's top field ink is hue 0.6, saturation 1 × 0.58 = 0.58, brightness
    // 0.62, opacity 1.
    const auto field = [&](Shade shade) { return AppIconInk{p.fieldHue, p.scale * shade.saturation, shade.brightness, 1}; };
    return AppIconRecipe{
        .fieldTop = field(p.top),
        .fieldMiddle = field(p.middle),
        .fieldBottom = field(p.bottom),
        .lift = {p.markHue, p.scale * 0.42, 1, 0.26},
        .markTop = {p.markHue, 0, 1, 1},
        .markBottom = {p.markHue, p.scale * 0.3, 1, 1},
    };
}

}  // namespace quenly
