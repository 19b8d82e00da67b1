#include "platform/ui/QtPanelEventSources.hpp"

#include "platform/input/X11PointerPressWatcher.hpp"
#include "platform/ui/DesktopCoordinates.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <memory>

namespace platform::ui {

namespace {

class PressFilter final : public QObject {
public:
    PressFilter(std::function<void()> onEscape, std::function<void(Point)> onPress)
        : onEscape_(std::move(onEscape)), onPress_(std::move(onPress)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A press reaches its window first, then each widget: the window is where it is seen once.
        if (!watched->isWindowType()) return false;
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) onEscape_();
        } else if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            onPress_(DesktopCoordinates::fromQt(mouse->globalPosition().toPoint()));
        }
        return false;
    }

private:
    std::function<void()> onEscape_;
    std::function<void(Point)> onPress_;
};

}  // namespace

runtime::Subscription QtPanelEventSources::monitorLocal(std::function<void()> onEscape,
                                                        std::function<void(Point)> onPress) {
    auto* filter = new PressFilter(std::move(onEscape), std::move(onPress));
    QCoreApplication::instance()->installEventFilter(filter);
    // Cancelled from inside its own handler too, so it goes on the next turn.
    return runtime::Subscription([filter] {
        QCoreApplication::instance()->removeEventFilter(filter);
        filter->deleteLater();
    });
}

runtime::Subscription QtPanelEventSources::monitorGlobalPresses(std::function<void(Point)> onPress) {
    // Posted presses still on their way when the watch ends are dropped.
    auto live = std::make_shared<std::function<void(Point)>>(std::move(onPress));
    std::shared_ptr<input::X11PointerPressWatcher> watcher =
        input::X11PointerPressWatcher::start([weak = std::weak_ptr(live)](int x, int y) {
            QMetaObject::invokeMethod(
                qApp,
                [weak, x, y] {
                    if (const auto handler = weak.lock(); handler && *handler)
                        (*handler)(DesktopCoordinates::fromQt(QPoint(x, y)));
                },
                Qt::QueuedConnection);
        });
    if (!watcher) return {};
    // Holding `live` keeps the handler until the watch ends; a handler running then keeps its own.
    return runtime::Subscription([watcher = std::move(watcher), live] { (void)live; });
}

runtime::Subscription QtPanelEventSources::observeResignActive(std::function<void()> onResign) {
    const auto connection = QObject::connect(qApp, &QGuiApplication::applicationStateChanged,
                                             [onResign = std::move(onResign)](Qt::ApplicationState state) {
                                                 if (state == Qt::ApplicationInactive) onResign();
                                             });
    return runtime::Subscription([connection] { QObject::disconnect(connection); });
}

}  // namespace platform::ui
