#pragma once

#include "app/ui/ThemedLabel.hpp"

#include <QStaticText>

namespace quenly {

// A label of the status panel that lays its text out once and draws the kept layout: the panel
// repaints every text each time it opens, and a plain label shapes its text on every paint.
// Otherwise a themed label (sizes, wrapping, what assistive technology reads). Main thread only.
class MenuBarLabel : public ThemedLabel {
public:
    using ThemedLabel::ThemedLabel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out again when the text, the font or the width has changed.
    void layOut(int width);

    QString text_;
    QFont font_;
    int width_ = -1;
    QStaticText layout_;
};

}  // namespace quenly
