#pragma once

#include "app/ui/MainWindowTheme.hpp"

#include <QPalette>

#include <functional>

class QWidget;

namespace quenly {

// Keeps one palette role of a widget in a colour of the window's theme, renewed when the
// widget is polished or shown and whenever the theme changes.
void followThemeInk(QWidget& widget, QPalette::ColorRole role, std::function<QColor(const MainWindowTheme&)> ink);

}  // namespace quenly
