/*
 * Draws the "Add macro" row: a plus symbol and its label painted inside the pressable shape, with
 * help text that the macros model picks by whether adding is allowed. The shape is kept smaller
 * than the widget by focusMargin on every side.
 */
#include "app/ui/MacroAddRow.hpp"

#include "app/ui/MacrosSectionModel.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QPainter>

namespace quenly {

namespace {

constexpr int rowHeight = 44;
constexpr int plusSize = 11;

}  // namespace

MacroAddRow::MacroAddRow(bool isEnabled, QWidget* parent) : PressableButton(8, QSize(200, rowHeight), parent) {
    setObjectName(QStringLiteral("macroAddRow"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setEnabled(isEnabled);
    setAccessibleName(QStringLiteral("Add macro"));
    const QString help = qtText(MacrosSectionModel::addRowHelp(isEnabled));
    setToolTip(help);
    setAccessibleDescription(help);
}

// The hint adds the focus margin on both sides, so the full 200 by 44 shape fits inside it.
QSize MacroAddRow::sizeHint() const { return QSize(200 + 2 * focusMargin, rowHeight + 2 * focusMargin); }

void MacroAddRow::resizeEvent(QResizeEvent* event) {
    // Each resize shrinks the shape by two focus margins in each direction before the base class
    // handles the event.
    setShapeSize(size() - QSize(2 * focusMargin, 2 * focusMargin));
    PressableButton::resizeEvent(event);
}

void MacroAddRow::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    // A disabled row draws both symbol and text at half opacity.
    if (!isEnabled()) painter.setOpacity(0.5);
    double x = shape.left() + 16;
    painter.drawImage(QRectF(x, shape.center().y() - plusSize / 2.0, plusSize, plusSize),
                      platform::ui::SymbolImage::render("plus", theme.secondaryLabelColor(), plusSize));
    // Text starts after the 11-pixel plus and an 8-pixel gap, 35 pixels from the shape's left
    // edge.
    x += plusSize + 8;
    painter.setFont(textFont(TextStyle::callout, QFont::Medium));
    painter.setPen(theme.labelColor());
    painter.drawText(QRectF(x, shape.top(), shape.right() - x, shape.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Add macro"));
}

}  // namespace quenly
