#pragma once

#include <QSlider>

namespace quenly {

// A horizontal slider drawn from the window's theme instead of the desktop style: a thin
// track in the pickers' fill, the part up to the value in the palette's base colour, and a
// white knob where the style places its handle (so dragging and clicking behave as before).
class ThemedSlider : public QSlider {
public:
    explicit ThemedSlider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quenly
