#pragma once

#include "app/MainWindowSelectionModel.hpp"

#include <QWidget>

#include <optional>
#include <vector>

namespace quenly {

class SidebarNavigationRow;

// The sidebar: a clear band as high as the top inset, then one row per section. Bound to the
// selection model both ways; arrow keys move the selection and the focus together.
class SidebarNavigation : public QWidget {
public:
    static constexpr int rowSpacing = 2;
    static constexpr int sideInset = 8;

    explicit SidebarNavigation(MainWindowSelectionModel& selection, QWidget* parent = nullptr);

    // The clear space above the first row, from the window's reported title-bar height: 38
    // when the height is not finite or at most 28, else the height capped at 52, plus 10.
    static double topInset(double titleBarHeight);

    // From the focused row's section, else the selected one.
    void move(int offset);
    std::optional<MainWindowSection> focusedSection() const;
    SidebarNavigationRow& row(MainWindowSection section) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void select(MainWindowSection section);
    void showSelection(MainWindowSection section);

    MainWindowSelectionModel& selection_;
    std::vector<SidebarNavigationRow*> rows_;
    platform::runtime::Subscription selectionObservation_;
};

}  // namespace quenly
