/*
 * Implements an overlay panel as a frameless, focusless, always-on-top tool widget that holds one
 * content widget sized to fill it. Frames pass through DesktopCoordinates, so the panel's y-up
 * rects become Qt geometry. On X11 the window follows the shared Compositor. While none runs, the
 * bounding shape is cut to the opaque shape, and ignoring the mouse empties the input shape so
 * clicks pass through. Both shapes need the native window, so writes made before it exists do
 * nothing and showEvent writes them again.
 */
#include "platform/ui/OverlayWindow.hpp"

#include "platform/ui/Compositor.hpp"
#include "platform/ui/DesktopCoordinates.hpp"

#include <QGuiApplication>
#include <QRegion>
#include <QtGui/qguiapplication_platform.h>

#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace platform::ui {

namespace {

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

OverlayWindow::OverlayWindow() {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    if (x11Display()) {
        // Off X11 no subscription is made, so compositorChanged never runs and the bounding shape
        // is never cut.
        compositor_ = Compositor::shared().active().subscribe([this](bool active) { compositorChanged(active); },
                                                              {.sendCurrentValue = true, .removeDuplicates = true});
    }
}

void OverlayWindow::compositorChanged(bool active) {
    drawsOpaque_ = !active;
    writeBoundingShape();
    update();
    if (drawsOpaqueChanged_) drawsOpaqueChanged_(drawsOpaque_);
}

void OverlayWindow::setDrawsOpaqueChanged(std::function<void(bool)> onChange) {
    drawsOpaqueChanged_ = std::move(onChange);
}

void OverlayWindow::orderFront() {
    show();
    raise();
}

void OverlayWindow::orderOut() { hide(); }

Rect OverlayWindow::frame() const { return DesktopCoordinates::fromQt(geometry()); }

void OverlayWindow::setFrame(const Rect& frame) { setGeometry(DesktopCoordinates::toQt(frame)); }

// Both keep the other half of the current frame, and each goes through toQt, so the values land
// rounded to whole pixels.
void OverlayWindow::setContentSize(Size size) { setFrame({frame().origin, size}); }

void OverlayWindow::setFrameOrigin(Point origin) { setFrame({origin, frame().size}); }

void OverlayWindow::setIgnoresMouseEvents(bool ignores) {
    // Skipping an unchanged value saves the XSync round trip that each write costs.
    if (ignores == ignoresMouse_) return;
    ignoresMouse_ = ignores;
    writeInputShape();
}

void OverlayWindow::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->setGeometry(rect());
    // Content set before installation stays hidden until setContentInstalled(true).
    content_->setVisible(contentInstalled_);
}

void OverlayWindow::setContentInstalled(bool installed) {
    contentInstalled_ = installed;
    if (content_) content_->setVisible(installed);
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content_) content_->setGeometry(rect());
}

void OverlayWindow::setOpaqueShape(std::optional<QPainterPath> shape) {
    opaqueShape_ = std::move(shape);
    writeBoundingShape();
}

void OverlayWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    writeBoundingShape();
    // A new native window's input shape is whole.
    if (!inputShapeWritten_ && ignoresMouse_) writeInputShape();
}

void OverlayWindow::writeInputShape() {
    Display* display = x11Display();
    if (!display || !testAttribute(Qt::WA_WState_Created)) return;
    const auto window = static_cast<::Window>(winId());
    if (ignoresMouse_) {
        // An empty input region lets every click reach whatever lies below, while None restores
        // the default input shape of the whole window.
        const XserverRegion empty = XFixesCreateRegion(display, nullptr, 0);
        XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, empty);
        XFixesDestroyRegion(display, empty);
    } else {
        XFixesSetWindowShapeRegion(display, window, ShapeInput, 0, 0, None);
    }
    // A round trip, so that the shape holds before anything else reaches the server.
    XSync(display, False);
    inputShapeWritten_ = true;
}

QRegion OverlayWindow::regionOf(const QPainterPath& shape) {
    // Subpaths alternate between fill and hole, as a ring's do.
    QRegion region;
    // XOR keeps the outer polygon of a ring minus its inner one, where a union would fill the
    // hole.
    for (const QPolygonF& polygon : shape.toFillPolygons()) region ^= QRegion(polygon.toPolygon());
    return region;
}

void OverlayWindow::writeBoundingShape() {
    Display* display = x11Display();
    if (!display || !testAttribute(Qt::WA_WState_Created)) return;
    const auto window = static_cast<::Window>(winId());
    // With no opaque shape, or with a compositor running, the window keeps its full rectangular
    // bounds.
    if (!opaqueShape_ || !drawsOpaque_) {
        XFixesSetWindowShapeRegion(display, window, ShapeBounding, 0, 0, None);
        return;
    }
    // Written through XFixes rather than a widget mask, which cannot be empty.
    const QRegion region = regionOf(*opaqueShape_);
    std::vector<XRectangle> rectangles;
    rectangles.reserve(std::size_t(region.rectCount()));
    for (const QRect& r : region)
        rectangles.push_back({short(r.x()), short(r.y()), (unsigned short)(r.width()), (unsigned short)(r.height())});
    const XserverRegion shape = XFixesCreateRegion(display, rectangles.data(), int(rectangles.size()));
    XFixesSetWindowShapeRegion(display, window, ShapeBounding, 0, 0, shape);
    XFixesDestroyRegion(display, shape);
    // Flushed without waiting, unlike the input shape, which is synced.
    XFlush(display);
}

}  // namespace platform::ui
