/*
 * Draws one sidebar row's section symbol and title, coloured by whether the row is selected. It
 * also turns the up and down arrow keys into a step of -1 or +1 through the callback its owner
 * passes in.
 */
#include "app/ui/SidebarNavigationRow.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QKeyEvent>
#include <QPainter>

namespace quenly {

SidebarNavigationRow::SidebarNavigationRow(MainWindowSection section, std::function<void(int)> move, QWidget* parent)
    : PressableButton(7, QSize(0, height), parent), section_(section), move_(std::move(move)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(qtText(sectionTitle(section)));
    setObjectName(QStringLiteral("sidebarRow.") + qtText(sectionTitle(section)));
}

void SidebarNavigationRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // Selected rows tint the symbol in the theme's base colour and the title in the label colour;
    // unselected rows use the secondary label colour for both.
    const QColor symbolInk = isSelected() ? theme.baseColor() : theme.secondaryLabelColor();
    const QColor titleInk = isSelected() ? theme.labelColor() : theme.secondaryLabelColor();
    constexpr double glyph = 13;
    const double left = shape.left() + 9;
    const QRectF symbolFrame(left, shape.top(), 17, shape.height());
    const QRectF symbol(symbolFrame.center().x() - glyph / 2, symbolFrame.center().y() - glyph / 2, glyph, glyph);
    painter.drawImage(symbol, platform::ui::SymbolImage::render(sectionSymbol(section_), symbolInk, 13));
    painter.setFont(textFont(TextStyle::callout, QFont::Medium));
    painter.setPen(titleInk);
    // For a 200-wide shape at x 0, the symbol frame spans 9 to 26 with the 13-point glyph centred
    // in it. The title starts at 35 with width 156, leaving 9 on the right.
    const QRectF title(symbolFrame.right() + 9, shape.top(), shape.right() - 9 - symbolFrame.right() - 9, shape.height());
    painter.drawText(title, Qt::AlignVCenter | Qt::AlignLeft, qtText(sectionTitle(section_)));
}

void SidebarNavigationRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        move_(event->key() == Qt::Key_Up ? -1 : 1);
        return;
    }
    // Left and right are swallowed so the base button's key handling never sees them; every other
    // key goes on to it.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) return;
    PressableButton::keyPressEvent(event);
}

}  // namespace quenly
