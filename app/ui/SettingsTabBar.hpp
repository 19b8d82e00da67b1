#pragma once

#include "app/SettingsDisclosure.hpp"

#include <QWidget>

#include <functional>
#include <set>
#include <vector>

namespace quenly {

class SettingsTabButton;

// The Settings page's segmented row of tabs on the shared surface. It holds no choice of its
// own: the page tells it the selection and the tabs that need attention, and hears of
// clicks and of arrow-key moves (which also carry the keyboard focus).
class SettingsTabBar : public QWidget {
public:
    static constexpr double radius = 11;

    // `select` hears a click; `move` an arrow key's offset.
    SettingsTabBar(std::function<void(SettingsTab)> select, std::function<void(int)> move, QWidget* parent = nullptr);

    void showTabs(SettingsTab selection, const std::set<SettingsTab>& needsAttention);
    // The selected tab takes the keyboard focus (after an arrow key).
    void focusSelection();
    SettingsTabButton* button(SettingsTab tab) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SettingsTabButton*> buttons_;
};

}  // namespace quenly
