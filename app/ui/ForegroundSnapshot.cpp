/*
 * Implements the snapshot effect: draw either reuses a cached picture of the host or retakes it,
 * then gives up for good once holds returns false.
 */
#include "app/ui/ForegroundSnapshot.hpp"

#include <QPainter>

namespace quenly {

ForegroundSnapshot::ForegroundSnapshot(QWidget& host, QWidget* live, std::function<bool()> holds)
    : host_(host), live_(live), holds_(std::move(holds)) {}

void ForegroundSnapshot::draw(QPainter* painter) {
    // Once holding ends, this frame draws the live source, then the effect queues its own removal.
    if (!holds_()) {
        drawSource(painter);
        release();
        return;
    }
    // A moved or resized foreground would show the live widget twice over a stale picture.
    const Layout layout{host_.size(), live_ ? live_->mapTo(&host_, QPoint(0, 0)) : QPoint()};
    // The snapshot is retaken when there is none yet or when the host's size or the live widget's
    // position has changed; otherwise only the live widget's area is refreshed inside it.
    if (snapshot_.isNull() || layout != layout_) {
        // The offset says where the unpadded source picture lies, and it is reused for every later
        // draw.
        snapshot_ = sourcePixmap(Qt::LogicalCoordinates, &offset_, QGraphicsEffect::NoPad);
        layout_ = layout;
    } else {
        redrawLive();
    }
    painter->drawPixmap(offset_, snapshot_);
}

void ForegroundSnapshot::redrawLive() {
    if (!live_ || !live_->isVisible() || !host_.isAncestorOf(live_)) return;
    const QRect area(live_->mapTo(&host_, QPoint(0, 0)), live_->size());
    const QPoint target = area.topLeft() - offset_;
    QPainter ink(&snapshot_);
    // Source mode first clears the live area to transparent, so the old pixels cannot show through
    // translucent parts of the new render.
    ink.setCompositionMode(QPainter::CompositionMode_Source);
    ink.fillRect(QRect(target, area.size()), Qt::transparent);
    ink.setCompositionMode(QPainter::CompositionMode_SourceOver);
    host_.render(&ink, target, QRegion(area), QWidget::DrawChildren);
}

void ForegroundSnapshot::release() {
    // Not from inside its own drawing: removing the effect deletes it.
    QMetaObject::invokeMethod(
        &host_,
        [host = QPointer<QWidget>(&host_), self = QPointer<QGraphicsEffect>(this)] {
            // Skips the removal when the host or this effect is already gone, or when another
            // effect has replaced this one before the queued call runs.
            if (host && self && host->graphicsEffect() == self) host->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
}

}  // namespace quenly
