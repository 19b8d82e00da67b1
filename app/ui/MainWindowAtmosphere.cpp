/*
 * Paints the window backdrop in layers driven by translucency. First comes a base that either
 * clears or fills opaquely. Then the window colour is painted at an opacity that falls as
 * translucency rises. Last come two palette gradients whose opacity rises with it.
 */
#include "app/ui/MainWindowAtmosphere.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

double MainWindowAtmosphere::clampedTranslucency() const {
    // NaN is tested first because std::clamp compares with < and would hand NaN straight back.
    return std::isnan(translucency) ? 0 : std::clamp(translucency, 0.0, 1.0);
}

// At the default of 0.45 this gives 1 - 0.288 = 0.712, and washOpacity gives 0.65 + 0.1575 =
// 0.8075.
double MainWindowAtmosphere::windowOpacity() const { return 1 - 0.64 * clampedTranslucency(); }

double MainWindowAtmosphere::washOpacity() const { return 0.65 + 0.35 * clampedTranslucency(); }

void MainWindowAtmosphere::paint(QPainter& painter, const QRectF& rect, bool behindIsTransparent) const {
    const QColor window = theme.color(SystemColor::windowBackground);
    painter.save();
    // Source mode replaces pixels instead of blending them, so the transparent fill clears
    // whatever was drawn earlier.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect, behindIsTransparent ? QColor(Qt::transparent) : window);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(windowOpacity());
    painter.fillRect(rect, window);
    painter.setOpacity(washOpacity());
    QColor clear = theme.atmosphereTop();
    clear.setAlpha(0);
    // The top wash runs from the top edge down to the vertical centre and fades to the same colour
    // at alpha 0, so the hue does not shift as it fades.
    QLinearGradient top(rect.topLeft(), QPointF(rect.left(), rect.center().y()));
    top.setColorAt(0, theme.atmosphereTop());
    top.setColorAt(1, clear);
    painter.fillRect(rect, top);
    QColor clearBottom = theme.atmosphereBottom();
    clearBottom.setAlpha(0);
    // The bottom wash runs diagonally from the centre to the bottom-right corner, growing from
    // clear to full.
    QLinearGradient bottom(rect.center(), rect.bottomRight());
    bottom.setColorAt(0, clearBottom);
    bottom.setColorAt(1, theme.atmosphereBottom());
    painter.fillRect(rect, bottom);
    painter.restore();
}

}  // namespace quenly
