/*
 * Draws each spectrum bar by copying a cached capsule image instead of painting a rounded gradient
 * every time. draw splits the bar's device-space left and top into a whole pixel plus eighths,
 * draws the image at that whole pixel, and the image carries the fractional offset inside it.
 * stamp renders an image only when the height and offset triple has no entry yet. A change of Look
 * clears the cache first, because every cached image was drawn with the old one.
 */
#include "app/ui/SpectrumBarStamps.hpp"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

// A device coordinate as a whole pixel and the steps past it.
std::pair<int, int> inSteps(double device) {
    // For example, 10.3 gives round(82.4) = 82 steps, pixel floor(10.25) = 10 and remainder 2.
    // Using floor keeps the remainder within 0 to 7 for negatives too: -0.3 gives -2 steps, pixel
    // -1 and remainder 6.
    const double steps = std::round(device * SpectrumBarStamps::steps);
    const double pixel = std::floor(steps / SpectrumBarStamps::steps);
    return {static_cast<int>(pixel), static_cast<int>(steps - pixel * SpectrumBarStamps::steps)};
}

void drawCapsule(QPainter& painter, const QRectF& rect, const SpectrumBarStamps::Look& look) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    painter.setPen(Qt::NoPen);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, look.top);
    fill.setColorAt(1, look.bottom);
    painter.setBrush(fill);
    // Half the shorter side makes both ends fully round.
    const double radius = std::min(rect.width(), rect.height()) / 2;
    painter.drawRoundedRect(rect, radius, radius);
}

}  // namespace

void SpectrumBarStamps::draw(QPainter& painter, const SpectrumBarsGeometry::Bar& bar, const Look& look) {
    // A level past the top is rare and would make a stamp of any size: drawn as it is.
    if (bar.y < 0) {
        painter.save();
        drawCapsule(painter, QRectF(bar.x, bar.y, bar.width, bar.height), look);
        painter.restore();
        return;
    }
    if (!(look == look_)) {
        stamps_.clear();
        look_ = look;
    }
    const qreal ratio = look.pixelRatio;
    const auto [left, leftSteps] = inSteps(bar.x * ratio);
    const auto [top, topSteps] = inSteps(bar.y * ratio);
    // The height is kept as a whole count of steps rather than split. For example, 20 logical at
    // ratio 2 gives 320.
    const int height = static_cast<int>(std::llround(bar.height * ratio * steps));
    if (height <= 0 || look.barWidth <= 0) return;
    // Dividing by the ratio turns the whole device pixel back into the painter's logical
    // coordinates.
    painter.drawImage(QPointF(left / ratio, top / ratio), stamp({height, leftSteps, topSteps}));
}

const QImage& SpectrumBarStamps::stamp(Steps offsets) {
    // Because left and top lie within 0 to 7, height*64 + left*8 + top is distinct for each
    // triple. For example, 320, 2, 6 gives 20502.
    const int key = (offsets.height * steps + offsets.left) * steps + offsets.top;
    if (const auto found = stamps_.find(key); found != stamps_.end()) return found->second;
    if (stamps_.size() >= maximumStamps) stamps_.clear();
    const qreal ratio = look_.pixelRatio;
    // The capsule is placed inside the image at its sub-pixel offsets, in device pixels. The
    // logical barWidth is scaled by the ratio.
    const QRectF rect(offsets.left / double(steps), offsets.top / double(steps), look_.barWidth * ratio,
                      offsets.height / double(steps));
    // Rounding up makes the image cover the capsule's far right and bottom edges.
    QImage image(static_cast<int>(std::ceil(rect.right())), static_cast<int>(std::ceil(rect.bottom())),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        drawCapsule(painter, rect, look_);
    }
    // drawImage then sizes the image as its pixels divided by the ratio, in logical units.
    image.setDevicePixelRatio(ratio);
    return stamps_.emplace(key, std::move(image)).first->second;
}

}  // namespace quenly
