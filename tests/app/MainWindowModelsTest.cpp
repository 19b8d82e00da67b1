#include "app/MainWindowSelectionModel.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/StatusPanelContentSize.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace quenly;

TEST(SidebarVisibilityModelTest, ToggleShowsAllColumnsFromDetailOnlyAndDetailOnlyFromAnythingElse) {
    const std::vector<std::pair<ColumnVisibility, ColumnVisibility>> rows{
        {ColumnVisibility::detailOnly, ColumnVisibility::all},
        {ColumnVisibility::all, ColumnVisibility::detailOnly},
        {ColumnVisibility::doubleColumn, ColumnVisibility::detailOnly},
        {ColumnVisibility::automatic, ColumnVisibility::detailOnly},
    };
    for (const auto& [from, to] : rows) {
        SidebarVisibilityModel model(from);
        model.toggle();
        EXPECT_EQ(model.columnVisibility(), to);
    }
}

TEST(MainWindowSelectionModelTest, StartsAtTheDashboardAndPublishesOnlyAChange) {
    MainWindowSelectionModel model;
    EXPECT_EQ(model.section(), MainWindowSection::dashboard);
    std::vector<MainWindowSection> published;
    const auto subscription = model.subscribeSection([&](const MainWindowSection& s) { published.push_back(s); });
    model.show(MainWindowSection::dashboard);
    model.show(MainWindowSection::settings);
    model.show(MainWindowSection::settings);
    EXPECT_EQ(published, std::vector<MainWindowSection>{MainWindowSection::settings});
    std::vector<std::string_view> titles;
    for (const auto section : mainWindowSections) titles.push_back(sectionTitle(section));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Dashboard", "Notes", "History", "Sounds", "Settings"}));
}

TEST(StatusPanelContentSizeTest, StartsEmptyAndTellsItsSubscribers) {
    StatusPanelContentSize size;
    EXPECT_FALSE(size.height());
    size.setHeight(320);  // nobody listens yet
    std::vector<std::optional<double>> told;
    auto subscription = size.subscribe([&](const std::optional<double>& height) { told.push_back(height); });
    size.setHeight(280);
    EXPECT_EQ(size.height(), 280);
    subscription.cancel();
    size.setHeight(300);
    EXPECT_EQ(told, (std::vector<std::optional<double>>{280}));
}

TEST(StatusPanelContentSizeTest, ASubscriptionMayOutliveTheSize) {
    auto size = std::make_unique<StatusPanelContentSize>();
    auto subscription = size->subscribe([](const std::optional<double>&) {});
    size.reset();
    subscription.cancel();
}
