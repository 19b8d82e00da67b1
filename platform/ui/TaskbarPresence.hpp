#pragma once

class QWidget;

namespace platform::ui {

// Whether a top-level window shows in the desktop's taskbar and pager (the other system's
// dock presence): the EWMH skip-taskbar and skip-pager states. On X11 only; elsewhere it
// does nothing.
class TaskbarPresence {
public:
    static void set(QWidget& window, bool shows);
};

}  // namespace platform::ui
