#pragma once

#include <QPushButton>

namespace quenly {

// A push button drawn from the window's theme instead of the desktop style: bordered (the
// segmented pickers' track fill with the shared hover and press fills) or prominent (filled
// in the palette's base colour, white title). Its shape stands 2 points inside the widget,
// which leaves the palette focus ring its room.
class ThemedPushButton : public QPushButton {
public:
    enum class Kind { bordered, prominent };

    ThemedPushButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QRectF shape() const;
    // The title with the segmented pickers' padding and height, and the ring's room around.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    Kind kind_;
};

}  // namespace quenly
