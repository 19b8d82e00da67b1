#pragma once

#include <QWidget>

namespace quenly {

// Hides a widget at once and deletes it once the signal that may have led here (a click on
// one of its own buttons) has returned. It stays its parent's until then, so it never
// outlives the view it belonged to.
inline void retireWidget(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

}  // namespace quenly
