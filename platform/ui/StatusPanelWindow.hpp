#pragma once

#include "platform/ui/ScreenGeometry.hpp"

#include <QWidget>

namespace platform::ui {

// The floating window of the tray's panel: a frameless, translucent tool window above other
// windows, on every desktop and out of taskbar and pager; it grabs nothing, so its owner closes
// it. Without a compositor the card is drawn opaque and the window is cut to its rounded shape. Main thread.
class StatusPanelWindow : public QWidget {
public:
    // `content` fills the window; `cornerRadius` is its card's.
    StatusPanelWindow(QWidget* content, double cornerRadius);

    // In y-up desktop points.
    void setFrame(const Rect& frame);
    Rect frame() const;
    // Shown, raised and made the active window.
    void orderFrontAndActivate();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    double cornerRadius_;
};

}  // namespace platform::ui
