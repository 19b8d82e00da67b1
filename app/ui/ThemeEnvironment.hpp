#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QEvent>

class QWidget;

namespace quenly {

// How the theme travels down a window's widgets: the window sets it on its root, and every
// widget reads the nearest one above it. A change repaints the tree; nothing is rebuilt.
class ThemeEnvironment {
public:
    // The nearest ancestor's theme (the widget's own included); ember on dark outside any.
    static MainWindowTheme of(const QWidget* widget);
    // Sends every widget of the tree a themeChanged event, then repaints it; an equal theme
    // changes nothing.
    static void set(QWidget* root, const MainWindowTheme& theme);
    // Widgets that keep colours in their palette renew them on this event.
    static QEvent::Type themeChanged();
};

}  // namespace quenly
