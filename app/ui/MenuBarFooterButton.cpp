/*
 * A flat push button that, in its plain state, draws its title from a kept QStaticText. In every
 * other state it leaves drawing to the style. title() prepares the layout again only when the text
 * or the font differs from the last one laid out. paintEvent reads the style option to choose
 * between the two ways of drawing.
 */
#include "app/ui/MenuBarFooterButton.hpp"

#include <QPainter>
#include <QStyleOptionButton>

namespace quenly {

MenuBarFooterButton::MenuBarFooterButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    setFlat(true);
}

const QStaticText& MenuBarFooterButton::title() {
    if (text() != laidOutText_ || font() != laidOutFont_) {
        laidOutText_ = text();
        laidOutFont_ = font();
        title_.setTextFormat(Qt::PlainText);
        title_.setText(laidOutText_);
        // Prepared in the button's font with no transform, so size() is measured as it will be
        // drawn.
        title_.prepare(QTransform(), laidOutFont_);
    }
    return title_;
}

void MenuBarFooterButton::paintEvent(QPaintEvent* event) {
    QStyleOptionButton option;
    initStyleOption(&option);
    // Only an exact Flat feature set qualifies, so a default or menu button goes to the style. A
    // '&' is excluded because plain text would draw the mnemonic marker as a literal character.
    const bool titleAlone = isEnabled() && option.features == QStyleOptionButton::Flat && option.icon.isNull() &&
                            !(option.state & (QStyle::State_Sunken | QStyle::State_On | QStyle::State_HasFocus)) &&
                            !option.text.contains(QLatin1Char('&'));
    if (!titleAlone) return QPushButton::paintEvent(event);
    // Centred in the contents, as the style places a title; one too long for them is the style's to cut.
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QStaticText& shown = title();
    const QSizeF size = shown.size();
    // A title larger than the contents area in either direction goes to the style, which can cut
    // it.
    if (size.width() > area.width() || size.height() > area.height()) return QPushButton::paintEvent(event);
    QPainter painter(this);
    // The pen takes the palette's ButtonText brush and keeps the painter's default width.
    painter.setPen(QPen(option.palette.brush(QPalette::ButtonText), painter.pen().widthF()));
    painter.drawStaticText(QPointF(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2),
                           shown);
}

}  // namespace quenly
