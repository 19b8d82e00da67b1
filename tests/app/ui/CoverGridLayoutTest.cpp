/*
 * Checks how CoverGridLayout places fixed-width children in columns and rows, using the Sounds
 * screen's measures: 92-wide items, 12 between columns and 14 between rows. Each test builds its
 * grid through gridOf, which parents the layout and every child to the fixture's host widget and
 * keeps the children in order so their geometry can be read after setGeometry. The cases cover the
 * column count for any width, the unbounded size hint, the placing of columns and rows, and the
 * empty and zero-width edges.
 */
#include "app/ui/CoverGridLayout.hpp"

#include "tests/app/ui/UiTestSupport.hpp"

#include <limits>
#include <memory>
#include <vector>

namespace quenly {
namespace {

class CoverGridLayoutTest : public testing::UiTest {
protected:
    // Children of fixed height in a grid with the Sounds screen's measures.
    CoverGridLayout& gridOf(const std::vector<int>& heights) {
        // Nothing in the fixture deletes the grid; the caller only holds the returned reference,
        // and host is the parent handed to it.
        auto* grid = new CoverGridLayout(92, 12, 14, &host);
        for (const int height : heights) {
            auto* child = new QWidget(&host);
            child->setFixedSize(92, height);
            grid->addWidget(child);
            // Kept in insertion order, so children[i] is the i-th cell, read left to right and
            // then top to bottom.
            children.push_back(child);
        }
        return *grid;
    }

    QWidget host;
    std::vector<QWidget*> children;
};

TEST_F(CoverGridLayoutTest, ColumnsFitTheWidth) {
    CoverGridLayout& grid = gridOf({});
    // A row of n columns needs 92n + 12(n - 1) = 104n - 12, so two columns start fitting at 196,
    // three at 300 and four at 404. Zero, negative, infinite and NaN widths all still give one
    // column.
    const std::vector<std::pair<double, int>> cases{
        {195, 1}, {196, 2}, {299, 2}, {300, 3}, {403, 3}, {404, 4},
        {0, 1}, {-50, 1}, {std::numeric_limits<double>::infinity(), 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& [width, columns] : cases) EXPECT_EQ(grid.columnCount(width), columns) << width;
}

TEST_F(CoverGridLayoutTest, UnboundedGridIsOneRowWide) {
    CoverGridLayout& grid = gridOf({100, 100, 100, 100, 100});
    // With no width limit all five children share one row: 5 × 104 - 12 = 508 wide and as tall as
    // the 100-high children.
    EXPECT_EQ(grid.sizeHint(), QSize(508, 100));
}

TEST_F(CoverGridLayoutTest, PlacesColumnsFromTheLeadingEdge) {
    CoverGridLayout& grid = gridOf({100, 100, 100});
    grid.setGeometry(QRect(0, 0, 300, 100));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, 92, 100));
    // Column pitch is the item width plus the column gap, 92 + 12 = 104, so the third column
    // starts at 208.
    EXPECT_EQ(children[1]->x(), 104);
    EXPECT_EQ(children[2]->x(), 208);
    EXPECT_EQ(grid.geometry().width(), 300);
}

TEST_F(CoverGridLayoutTest, RowsAreAsTallAsTheirTallestChild) {
    CoverGridLayout& grid = gridOf({100, 120, 90, 50});
    grid.setGeometry(QRect(10, 20, 300, 400));
    // Child 2 sits in row 0, column 2: x = 10 + 208 = 218. It keeps its own 90 height even though
    // the row is 120 tall.
    EXPECT_EQ(children[2]->geometry(), QRect(218, 20, 92, 90));  // top-aligned in its row
    // Row 1 starts after the tallest child of row 0 (120) plus the 14 row gap: y = 20 + 134 = 154.
    EXPECT_EQ(children[3]->geometry(), QRect(10, 20 + 134, 92, 50));
    EXPECT_EQ(grid.heightForWidth(300), 120 + 14 + 50);
}

TEST_F(CoverGridLayoutTest, ZeroWidthStacksOneColumn) {
    CoverGridLayout& grid = gridOf({30, 40});
    // At width 0 the grid still counts one column, so the two children stack with one 14 gap
    // between them.
    EXPECT_EQ(grid.heightForWidth(0), 30 + 14 + 40);
    grid.setGeometry(QRect(0, 0, 0, 100));
    // The second child's top is the first child's height plus the row gap: 30 + 14 = 44.
    EXPECT_EQ(children[1]->pos(), QPoint(0, 44));
}

TEST_F(CoverGridLayoutTest, NoChildrenHaveNoHeight) {
    CoverGridLayout& grid = gridOf({});
    EXPECT_EQ(grid.sizeHint(), QSize(0, 0));
    // With nothing to lay out there are no gaps either, so the height is 0 for any width.
    EXPECT_EQ(grid.heightForWidth(500), 0);
}

}  // namespace
}  // namespace quenly
