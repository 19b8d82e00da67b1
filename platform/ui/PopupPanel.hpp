#pragma once

#include <QRect>
#include <QWidget>

namespace platform::ui {

// A frameless panel that drops beside an anchor (the tray icon) and closes when the user
// clicks elsewhere. Main thread.
class PopupPanel : public QWidget {
public:
    explicit PopupPanel(QWidget* content);

    // Below the anchor, or above it when the screen has no room there; at the top right of
    // the screen without an anchor. Kept on the anchor's screen.
    void showBeside(const QRect& anchor);
    // The place showBeside() chooses for a panel of `size`.
    static QRect placement(const QRect& anchor, const QSize& size, const QRect& screen);
};

}  // namespace platform::ui
