#pragma once

#include "app/ui/PressableButton.hpp"

#include <string>

namespace quenly {

// The small glyph button of rows: a semibold symbol in the secondary label colour, centred in
// a frame of exactly `size`; its label is both tooltip and accessible name.
class MainRowIconButton : public PressableButton {
public:
    enum class Role { plain, destructive };

    MainRowIconButton(std::string symbol, const QString& label, Role role, QSize size, QWidget* parent = nullptr);

    // 12 points for a button 24 or more high, 11 below.
    static int glyphSize(int height) { return height >= 24 ? 12 : 11; }

    Role role() const { return role_; }
    void setFrameSize(QSize size) { setShapeSize(size); }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;

private:
    std::string symbol_;
    Role role_;
};

}  // namespace quenly
