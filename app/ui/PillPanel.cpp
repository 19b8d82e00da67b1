#include "app/ui/PillPanel.hpp"

#include "app/PillPlacementGeometry.hpp"
#include "app/RecordingOverlayController.hpp"
#include "platform/ui/ContinuousCorners.hpp"

namespace quenly {

PillPanel::PillPanel() {
    setObjectName(QStringLiteral("pillPanel"));
    const auto size = PillPlacementGeometry::panelSize;
    resize(int(size.width), int(size.height));
    setContent(new QWidget);
    setOpaqueShape(glassShape());
}

QPainterPath PillPanel::glassShape() {
    constexpr double inset = RecordingOverlayController::glassInset;
    constexpr auto glass = RecordingOverlayController::glassSize;
    return platform::ui::ContinuousCorners::roundedRect(QRectF(inset, inset, glass.width, glass.height), 14);
}

}  // namespace quenly
