#include "app/ui/MenuBarSurfaceImage.hpp"

#include <QPainter>

#include <cmath>

namespace quenly {

void MenuBarSurfaceImage::paint(QPainter& painter, QPoint origin, const Look& look,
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
    painter.drawImage(origin, image_);
}

}  // namespace quenly
