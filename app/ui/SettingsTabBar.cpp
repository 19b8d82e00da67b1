/*
 * Lays out one SettingsTabButton per SettingsTab case on the shared surface and turns each
 * button's click into select(tab). The page pushes state in through showTabs, which marks the
 * selected tab and the ones needing attention. After an arrow key, focusSelection puts keyboard
 * focus on the button that showTabs marked. button() finds a tab's widget by a linear search.
 */
#include "app/ui/SettingsTabBar.hpp"

#include "app/ui/MainSurface.hpp"
#include "app/ui/SettingsTabButton.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QHBoxLayout>
#include <QPainter>

namespace quenly {

SettingsTabBar::SettingsTabBar(std::function<void(SettingsTab)> select, std::function<void(int)> move,
                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settingsTabBar"));
    setAccessibleName(QStringLiteral("Settings sections"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The buttons' focus margins make up most of the 3-point padding; their shapes stand
    // two margins apart.
    constexpr int margin = 3 - PressableButton::focusMargin;
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(0);
    for (const SettingsTab tab : RawValues<SettingsTab>::cases) {
        auto* button = new SettingsTabButton(tab, move);
        // tab is captured by value, so each button reports its own case and not the loop's last.
        connect(button, &QAbstractButton::clicked, this, [select, tab] { select(tab); });
        buttons_.push_back(button);
        row->addWidget(button);
    }
}

void SettingsTabBar::showTabs(SettingsTab selection, const std::set<SettingsTab>& needsAttention) {
    for (SettingsTabButton* button : buttons_) {
        button->setState(button->tab() == selection, needsAttention.contains(button->tab()));
    }
}

void SettingsTabBar::focusSelection() {
    // Only the arrow keys move the focus here: the ring goes with it.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    // Relies on showTabs having marked the selected button; if none is marked, focus stays where
    // it was.
    for (SettingsTabButton* button : buttons_)
        if (button->isSelected()) button->setFocus(Qt::OtherFocusReason);
}

SettingsTabButton* SettingsTabBar::button(SettingsTab tab) const {
    for (SettingsTabButton* button : buttons_)
        if (button->tab() == tab) return button;
    // Null only for a tab with no button, and the constructor makes a button for every case.
    return nullptr;
}

void SettingsTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintMainSurface(painter, QRectF(rect()), ThemeEnvironment::of(this), radius);
}

}  // namespace quenly
