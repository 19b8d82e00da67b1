/*
 * Creates a ThemedPushButton of the bordered or prominent kind and sets the font for the given
 * text style; the two public factories differ only in the kind they pass.
 */
#include "app/ui/SettingsButtons.hpp"

#include "app/ui/ThemedPushButton.hpp"

namespace quenly {

namespace {

QPushButton* themedButton(const QString& title, TextStyle style, ThemedPushButton::Kind kind) {
    auto* button = new ThemedPushButton(title, kind);
    button->setFont(textFont(style));
    return button;
}

}  // namespace

QPushButton* borderedButton(const QString& title, TextStyle style) {
    return themedButton(title, style, ThemedPushButton::Kind::bordered);
}

QPushButton* prominentButton(const QString& title, TextStyle style) {
    return themedButton(title, style, ThemedPushButton::Kind::prominent);
}

}  // namespace quenly
