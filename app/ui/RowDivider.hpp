#pragma once

#include <QWidget>

namespace quenly {

// The 1-point rule between rows, in the theme's rule colour.
class RowDivider : public QWidget {
public:
    explicit RowDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quenly
