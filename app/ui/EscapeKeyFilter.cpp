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
    // A press reaches its window once, then each widget up from the focused one in turn:
    // the window is where it is seen once, and where swallowing keeps it from every widget.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->isAutoRepeat()) return false;
    bool consumed = false;
    const auto handlers = handlers_;
    for (const auto& [id, handler] : handlers) consumed = handler() || consumed;
    return consumed;
}

}  // namespace quenly
