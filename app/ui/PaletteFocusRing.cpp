#include "app/ui/PaletteFocusRing.hpp"

#include "app/ui/MainSurface.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace quenly {

namespace {

// Qt marks a window when Tab moves its focus but never unmarks it: a click does, here, so
// that the ring goes with the next click and comes back with the next Tab.
class ClickEndsKeyboardFocus final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (window->testAttribute(Qt::WA_KeyboardFocusChange)) {
                window->setAttribute(Qt::WA_KeyboardFocusChange, false);
                if (QWidget* focus = QApplication::focusWidget()) focus->update();
            }
        }
        return false;
    }
};

void watchClicks() {
    static QPointer<ClickEndsKeyboardFocus> watcher;
    if (watcher || !qApp) return;
    watcher = new ClickEndsKeyboardFocus(qApp);
    qApp->installEventFilter(watcher);
}

}  // namespace

bool showsFocusRing(const QWidget& widget) {
    watchClicks();
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintPaletteFocusRing(QPainter& painter, const QRectF& view, const MainWindowTheme& theme, double radius,
                           double opacity) {
    if (opacity <= 0) return;
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(opacity, 1.0));
    paintInnerBorder(painter, view.adjusted(-2, -2, 2, 2), std::max(radius, 0.0) + 2, theme.accentForeground(), 2);
    painter.restore();
}

}  // namespace quenly
