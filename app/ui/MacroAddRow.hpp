#pragma once

#include "app/ui/PressableButton.hpp"

namespace quenly {

// The row under the macros that opens a new one: a plus and "Add macro", the whole row a
// button. Disabled at the limit, with the limit as its help and no hover fill.
class MacroAddRow : public PressableButton {
public:
    explicit MacroAddRow(bool isEnabled, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quenly
