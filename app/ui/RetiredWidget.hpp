#pragma once

#include <QWidget>

namespace quenly {

// Takes a widget out of its window at once and deletes it once the signal that may have
// led here (a click on one of its own buttons) has returned.
inline void retireWidget(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace quenly
