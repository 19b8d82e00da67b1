/*
 * Supplies application palettes: fixed light and dark palettes built from six colours, and the
 * platform's own palette captured once for the system scheme and for desktopPalette. apply must
 * capture that platform palette before setting a new one, since later reads of
 * QApplication::palette see the application's choice.
 */
#include "platform/ui/Appearance.hpp"

#include <QApplication>
#include <QColor>

#include <optional>

namespace platform::ui {

namespace {

QPalette built(const QColor& window, const QColor& base, const QColor& text, const QColor& button,
               const QColor& highlight, const QColor& disabledText) {
    // Text roles share one colour, tooltips reuse the base, placeholder and disabled text use the
    // disabled colour, and highlighted text is always white.
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, highlight);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// The platform's palette, kept from before the application first changed it.
const QPalette& platformPalette() {
    // The function-local static reads the palette on the first call only; later palette changes
    // never reach it.
    static const QPalette palette = QApplication::palette();
    return palette;
}

}  // namespace

QPalette Appearance::palette(Scheme scheme) {
    switch (scheme) {
        case Scheme::light:
            return built(QColor(0xec, 0xec, 0xec), Qt::white, QColor(0x1d, 0x1d, 0x1f), QColor(0xf5, 0xf5, 0xf5),
                         QColor(0x0a, 0x64, 0xd6), QColor(0x8e, 0x8e, 0x93));
        case Scheme::dark:
            return built(QColor(0x2a, 0x2a, 0x2c), QColor(0x1e, 0x1e, 0x20), QColor(0xf2, 0xf2, 0xf7),
                         QColor(0x3a, 0x3a, 0x3c), QColor(0x0a, 0x84, 0xff), QColor(0x8e, 0x8e, 0x93));
        case Scheme::system:
            return platformPalette();
    }
    return platformPalette();
}

void Appearance::apply(Scheme scheme) {
    // Called for its side effect: the platform palette is captured before setPalette replaces it.
    platformPalette();
    QApplication::setPalette(palette(scheme));
}

// QColor lightness runs from 0 to 255, so a window lightness of 100 counts as dark and 200 as
// light.
bool Appearance::isDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

QPalette Appearance::desktopPalette() { return platformPalette(); }

}  // namespace platform::ui
