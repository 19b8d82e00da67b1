#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace quenly {

// A page that scrolls as a whole: its items stacked 24 points apart in a column at most 640
// points wide at the leading edge, 30 points in from every side.
class MainScrollablePage : public QScrollArea {
public:
    static constexpr int columnWidth = 640;

    explicit MainScrollablePage(QWidget* parent = nullptr);

    void addItem(QWidget* item);
    QWidget& column() { return *column_; }

private:
    QWidget* column_;
    QVBoxLayout* items_;
};

}  // namespace quenly
