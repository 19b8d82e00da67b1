#pragma once

#include <QTimer>
#include <QWidget>

namespace quenly {

// The small indeterminate spinner: eight spokes fading round, turning only while shown.
class SmallSpinner : public QWidget {
public:
    static constexpr int size = 16;

    explicit SmallSpinner(QWidget* parent = nullptr);

    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace quenly
