#include "app/ui/SettingsButtons.hpp"

#include "app/ui/ThemeInk.hpp"

#include <QPushButton>

namespace quenly {

QPushButton* borderedButton(const QString& title, TextStyle style) {
    auto* button = new QPushButton(title);
    button->setFont(textFont(style));
    return button;
}

QPushButton* prominentButton(const QString& title, TextStyle style) {
    QPushButton* button = borderedButton(title, style);
    followThemeInk(*button, QPalette::Button, [](const MainWindowTheme& theme) { return theme.baseColor(); });
    followThemeInk(*button, QPalette::ButtonText, [](const MainWindowTheme&) { return QColor(Qt::white); });
    return button;
}

}  // namespace quenly
