#pragma once

#include "platform/runtime/Published.hpp"

namespace platform::ui {

// Whether a compositing manager runs on the display (it owns _NET_WM_CM_S<screen>), so that
// translucent windows show what lies behind them; false off X11. The owner's coming and going
// arrives as XFixes selection events, so watching costs nothing while nothing changes.
// Main thread.
class Compositor {
public:
    // The application's watch, made on first use and gone with the application.
    static Compositor& shared();
    static bool isActive() { return shared().active().value(); }

    runtime::Published<bool>& active() { return active_; }
    bool onX11() const { return onX11_; }
    // Translucent windows are drawn opaque: on X11 while no compositor runs.
    bool drawsOpaque() const { return onX11_ && !active_.value(); }

private:
    friend class CompositorWatch;
    bool onX11_ = false;
    runtime::Published<bool> active_{false};
};

}  // namespace platform::ui
