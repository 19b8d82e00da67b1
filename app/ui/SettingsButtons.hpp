#pragma once

#include "app/ui/MainWindowTheme.hpp"

class QPushButton;
class QString;

namespace quenly {

// The windows' system buttons, drawn from the theme: bordered, and bordered prominent
// (filled in the theme's base colour with white text). Caption-sized ones are the small
// control size.
QPushButton* borderedButton(const QString& title, TextStyle style = TextStyle::callout);
QPushButton* prominentButton(const QString& title, TextStyle style = TextStyle::callout);

}  // namespace quenly
