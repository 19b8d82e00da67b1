#pragma once

#include "app/Domain.hpp"
#include "app/HistoryPagination.hpp"
#include "app/ui/HistoryDensitySegment.hpp"
#include "app/ui/HistoryPageStepButton.hpp"
#include "app/ui/MenuBarSurfaceImage.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QToolButton;

namespace quenly {

class SettingsStore;
class SymbolView;
class ThemedLabel;

// The History page's controls above its list: the density choice and the search field, and
// while the page has rows, a rule and the pagination controls.
class HistoryFilterToolbar : public QWidget {
public:
    HistoryFilterToolbar(SettingsStore& settings, std::function<void(const std::string&)> queryChanged,
                         std::function<void(std::int64_t)> goToPage, QWidget* parent = nullptr);

    // None hides the rule and the pagination controls.
    void setPage(const std::optional<HistoryPage>& page);
    void setQuery(const std::string& query);

    // Selects the density and moves the focus to its segment.
    void select(HistoryDisplayDensity density);
    // From the focused segment, else the current density; clamped, no wrap-around.
    void move(int offset);

    QLineEdit& searchField() { return *search_; }
    QToolButton& clearButton() { return *clear_; }
    HistoryDensitySegment& segment(HistoryDisplayDensity density);
    HistoryPageStepButton& previousButton() { return *previous_; }
    HistoryPageStepButton& nextButton() { return *next_; }
    QWidget& pagination() { return *pagination_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeFilterRow();
    QWidget* makeSearchField();
    QWidget* makePagination();
    void showDensity(HistoryDisplayDensity density);
    void showClearButton(bool shown);

    SettingsStore& settings_;
    std::function<void(const std::string&)> queryChanged_;
    std::function<void(std::int64_t)> goToPage_;
    std::vector<HistoryDensitySegment*> segments_;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    SymbolView* magnifier_ = nullptr;
    QWidget* searchBox_ = nullptr;
    QWidget* rule_ = nullptr;
    QWidget* pagination_ = nullptr;
    ThemedLabel* rangeSummary_ = nullptr;
    ThemedLabel* pageSummary_ = nullptr;
    MenuBarSurfaceImage surface_;
    HistoryPageStepButton* previous_ = nullptr;
    HistoryPageStepButton* next_ = nullptr;
    std::optional<HistoryPage> page_;
    platform::runtime::Subscription densityObservation_;
};

}  // namespace quenly
