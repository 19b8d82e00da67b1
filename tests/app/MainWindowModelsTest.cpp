/*
 * Checks the main window's small models, each built on its own. It covers the sidebar column
 * toggle, the section selection with its change notifications, section titles and symbols, the
 * status panel's reported content height, and step routing through an ordered list. In every
 * subscription case the subscriber is attached after the first state is set, and it is never told
 * that state, so subscribing replays nothing.
 */
#include "app/MainWindowSelectionModel.hpp"
#include "app/SelectorRouting.hpp"
#include "app/SidebarVisibilityModel.hpp"
#include "app/StatusPanelContentSize.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

using namespace quenly;

// Only detailOnly toggles to all. Every other visibility, including doubleColumn and automatic,
// toggles to detailOnly.
TEST(SidebarVisibilityModelTest, ToggleShowsAllColumnsFromDetailOnlyAndDetailOnlyFromAnythingElse) {
    const std::vector<std::pair<ColumnVisibility, ColumnVisibility>> rows{
        {ColumnVisibility::detailOnly, ColumnVisibility::all},
        {ColumnVisibility::all, ColumnVisibility::detailOnly},
        {ColumnVisibility::doubleColumn, ColumnVisibility::detailOnly},
        {ColumnVisibility::automatic, ColumnVisibility::detailOnly},
    };
    // Each row gets a fresh model, so one row's toggle cannot carry into the next.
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
    // Showing the section already shown publishes nothing, so only the first show of settings
    // reaches the list and the repeat on the next lines is dropped.
    model.show(MainWindowSection::dashboard);
    model.show(MainWindowSection::settings);
    model.show(MainWindowSection::settings);
    EXPECT_EQ(published, std::vector<MainWindowSection>{MainWindowSection::settings});
    std::vector<std::string_view> titles;
    // The titles come out in the order of mainWindowSections, which is also the order routing
    // steps through below.
    for (const auto section : mainWindowSections) titles.push_back(sectionTitle(section));
    EXPECT_EQ(titles, (std::vector<std::string_view>{"Dashboard", "Notes", "History", "Sounds", "Settings"}));
}

TEST(StatusPanelContentSizeTest, StartsEmptyAndTellsItsSubscribers) {
    StatusPanelContentSize size;
    EXPECT_FALSE(size.height());
    // Stored before anyone subscribes, so 320 is never told. The list below starts at 280.
    size.setHeight(320);  // nobody listens yet
    std::vector<std::optional<double>> told;
    auto subscription = size.subscribe([&](const std::optional<double>& height) { told.push_back(height); });
    size.setHeight(280);
    EXPECT_EQ(size.height(), 280);
    // After cancel, the later setHeight of 300 reaches no one, so told holds just 280.
    subscription.cancel();
    size.setHeight(300);
    EXPECT_EQ(told, (std::vector<std::optional<double>>{280}));
}

TEST(StatusPanelContentSizeTest, AReportIsStoredOnlyWhenFinitePositiveAndNew) {
    StatusPanelContentSize size;
    std::vector<std::optional<double>> told;
    auto subscription = size.subscribe([&](const std::optional<double>& height) { told.push_back(height); });
    // Zero, negative, infinite and NaN reports are all dropped. The height stays empty and no
    // subscriber is told.
    for (const double ignored : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) size.report(ignored);
    EXPECT_FALSE(size.height());
    size.report(240);
    size.report(240);  // equal: nothing is told
    // A NaN after a stored value is ignored rather than clearing it, so 240 stands until 260
    // replaces it.
    size.report(std::nan(""));
    size.report(260);
    EXPECT_EQ(size.height(), 260);
    EXPECT_EQ(told, (std::vector<std::optional<double>>{240, 260}));
}

TEST(StatusPanelContentSizeTest, ASubscriptionMayOutliveTheSize) {
    auto size = std::make_unique<StatusPanelContentSize>();
    auto subscription = size->subscribe([](const std::optional<double>&) {});
    // The subscription is cancelled after its size is gone. The test passes by cancel not touching
    // the destroyed object.
    size.reset();
    subscription.cancel();
}

// destination finds the first occurrence of from and moves by the step. It clamps to the ends but
// gives nullopt when from is absent, the step is zero, or from already sits at the end being moved
// toward.
TEST(SelectorRoutingTest, MovesClampedWithoutWrappingFromTheFirstOccurrence) {
    const std::vector<int> list{1, 2, 3, 2, 5};
    struct Row {
        int from;
        long by;
        std::optional<int> to;
    };
    const std::vector<Row> rows{
        {9, 1, std::nullopt},  // absent
        {3, 0, std::nullopt},  // no move
        {1, -1, std::nullopt}, // already at the start
        {5, 1, std::nullopt},  // already at the end
        {2, 1, 3},             // from the first 2
        {2, 2, 2},
        {1, 40, 5},            // past the end lands on the last
        {5, -40, 1},           // before the start lands on the first
        {3, -1, 2},
    };
    // For example, from 2 by 2 starts at index 1, lands on index 3 and yields the second 2. From 1
    // by 40 clamps to index 4, giving 5.
    for (const auto& row : rows) EXPECT_EQ(SelectorRouting::destination(row.from, row.by, list), row.to) << row.from << " by " << row.by;
    // Sections route in mainWindowSections order, so dashboard steps back to nothing and settings
    // steps forward to nothing.
    EXPECT_EQ(SelectorRouting::destination(MainWindowSection::dashboard, 1, mainWindowSections), MainWindowSection::notes);
    EXPECT_EQ(SelectorRouting::destination(MainWindowSection::settings, 1, mainWindowSections), std::nullopt);
    EXPECT_EQ(SelectorRouting::destination(MainWindowSection::dashboard, -1, mainWindowSections), std::nullopt);
}

// Symbols are listed in the same section order as the titles above.
TEST(MainWindowSelectionModelTest, SectionSymbols) {
    std::vector<std::string_view> symbols;
    for (const auto section : mainWindowSections) symbols.push_back(sectionSymbol(section));
    EXPECT_EQ(symbols, (std::vector<std::string_view>{"chart.bar.xaxis", "note.text", "clock.arrow.circlepath",
                                                       "headphones", "gearshape"}));
}
