/*
 * Lays out one navigation row per main-window section and keeps the rows in step with the
 * selection model both ways. A click or an arrow key asks the model to show a section and focuses
 * that row. The model's section subscription then marks which row is selected. Rows are placed by
 * hand on resize, below a fixed top band.
 */
#include "app/ui/SidebarNavigation.hpp"

#include "app/SelectorRouting.hpp"
#include "app/ui/SidebarNavigationRow.hpp"

#include <cmath>

namespace quenly {

namespace {

// A window manager draws the title bar outside the window's content on X11.
constexpr double titleBarHeightInContent = 0;

}  // namespace

SidebarNavigation::SidebarNavigation(MainWindowSelectionModel& selection, QWidget* parent)
    : QWidget(parent), selection_(selection) {
    setAccessibleName(QStringLiteral("Sections"));
    // Rows are pushed in the order of mainWindowSections. row() indexes this vector by the
    // section's value, so that order must match the enum's values from 0.
    for (const auto section : mainWindowSections) {
        auto* row = new SidebarNavigationRow(section, [this](int offset) { move(offset); }, this);
        connect(row, &QAbstractButton::clicked, this, [this, section] { select(section); });
        rows_.push_back(row);
    }
    // sendCurrentValue marks the current section's row at once, before any change arrives.
    selectionObservation_ = selection_.subscribeSection(
        [this](const MainWindowSection& section) { showSelection(section); }, {.sendCurrentValue = true});
}

double SidebarNavigation::topInset(double titleBarHeight) {
    // Examples: 0 (as used here) or NaN gives 38; 40 gives 50; 60 is capped to 52 and gives 62.
    if (!std::isfinite(titleBarHeight) || titleBarHeight <= 28) return 38;
    return std::min(titleBarHeight, 52.0) + 10;
}

void SidebarNavigation::move(int offset) {
    // Arrow keys move the focus by keyboard: the ring goes with it.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
    const MainWindowSection from = focusedSection().value_or(selection_.section());
    // Starting from the focused row lets focus and selection travel together; when the routing
    // gives no destination, nothing changes.
    if (const auto to = SelectorRouting::destination(from, offset, mainWindowSections)) select(*to);
}

std::optional<MainWindowSection> SidebarNavigation::focusedSection() const {
    for (const auto* row : rows_)
        if (row->hasFocus()) return row->section();
    return std::nullopt;
}

SidebarNavigationRow& SidebarNavigation::row(MainWindowSection section) const {
    return *rows_[static_cast<std::size_t>(section)];
}

void SidebarNavigation::select(MainWindowSection section) {
    selection_.show(section);
    row(section).setFocus(Qt::OtherFocusReason);
}

void SidebarNavigation::showSelection(MainWindowSection section) {
    for (auto* row : rows_) row->setSelected(row->section() == section);
}

void SidebarNavigation::resizeEvent(QResizeEvent*) {
    // Rows overlap by their focus margins so that their shapes stand 2 points apart.
    const int margin = PressableButton::focusMargin;
    // With a focus margin m, the first row's rectangle starts at 38 - m and each next one 32
    // lower. The visible 30-high shapes therefore start at 38, 70, 102, with 2 between them.
    int top = static_cast<int>(topInset(titleBarHeightInContent)) - margin;
    for (auto* row : rows_) {
        row->setGeometry(sideInset - margin, top, width() - 2 * sideInset + 2 * margin,
                         SidebarNavigationRow::height + 2 * margin);
        top += SidebarNavigationRow::height + rowSpacing;
    }
}

}  // namespace quenly
