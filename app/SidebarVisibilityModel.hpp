#pragma once

#include "platform/runtime/Published.hpp"

#include <functional>

namespace quenly {

// Which columns of the main window's split view show.
enum class ColumnVisibility { automatic, all, doubleColumn, detailOnly };

// The main window's column visibility, shared by the window and its sidebar button. Main
// thread only.
class SidebarVisibilityModel {
public:
    explicit SidebarVisibilityModel(ColumnVisibility initial = ColumnVisibility::all) : columnVisibility_(initial) {}

    ColumnVisibility columnVisibility() const { return columnVisibility_.value(); }
    void setColumnVisibility(ColumnVisibility visibility) { columnVisibility_.set(visibility); }
    platform::runtime::Subscription subscribeColumnVisibility(std::function<void(const ColumnVisibility&)> observer,
                                                              platform::runtime::SubscribeOptions options = {}) {
        return columnVisibility_.subscribe(std::move(observer), options);
    }

    // Detail only becomes all columns; anything else detail only.
    void toggle() {
        setColumnVisibility(columnVisibility() == ColumnVisibility::detailOnly ? ColumnVisibility::all
                                                                              : ColumnVisibility::detailOnly);
    }
    bool isSidebarVisible() const { return columnVisibility() != ColumnVisibility::detailOnly; }

private:
    platform::runtime::Published<ColumnVisibility> columnVisibility_;
};

}  // namespace quenly
