#include "app/ui/EscapeKeyFilter.hpp"

#include <QCoreApplication>
#include <QKeyEvent>

namespace quenly {

std::uint64_t EscapeKeyFilter::add(std::function<bool()> handler) {
    if (handlers_.empty()) QCoreApplication::instance()->installEventFilter(this);
    handlers_.emplace(nextID_, std::move(handler));
    return nextID_++;
}

void EscapeKeyFilter::remove(std::uint64_t id) {
    handlers_.erase(id);
    if (handlers_.empty()) QCoreApplication::instance()->removeEventFilter(this);
}

bool EscapeKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    // Widgets only: the window that receives the press first hands it to its widget.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->isAutoRepeat()) return false;
    if (event == lastPress_ && key->timestamp() == lastTimestamp_) return lastConsumed_;
    bool consumed = false;
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) consumed = handler() || consumed;
    lastPress_ = event;
    lastTimestamp_ = key->timestamp();
    lastConsumed_ = consumed;
    return consumed;
}

}  // namespace quenly
