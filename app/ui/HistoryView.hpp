#pragma once

#include "app/Domain.hpp"
#include "app/HistoryFilter.hpp"
#include "app/HistoryPagination.hpp"
#include "app/ui/MainBoundedPage.hpp"
#include "app/ui/MainWindowPorts.hpp"
#include "platform/runtime/Subscription.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quenly {

class DictationCoordinator;
class HistoryFilterToolbar;
class HistoryStore;
class RowGroup;
class SettingsStore;

// The History page: the transcripts 20 to a page, narrowed by a search, in the chosen row
// density, each to paste, copy or delete after a confirmation. Its query, page and pending
// deletion live only while the page is shown. Main thread only.
class HistoryView : public MainBoundedPage {
public:
    static constexpr std::int64_t pageSize = 20;

    enum class Composition { transcripts, empty, noMatches };

    HistoryView(DictationCoordinator& coordinator, HistoryStore& history, SettingsStore& settings,
                MainWindowPorts ports, QWidget* parent = nullptr);

    Composition composition() const { return composition_; }
    HistoryPage page() const { return page_; }
    std::int64_t requestedPage() const { return requestedPage_; }
    const std::string& query() const { return query_; }
    std::optional<Uuid> entryToDelete() const { return entryToDelete_ ? std::optional(entryToDelete_->id) : std::nullopt; }
    HistoryFilterToolbar& toolbar() { return *toolbar_; }
    // The scrolling list while transcripts show, else null.
    QScrollArea* list() const { return list_; }

    void setQuery(const std::string& query);
    void goToPage(std::int64_t number);
    void requestDelete(const TranscriptEntry& entry);

private:
    void entriesChanged(const std::vector<TranscriptEntry>& entries);
    void refresh();
    QWidget* makeBody();
    // The list's card and its canvas, rows to follow.
    QWidget* makeList();
    // Lays the list's first rows out, scrolled to `scrolled`; the rest follow its first paint.
    void showRows(std::int64_t first, int scrolled);
    // Builds up to `count` more rows of the page shown, in order.
    void buildRows(std::int64_t count);
    void scheduleRows();
    QWidget* makeRow(std::int64_t index);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void answerDelete(bool confirmed);

    DictationCoordinator& coordinator_;
    HistoryStore& history_;
    SettingsStore& settings_;
    MainWindowPorts ports_;
    std::vector<TranscriptEntry> entries_;
    HistoryDisplayDensity density_;
    HistoryFilter filter_;
    std::vector<std::size_t> filtered_;
    std::string query_;
    std::int64_t requestedPage_ = 1;
    HistoryPage page_;
    Composition composition_ = Composition::empty;
    std::optional<TranscriptEntry> entryToDelete_;
    // The list's identity: a new page or query shows a new list from its top.
    std::optional<HistoryListIdentity> listIdentity_;
    std::set<std::string> expanded_;
    QVBoxLayout* column_ = nullptr;
    HistoryFilterToolbar* toolbar_ = nullptr;
    QWidget* toolbarGap_ = nullptr;
    QWidget* body_ = nullptr;
    QScrollArea* list_ = nullptr;
    // The list's card and the next of the page's rows to build into it.
    RowGroup* rows_ = nullptr;
    std::int64_t nextRow_ = 0;
    platform::runtime::Subscription entriesObservation_;
    platform::runtime::Subscription densityObservation_;
};

}  // namespace quenly
