/*
 * Draws one settings tab as a symbol, a title and, while flagged, an orange dot. setState is the
 * single entry for selection and attention: it sets the focus policy, the accessible value and the
 * shape size from labelSize. labelSize's arithmetic must match the positions paintLabel draws at.
 * Left and right keys go to move as -1 and +1; up and down are consumed.
 */
#include "app/ui/SettingsTabButton.hpp"

#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/ui/SymbolImage.hpp"

#include <QKeyEvent>
#include <QPainter>

namespace quenly {

namespace {

constexpr int symbolSize = 11;

}  // namespace

SettingsTabButton::SettingsTabButton(SettingsTab tab, std::function<void(int)> move, QWidget* parent)
    : PressableButton(8, QSize(), parent), tab_(tab), move_(std::move(move)) {
    setObjectName(QStringLiteral("tab.") + qtText(title(tab)));
    setAccessibleName(qtText(title(tab)));
    // Starts unselected: no focus stop, no dot, and an initial shape size.
    setState(false, false);
}

void SettingsTabButton::setState(bool isSelected, bool needsAttention) {
    needsAttention_ = needsAttention;
    setSelected(isSelected);
    setFocusPolicy(isSelected ? Qt::TabFocus : Qt::NoFocus);
    // A tab that loses selection while focused gives the focus up, so a button with no focus
    // policy never keeps it.
    if (!isSelected && hasFocus()) clearFocus();
    setProperty("accessibleValue", needsAttention ? QStringLiteral("Needs attention") : QString());
    setShapeSize(labelSize());
    update();
}

QFont SettingsTabButton::titleFont() const {
    // The weight changes with selection, and so does the title's width, which is why setState
    // recomputes the shape size.
    return textFont(TextStyle::callout, isSelected() ? QFont::DemiBold : QFont::Medium);
}

QSize SettingsTabButton::labelSize() const {
    // E.g. a 60-point title without a dot gives 2×12 + 11 + 6 + 60 = 101; the dot adds 6 + 6 more,
    // giving 113.
    int width = 2 * padding + symbolSize + spacing + QFontMetrics(titleFont()).horizontalAdvance(qtText(title(tab_)));
    if (needsAttention_) width += spacing + dotSize;
    return QSize(width, height);
}

void SettingsTabButton::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const QColor ink = isSelected() ? theme.accentForeground() : theme.secondaryLabelColor();
    double x = shape.left() + padding;
    const double middle = shape.center().y();
    painter.drawImage(QRectF(x, middle - symbolSize / 2.0, symbolSize, symbolSize),
                      platform::ui::SymbolImage::render(symbolName(tab_), ink, symbolSize));
    x += symbolSize + spacing;
    const QString text = qtText(title(tab_));
    const QFontMetricsF metrics(titleFont());
    painter.setFont(titleFont());
    painter.setPen(ink);
    painter.drawText(QRectF(x, shape.top(), metrics.horizontalAdvance(text) + 1, shape.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
    if (!needsAttention_) return;
    // Steps the same spacing that labelSize adds before the dot, so the dot lands inside the
    // measured shape.
    x += metrics.horizontalAdvance(text) + spacing;
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(SystemColor::orange));
    painter.drawEllipse(QRectF(x, middle - dotSize / 2.0, dotSize, dotSize));
}

void SettingsTabButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left: return move_(-1);
        case Qt::Key_Right: return move_(1);
        case Qt::Key_Up:
        case Qt::Key_Down: return;
        default: PressableButton::keyPressEvent(event);
    }
}

}  // namespace quenly
