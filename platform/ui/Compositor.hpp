#pragma once

namespace platform::ui {

// Whether a compositing manager runs on the display (it owns _NET_WM_CM_S<screen>), so that
// translucent windows show what lies behind them; false off X11.
class Compositor {
public:
    static bool isActive();
};

}  // namespace platform::ui
