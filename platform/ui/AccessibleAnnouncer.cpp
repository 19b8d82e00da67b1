/*
 * Speaks text by renaming a parentless, never-shown widget and raising a Qt accessibility Alert on
 * it.
 */
#include "platform/ui/AccessibleAnnouncer.hpp"

#include <QAccessible>
#include <QWidget>

namespace platform::ui {

AccessibleAnnouncer::AccessibleAnnouncer() : alert_(std::make_unique<QWidget>()) {
    alert_->setObjectName(QStringLiteral("announcement"));
}

AccessibleAnnouncer::~AccessibleAnnouncer() = default;

void AccessibleAnnouncer::announce(const std::string& text) {
    alert_->setAccessibleName(QString::fromStdString(text));
    // The name is set first so the Alert carries the new text.
    QAccessibleEvent event(alert_.get(), QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

}  // namespace platform::ui
