#include "app/ui/RowGroup.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QPainter>
#include <QRegion>
#include <QVBoxLayout>

namespace quenly {

namespace {

// The card's border, over its rows.
class SurfaceBorder : public QWidget {
public:
    explicit SurfaceBorder(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintMainSurfaceBorder(painter, rect(), ThemeEnvironment::of(this), RowGroup::radius);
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

void RowGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMainSurface(painter, rect(), ThemeEnvironment::of(this), radius);
}

void RowGroup::resizeEvent(QResizeEvent*) {
    border_->setGeometry(rect());
    border_->raise();
    setMask(QRegion(roundedShape(rect(), radius).toFillPolygon().toPolygon()));
}

}  // namespace quenly
