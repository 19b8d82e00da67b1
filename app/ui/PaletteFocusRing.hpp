#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QRectF>

class QPainter;
class QWidget;

namespace quenly {

// The keyboard-focus ring: a 2-point ring in the accent foreground, standing 2 points outside
// the view's bounds with a corner radius 2 larger than the view's (a negative radius counts
// as 0); the painter's device must leave that room around the view.
// Whether `widget` wears the ring: it holds the focus, and the focus last moved in its window
// by keyboard (Tab, or a widget's own arrow keys), not by a click or the window's activation.
bool showsFocusRing(const QWidget& widget);

void paintPaletteFocusRing(QPainter& painter, const QRectF& view, const MainWindowTheme& theme, double radius,
                           double opacity);

}  // namespace quenly
