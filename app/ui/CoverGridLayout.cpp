/*
 * Places children in fixed-width columns, filled left to right and then row by row. columnCount
 * turns a width into a number of columns, rowHeights takes the tallest child of each row, and
 * totalHeight adds the row spacing between rows. sizeHint, minimumSize and heightForWidth all go
 * through these helpers, and setGeometry uses the same column count to place each child. The
 * layout owns the items it is given and deletes them when it is destroyed.
 */
#include "app/ui/CoverGridLayout.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

CoverGridLayout::CoverGridLayout(int itemWidth, int spacing, int rowSpacing, QWidget* parent)
    : QLayout(parent), itemWidth_(itemWidth), spacing_(spacing), rowSpacing_(rowSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop; every item handed over by
// addItem is deleted here.
CoverGridLayout::~CoverGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

int CoverGridLayout::columnCount(double width) const {
    if (!std::isfinite(width) || width <= 0) return 1;
    // For example, a width of 500 with items of 150 and spacing of 20 gives floor(520 / 170) = 3
    // columns. Adding one spacing to the width accounts for there being one gap fewer than
    // columns.
    const double columns = std::floor((width + spacing_) / (itemWidth_ + spacing_));
    // The cap keeps an enormous width from overflowing the int cast.
    return std::max(1, static_cast<int>(std::min(columns, 1e6)));
}

int CoverGridLayout::naturalWidth() const {
    // With no items this would come out as minus one spacing, so it is clamped to 0.
    return std::max(0, count() * (itemWidth_ + spacing_) - spacing_);
}

void CoverGridLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CoverGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* CoverGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// The child's height when offered the column width.
int CoverGridLayout::childHeight(QLayoutItem* item) const {
    return item->hasHeightForWidth() ? item->heightForWidth(itemWidth_) : item->sizeHint().height();
}

std::vector<int> CoverGridLayout::rowHeights(int columns) const {
    std::vector<int> heights;
    for (int i = 0; i < count(); ++i) {
        // A new row starts every `columns` items; heights.back() then holds that row's running
        // maximum.
        if (i % columns == 0) heights.push_back(0);
        heights.back() = std::max(heights.back(), childHeight(items_.at(i)));
    }
    return heights;
}

int CoverGridLayout::totalHeight(int columns) const {
    const std::vector<int> heights = rowHeights(columns);
    if (heights.empty()) return 0;
    int total = rowSpacing_ * static_cast<int>(heights.size() - 1);
    for (const int height : heights) total += height;
    return total;
}

QSize CoverGridLayout::sizeHint() const {
    const int width = naturalWidth();
    return QSize(width, totalHeight(columnCount(width)));
}

// One column wide and one row high: the height a width needs comes from heightForWidth,
// so a scroll area around the grid does not hold it at its one-column height.
QSize CoverGridLayout::minimumSize() const {
    // std::max keeps the column count at least 1, so rowHeights never takes a modulus by zero on
    // an empty grid.
    return QSize(std::min(itemWidth_, naturalWidth()), totalHeight(std::max(count(), 1)));
}

int CoverGridLayout::heightForWidth(int width) const { return totalHeight(columnCount(width)); }

void CoverGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect bounds = contentsRect();
    const int columns = columnCount(bounds.width());
    const std::vector<int> heights = rowHeights(columns);
    int y = bounds.top();
    for (int i = 0; i < count(); ++i) {
        const int column = i % columns;
        const int row = i / columns;
        // The top moves down only when a new row begins, by the previous row's full height plus
        // the row spacing.
        if (column == 0 && row > 0) y += rowSpacing_ + heights[static_cast<std::size_t>(row - 1)];
        QLayoutItem* item = items_.at(i);
        const int x = bounds.left() + column * (itemWidth_ + spacing_);
        // Each child gets its own height rather than the row's, so a shorter child leaves empty
        // space below it.
        item->setGeometry(QRect(x, y, itemWidth_, childHeight(item)));
    }
}

}  // namespace quenly
