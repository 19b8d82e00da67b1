#pragma once

#include <QWidget>

class QVBoxLayout;

namespace quenly {

// The rounded card that holds a page's rows: no spacing between them (callers put the rules
// in), clipped to a corner radius of 16 on the shared surface.
class RowGroup : public QWidget {
public:
    static constexpr double radius = 16;

    explicit RowGroup(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QVBoxLayout& rows() { return *rows_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QVBoxLayout* rows_;
    QWidget* border_;
};

}  // namespace quenly
