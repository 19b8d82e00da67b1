#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QRectF>

class QPainter;

namespace quenly {

// The hover, press and selection look of the application's plain buttons and hoverable rows:
// a rounded state fill under the label and a selection border over it; neither takes clicks.
struct MainPressableButtonStyle {
    MainWindowTheme theme;
    bool isHovering = false;
    bool isSelected = false;
    double radius = 8;

    // Pressed, then selected, then hover fill.
    QColor fillColor(bool isPressed) const;
    bool showsFill(bool isPressed) const { return isPressed || isHovering || isSelected; }

    // `fillOpacity` lets the caller animate the fill in and out.
    void paintBackground(QPainter& painter, const QRectF& shape, bool isPressed, double fillOpacity) const;
    // Only while selected; `opacity` lets the caller animate it.
    void paintBorder(QPainter& painter, const QRectF& shape, double opacity = 1) const;
};

}  // namespace quenly
