#pragma once

#include "app/Domain.hpp"

namespace quenly {

// A colour of the application icon, each part in 0...1.
struct AppIconInk {
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    double opacity = 1;

    bool operator==(const AppIconInk&) const = default;
};

// The six inks of the application icon for one waveform palette.
struct AppIconRecipe {
    AppIconInk fieldTop;
    AppIconInk fieldMiddle;
    AppIconInk fieldBottom;
    AppIconInk lift;
    AppIconInk markTop;
    AppIconInk markBottom;

    bool operator==(const AppIconRecipe&) const = default;

    static AppIconRecipe forPalette(WaveformPalette palette);
};

}  // namespace quenly
