#pragma once

#include "app/ui/SystemColors.hpp"

#include <QColor>
#include <QEasingCurve>

class QObject;
class QVariantAnimation;

namespace quenly::AppTheme {

// The shared animations, each an ease-out of a fixed length.
struct Motion {
    int milliseconds = 0;

    static const Motion hover;     // 0.14 s: hover, press, focus and selection of rows and buttons
    static const Motion section;   // 0.22 s: the sidebar shown or hidden
    static const Motion value;     // 0.28 s: changing numbers on the dashboard
    static const Motion entrance;  // 0.30 s: the weekly chart's first appearance

    // The Bézier (0, 0, 0.58, 1).
    static QEasingCurve easeOut();

    // An animation of this motion, owned by `parent`, to be given its values and started.
    QVariantAnimation* animation(QObject* parent) const;
    // Gives `animation` this motion's curve and length: zero while the desktop asks for
    // reduced motion, read at each call.
    void configure(QVariantAnimation& animation) const;
};

// The pill recording overlay's colours: pure black or white at fixed opacities.
struct OverlaySurface {
    ColorScheme colorScheme = ColorScheme::dark;
    QColor scrim;
    QColor tint;
    QColor hairline;
    QColor slotScrim;
    QColor slotText;
    QColor controlFill;
    QColor controlHighlight;
    QColor primaryText;
    QColor secondaryText;

    static const OverlaySurface& dark();
    static const OverlaySurface& light();
};

}  // namespace quenly::AppTheme
