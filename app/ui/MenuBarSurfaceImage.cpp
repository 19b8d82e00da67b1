#include "app/ui/MenuBarSurfaceImage.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quenly {

void MenuBarSurfaceImage::paint(QPainter& painter, QPoint origin, const Look& look, const QRect& exposed,
                                const std::function<void(QPainter&)>& draw) {
    if (look.size.isEmpty()) return;
    if (image_.isNull() || !(look == look_)) {
        const QSize pixels(static_cast<int>(std::ceil(look.size.width() * look.pixelRatio)),
                           static_cast<int>(std::ceil(look.size.height() * look.pixelRatio)));
        image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image_.setDevicePixelRatio(look.pixelRatio);
        image_.fill(Qt::transparent);
        QPainter surface(&image_);
        surface.setRenderHint(QPainter::Antialiasing);
        draw(surface);
        look_ = look;
    }
    // In bands: Qt hands a copy of more than about a hundred rows to its threads, whose
    // start and wake-ups cost more than the copy itself.
    const qreal ratio = image_.devicePixelRatio();
    const QRectF shown = QRectF(exposed).translated(-QPointF(origin));
    for (int top = 0; top < image_.height(); top += bandRows) {
        const QRect band(0, top, image_.width(), std::min(bandRows, image_.height() - top));
        if (!shown.intersects(QRectF(0, top / ratio, look.size.width(), band.height() / ratio))) continue;
        painter.drawImage(QPointF(origin) + QPointF(0, top / ratio), image_, band);
    }
}

}  // namespace quenly
