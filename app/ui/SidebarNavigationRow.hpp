#pragma once

#include "app/MainWindowSelectionModel.hpp"
#include "app/ui/PressableButton.hpp"

#include <functional>

namespace quenly {

// One row of the sidebar: the section's symbol and title, 30 points high, selected in the
// theme's fills; the up and down arrows move through the sections.
class SidebarNavigationRow : public PressableButton {
public:
    static constexpr int height = 30;

    SidebarNavigationRow(MainWindowSection section, std::function<void(int)> move, QWidget* parent = nullptr);

    MainWindowSection section() const { return section_; }

protected:
    void paintLabel(QPainter& painter, const QRectF& shape) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MainWindowSection section_;
    std::function<void(int)> move_;
};

}  // namespace quenly
