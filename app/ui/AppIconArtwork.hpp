#pragma once

#include "app/AppIconRecipe.hpp"

#include <QColor>
#include <QImage>

#include <array>

namespace quenly {

// The application icon drawn from its recipe: a rounded plate in three shades with a soft
// glow and two light rims, and a mark of a ring around five bars in its own gradient.
class AppIconArtwork {
public:
    // In units of the 1024-unit design square.
    static constexpr std::array<double, 5> barHeights{116, 204, 280, 204, 116};

    static QColor color(const AppIconInk& ink);
    // `side` in points at `scale` pixels per point; a null image when either is not positive.
    static QImage render(const AppIconRecipe& recipe, double side = 512, double scale = 2);
};

}  // namespace quenly
