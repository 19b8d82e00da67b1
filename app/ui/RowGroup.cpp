#include "app/ui/RowGroup.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quenly {

namespace {

// A card as tall as a long list costs its whole height to fill and stroke however little of
// it is exposed. A card cut a corner radius and two pixels beyond the exposed rows has the
// same straight edges in them, so those rows come out pixel for pixel the same.
QRectF exposedSpan(const QRect& card, const QRect& exposed) {
    const int margin = static_cast<int>(std::ceil(RowGroup::radius)) + 2;
    const int top = std::max(card.top(), exposed.top() - margin);
    const int bottom = std::min(card.bottom() + 1, exposed.bottom() + 1 + margin);
    return QRectF(card.left(), top, card.width(), bottom - top);
}

// Qt's raster engine hands a fill of many rows to its thread pool, and the hand-off costs more
// than filling a card's short rows: drawn a band of rows at a time, each band clipped and cut
// as above, the card stays on this thread.
template <typename Paint>
void paintExposedBands(QPainter& painter, const QRect& card, const QRect& exposed, Paint paint) {
    constexpr int bandHeight = 48;
    for (int top = exposed.top(); top <= exposed.bottom(); top += bandHeight) {
        const QRect band(exposed.left(), top, exposed.width(), std::min(bandHeight, exposed.bottom() + 1 - top));
        painter.save();
        painter.setClipRect(band, Qt::IntersectClip);
        paint(exposedSpan(card, band));
        painter.restore();
    }
}

// The card's border, over its rows.
class SurfaceBorder : public QWidget {
public:
    explicit SurfaceBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const MainWindowTheme theme = ThemeEnvironment::of(this);
        paintExposedBands(painter, rect(), event->rect(), [&](const QRectF& span) {
            paintMainSurfaceBorder(painter, span, theme, RowGroup::radius);
        });
    }
};

}  // namespace

RowGroup::RowGroup(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)), border_(new SurfaceBorder(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void RowGroup::addRow(QWidget* row) {
    rows_->addWidget(row);
    // A layout shows a row added to a shown card only a turn later.
    if (isVisible()) row->show();
    border_->raise();
}

void RowGroup::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const MainWindowTheme theme = ThemeEnvironment::of(this);
    paintExposedBands(painter, rect(), event->rect(),
                      [&](const QRectF& span) { paintMainSurface(painter, span, theme, radius); });
}

void RowGroup::resizeEvent(QResizeEvent*) {
    border_->setGeometry(rect());
    border_->raise();
    setMask(QRegion(roundedShape(rect(), radius).toFillPolygon().toPolygon()));
}

}  // namespace quenly
