#pragma once

#include <QObject>

#include <functional>

namespace quenly {

// Runs `refresh` once on the event loop after any number of requests. Stores tell their
// observers before they hold a new value, so a view reads them once this runs.
class QueuedRefresh {
public:
    QueuedRefresh(QObject* context, std::function<void()> refresh)
        : context_(context), refresh_(std::move(refresh)) {}

    void request() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(
            context_,
            [this] {
                pending_ = false;
                refresh_();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* context_;
    std::function<void()> refresh_;
    bool pending_ = false;
};

}  // namespace quenly
