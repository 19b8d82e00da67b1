#pragma once

#include <QApplication>
#include <QWidget>

namespace quenly {

// Hides a widget at once and deletes it once the signal that may have led here (a click on
// one of its own buttons) has returned. It stays its parent's until then, so it never
// outlives the view it belonged to. Keyboard focus inside it goes to its parent: hiding a
// focused widget would pass the focus on to the next one, and a scroll area scrolls to show
// that one, moving the page under the pointer.
inline void retireWidget(QWidget* widget) {
    QWidget* focus = QApplication::focusWidget();
    if (QWidget* parent = widget->parentWidget(); parent && (focus == widget || widget->isAncestorOf(focus))) {
        parent->setFocus(Qt::OtherFocusReason);
    }
    widget->hide();
    widget->deleteLater();
}

}  // namespace quenly
