#pragma once

#include "app/SettingsDisclosure.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// One tab of the Settings page's bar: its symbol and title, and an orange dot while the tab
// needs attention. Only the selected tab is a focus stop, and only for the keyboard, so a
// click leaves no ring; left and right go to `move`.
class SettingsTabButton : public PressableButton {
public:
    static constexpr int height = 28;
    static constexpr int padding = 12;
    static constexpr int spacing = 6;
    static constexpr int dotSize = 6;

    SettingsTabButton(SettingsTab tab, std::function<void(int)> move, QWidget* parent = nullptr);

    SettingsTab tab() const { return tab_; }
    bool needsAttention() const { return needsAttention_; }
    void setState(bool isSelected, bool needsAttention);

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFont titleFont() const;
    QSize labelSize() const;

    SettingsTab tab_;
    std::function<void(int)> move_;
    bool needsAttention_ = false;
};

}  // namespace quenly
