#pragma once

#include <QLayout>
#include <QList>

#include <vector>

namespace quenly {

// Fixed-width columns, as many as fit, filled row by row; each row is as tall as its
// tallest child, children sit top-leading in their cells and spare width stays empty.
class CoverGridLayout : public QLayout {
public:
    CoverGridLayout(int itemWidth, int spacing, int rowSpacing, QWidget* parent = nullptr);
    ~CoverGridLayout() override;

    // At least 1; one column for a width that is zero, negative or not finite.
    int columnCount(double width) const;
    // Without a bounding width the grid is one row wide.
    int naturalWidth() const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    void setGeometry(const QRect& rect) override;

private:
    int childHeight(QLayoutItem* item) const;
    std::vector<int> rowHeights(int columns) const;
    int totalHeight(int columns) const;

    int itemWidth_;
    int spacing_;
    int rowSpacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace quenly
