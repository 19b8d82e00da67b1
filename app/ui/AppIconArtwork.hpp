#pragma once

#include "app/AppIconRecipe.hpp"

#include <QColor>
#include <QImage>

namespace quenly {

// The application icon drawn from its recipe: a rounded field in three shades, a soft lift
// and a waveform mark. A stand-in for the final artwork, which replaces this painter.
class AppIconArtwork {
public:
    static QColor color(const AppIconInk& ink);
    // `side` in points at `scale` pixels per point; a null image when either is not positive.
    static QImage render(const AppIconRecipe& recipe, double side = 512, double scale = 2);
};

}  // namespace quenly
