/*
 * Sizes and shapes the pill's overlay window: it starts at the fixed panel size with an empty
 * content view cut to the glass, and keeps its width at the current glass width plus the inset on
 * both sides. setView routes the view's width and shape reports into the panel and the panel's
 * opaque-mode changes into the view.
 */
#include "app/ui/PillPanel.hpp"

#include "app/PillPlacementGeometry.hpp"
#include "app/RecordingOverlayController.hpp"
#include "app/ui/RecordingOverlayView.hpp"
#include "platform/ui/ContinuousCorners.hpp"

namespace quenly {

PillPanel::PillPanel() : glassWidth_(RecordingOverlayController::glassSize.width) {
    setObjectName(QStringLiteral("pillPanel"));
    const auto size = PillPlacementGeometry::panelSize;
    resize(int(size.width), int(size.height));
    setContent(new QWidget);
    setOpaqueShape(glassShape());
}

void PillPanel::setGlassWidth(double width) {
    glassWidth_ = width;
    // Reapplying the current frame recentres at the new width: a 300-wide glass makes a panel 316
    // wide around the same centre.
    setFrame(frame());
}

void PillPanel::setFrame(const platform::ui::Rect& frame) {
    // A 202-wide glass gives 202 + 2 × 8 = 218, with its left edge at the given frame's centre
    // minus 109; the given width is ignored, its height kept.
    const double width = glassWidth_ + 2 * RecordingOverlayController::glassInset;
    OverlayWindow::setFrame({{frame.midX() - width / 2, frame.origin.y}, {width, frame.size.height}});
}

void PillPanel::setView(RecordingOverlayView* view) {
    view->setGlassWidthChanged([this](double width) { setGlassWidth(width); });
    view->setDrawnShapeChanged([this](const QPainterPath& shape) { setOpaqueShape(shape); });
    // The current mode is pushed before listening for changes, so the view starts in the panel's
    // mode.
    view->setDrawsOpaque(drawsOpaque());
    setDrawsOpaqueChanged([view](bool opaque) { view->setDrawsOpaque(opaque); });
    setContent(view);
}

QPainterPath PillPanel::glassShape() {
    constexpr double inset = RecordingOverlayController::glassInset;
    constexpr auto glass = RecordingOverlayController::glassSize;
    return platform::ui::ContinuousCorners::roundedRect(QRectF(inset, inset, glass.width, glass.height), 14);
}

}  // namespace quenly
