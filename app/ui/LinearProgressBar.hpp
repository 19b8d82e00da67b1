#pragma once

#include <QWidget>

namespace quenly {

// A thin determinate bar: a faint track filled from the leading edge in the theme's base
// colour. Values outside 0...1 draw clamped, NaN as 0.
class LinearProgressBar : public QWidget {
public:
    static constexpr int barHeight = 5;

    explicit LinearProgressBar(QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double fraction);

    QSize sizeHint() const override { return QSize(80, barHeight); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
};

}  // namespace quenly
