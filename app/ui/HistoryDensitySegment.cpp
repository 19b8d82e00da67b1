/*
 * Draws one density choice as horizontal bars and maps left and right arrows to a move callback.
 * Its tooltip and accessible texts come from the static label and description helpers.
 */
#include "app/ui/HistoryDensitySegment.hpp"

#include "app/ui/ThemeEnvironment.hpp"

#include <QKeyEvent>
#include <QPainter>

namespace quenly {

HistoryDensitySegment::HistoryDensitySegment(HistoryDisplayDensity density, std::function<void(int)> move,
                                             QWidget* parent)
    : PressableButton(6, QSize(26, 22), parent), density_(density), move_(std::move(move)) {
    // For example, the compact tooltip reads "Compact: Tighter rows with a two-line preview, so
    // more transcriptions fit."
    setToolTip(iconHelp(density));
    setAccessibleName(label(density));
    setAccessibleDescription(description(density));
    // This gives names such as "density.Compact" or "density.Comfortable".
    setObjectName(QStringLiteral("density.") + label(density));
}

QString HistoryDensitySegment::label(HistoryDisplayDensity density) {
    return density == HistoryDisplayDensity::compact ? QStringLiteral("Compact") : QStringLiteral("Comfortable");
}

QString HistoryDensitySegment::description(HistoryDisplayDensity density) {
    return density == HistoryDisplayDensity::compact
               ? QStringLiteral("Tighter rows with a two-line preview, so more transcriptions fit.")
               : QStringLiteral("Roomy rows with a longer transcript preview.");
}

QString HistoryDensitySegment::iconHelp(HistoryDisplayDensity density) {
    return label(density) + QStringLiteral(": ") + description(density);
}

void HistoryDensitySegment::paintLabel(QPainter& painter, const QRectF& shape) {
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    const bool compact = density_ == HistoryDisplayDensity::compact;
    const int bars = compact ? 5 : 3;
    const double height = compact ? 1.2 : 2, spacing = compact ? 1.4 : 3;
    // The stack is about 12 points tall either way: compact is 5×1.2 + 4×1.4 = 11.6, and
    // comfortable is 3×2 + 2×3 = 12. Starting half of that above the centre keeps it vertically
    // centred.
    const double total = bars * height + (bars - 1) * spacing;
    double top = shape.center().y() - total / 2;
    painter.setPen(Qt::NoPen);
    // A selected segment uses the theme's base colour and an unselected one the secondary label
    // colour.
    painter.setBrush(isSelected() ? theme.baseColor() : theme.secondaryLabelColor());
    for (int bar = 0; bar < bars; ++bar, top += height + spacing) {
        // Each bar is 15 wide and centred; a corner radius of half its height rounds its ends
        // fully.
        painter.drawRoundedRect(QRectF(shape.center().x() - 7.5, top, 15, height), height / 2, height / 2);
    }
}

void HistoryDensitySegment::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Left and right ask for a step of -1 or +1. Up and down are swallowed so the base button
        // does not handle them. Other keys go to the base button.
        case Qt::Key_Left: return move_(-1);
        case Qt::Key_Right: return move_(1);
        case Qt::Key_Up:
        case Qt::Key_Down: return;
        default: PressableButton::keyPressEvent(event);
    }
}

}  // namespace quenly
