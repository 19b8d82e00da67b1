/*
 * Builds a vertically scrolling page. A transparent canvas inside the scroll area holds a column
 * of capped width, and the column's vertical layout receives every added item.
 */
#include "app/ui/MainScrollablePage.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenly {

MainScrollablePage::MainScrollablePage(QWidget* parent) : QScrollArea(parent), column_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    // With a resizable widget, the canvas follows the viewport's width, so only vertical overflow
    // scrolls.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(30, 30, 30, 30);
    row->addWidget(column_, 1, Qt::AlignTop);
    // The trailing stretch takes any width beyond the column's maximum, which keeps the column at
    // the leading edge.
    row->addStretch(0);
    column_->setMaximumWidth(columnWidth);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    items_ = new QVBoxLayout(column_);
    items_->setContentsMargins(0, 0, 0, 0);
    items_->setSpacing(24);
    setWidget(canvas);
}

void MainScrollablePage::addItem(QWidget* item) { items_->addWidget(item); }

}  // namespace quenly
