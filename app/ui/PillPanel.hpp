#pragma once

#include "platform/ui/OverlayWindow.hpp"

namespace quenly {

class RecordingOverlayView;

// The pill's overlay window, 218 by 60, cut to the pill's glass where no compositor blends
// it, with an empty content view until the pill's view is set.
class PillPanel final : public platform::ui::OverlayWindow {
public:
    PillPanel();

    // The glass: 202 by 44, radius 14, 8 inside the panel on every side.
    static QPainterPath glassShape();
    // Widens or narrows the panel around its centre to hold a glass this wide.
    void setGlassWidth(double width);
    // Placed by its centre: a panel widened for a long message keeps the centre it is given.
    void setFrame(const platform::ui::Rect& frame) override;
    // Installs the pill's view, which widens the panel for long messages and, without a
    // compositor, draws its opaque form and cuts the panel to it.
    void setView(RecordingOverlayView* view);

private:
    double glassWidth_;
};

}  // namespace quenly
