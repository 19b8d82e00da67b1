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

// The card's border, over its rows.
class SurfaceBorder : public QWidget {
public:
    explicit SurfaceBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paintMainSurfaceBorder(painter, exposedSpan(rect(), event->rect()), ThemeEnvironment::of(this), RowGroup::radius);
    }
};

}  // namespace

RowGroup::RowGroup(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)), border_(new SurfaceBorder(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

void RowGroup::addRow(QWidget* row) {
    rows_->addWidget(row);
    border_->raise();
}

void RowGroup::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintMainSurface(painter, exposedSpan(rect(), event->rect()), ThemeEnvironment::of(this), radius);
}

void RowGroup::resizeEvent(QResizeEvent*) {
    border_->setGeometry(rect());
    border_->raise();
    setMask(QRegion(roundedShape(rect(), radius).toFillPolygon().toPolygon()));
}

}  // namespace quenly
