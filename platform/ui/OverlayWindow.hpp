#pragma once

#include "platform/runtime/Subscription.hpp"
#include "platform/ui/OverlayPanel.hpp"

#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

namespace platform::ui {

// A floating, frameless, translucent window above other windows that the window manager never
// sees (override-redirect): it is not moved, decorated, listed or focused, and it shows on
// every workspace. Main thread.
class OverlayWindow : public QWidget, public OverlayPanel {
public:
    OverlayWindow();

    bool isOrderedFront() const override { return isVisible(); }
    void orderFront() override;
    void orderOut() override;

    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    void setFrameOrigin(Point origin) override;
    void setContentSize(Size size) override;

    // Clicks pass through to the windows below: an empty X input shape, written only when the
    // flag changes; the window stays mapped. An overlay starts out ignoring the mouse.
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores) override;

    // The child that fills the window; owned by it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    void setContentInstalled(bool installed) override;

    // Without a compositor translucent pixels show black, so the window is cut to what its
    // content draws opaque (an empty shape shows nothing); with one the shape is left whole.
    void setOpaqueShape(std::optional<QPainterPath> shape);
    // Whether the content must draw its opaque form: on X11 without a compositor. The window
    // follows a compositor that starts or stops, and tells `onChange` after it has.
    bool drawsOpaque() const { return drawsOpaque_; }
    // The pixels a shape covers, as the window is cut to them.
    static QRegion regionOf(const QPainterPath& shape);
    void setDrawsOpaqueChanged(std::function<void(bool)> onChange);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void writeInputShape();
    void writeBoundingShape();
    void compositorChanged(bool active);

    bool ignoresMouse_ = true;
    bool inputShapeWritten_ = false;
    std::optional<QPainterPath> opaqueShape_;
    QWidget* content_ = nullptr;
    bool contentInstalled_ = true;
    bool drawsOpaque_ = false;
    std::function<void(bool)> drawsOpaqueChanged_;
    runtime::Subscription compositor_;
};

}  // namespace platform::ui
