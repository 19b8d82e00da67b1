/*
 * Sizes the panel to its content, picks the screen under the anchor's centre (else the primary
 * one), and asks placement() for a rectangle inside that screen's available area before showing,
 * raising and activating it.
 */
#include "platform/ui/PopupPanel.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace platform::ui {

namespace {

constexpr int gap = 6;

}  // namespace

PopupPanel::PopupPanel(QWidget* content) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

QRect PopupPanel::placement(const QRect& anchor, const QSize& size, const QRect& screen) {
    if (anchor.isEmpty()) return QRect(QPoint(screen.right() - size.width() - gap, screen.top() + gap), size);
    // Centred under the anchor: a centre x of 1000 and a width of 300 give x 850.
    int x = anchor.center().x() - size.width() / 2;
    int y = anchor.bottom() + gap;
    if (y + size.height() > screen.bottom()) y = anchor.top() - gap - size.height();
    // max() keeps the upper bound at or above the lower one when the panel is wider than the area,
    // as std::clamp requires; the panel then sits at the left margin.
    x = std::clamp(x, screen.left() + gap, std::max(screen.left() + gap, screen.right() - size.width() - gap));
    y = std::clamp(y, screen.top() + gap, std::max(screen.top() + gap, screen.bottom() - size.height() - gap));
    return QRect(QPoint(x, y), size);
}

void PopupPanel::showBeside(const QRect& anchor) {
    adjustSize();
    QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    setGeometry(placement(anchor, sizeHint(), area));
    show();
    raise();
    activateWindow();
}

}  // namespace platform::ui
