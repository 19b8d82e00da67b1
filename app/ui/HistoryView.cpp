/*
 * Shows the History page: a header, a search and page toolbar, and below them one body rebuilt on
 * every refresh as an empty state, a no-results state or a scrolling list of rows. refresh is the
 * single path: it filters the stored entries by the query, cuts out the requested page, picks the
 * composition and swaps the body. Query changes, page requests, store updates and density changes
 * all end in refresh. Rows are built a few at a time, first on show and then one batch per
 * event-loop turn after the list first paints; scroll position and expanded rows survive a refresh
 * only while the page number and query stay the same.
 */
#include "app/ui/HistoryView.hpp"

#include "app/DictationCoordinator.hpp"
#include "app/HistoryStore.hpp"
#include "app/SettingsStore.hpp"
#include "app/ui/ConfirmationPresenter.hpp"
#include "app/ui/ContentUnavailableView.hpp"
#include "app/ui/HistoryFilterToolbar.hpp"
#include "app/ui/HistoryRow.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/RowDivider.hpp"
#include "app/ui/RowGroup.hpp"
#include "platform/foundation/Locale.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quenly {

namespace {

constexpr int listWidth = 640;
// Rows built before the list first paints, and then on each turn after it until the page is
// complete: about what the first screen shows, each turn well within a frame.
constexpr std::int64_t rowsPerTurn = 4;

}  // namespace

HistoryView::HistoryView(DictationCoordinator& coordinator, HistoryStore& history, SettingsStore& settings,
                         MainWindowPorts ports, QWidget* parent)
    : MainBoundedPage(new QWidget, parent),
      coordinator_(coordinator),
      history_(history),
      settings_(settings),
      ports_(ports),
      entries_(history.entries()),
      density_(settings.historyDisplayDensity()) {
    // Everything sits in one column of the bounded page's content widget; the body is appended
    // last, with stretch, under the toolbar gap.
    column_ = new QVBoxLayout(&content());
    column_->setContentsMargins(30, 30, 30, 30);
    column_->setSpacing(0);
    column_->addWidget(new PageHeader(QStringLiteral("History"), QStringLiteral("Finished transcriptions, stored on this computer.")));
    column_->addSpacing(16);
    toolbar_ = new HistoryFilterToolbar(
        settings_, [this](const std::string& query) { setQuery(query); },
        [this](std::int64_t number) { goToPage(number); });
    toolbar_->setObjectName(QStringLiteral("historyToolbar"));
    column_->addWidget(toolbar_);
    toolbarGap_ = new QWidget;
    toolbarGap_->setFixedHeight(12);
    column_->addWidget(toolbarGap_);
    // Store changes and density changes both end in refresh, so the list follows them without
    // reopening the page.
    entriesObservation_ = history_.subscribeEntries(
        [this](const std::vector<TranscriptEntry>& entries) { entriesChanged(entries); });
    // Observers hear of a new density before the store returns it.
    densityObservation_ = settings_.subscribeHistoryDisplayDensity([this](const HistoryDisplayDensity& density) {
        density_ = density;
        refresh();
    });
    // The first refresh builds the initial body; rows themselves wait until the page is visible.
    refresh();
}

void HistoryView::setQuery(const std::string& query) {
    // An unchanged query returns early, so neither the list nor the current page is touched.
    if (query == query_) return;
    query_ = query;
    toolbar_->setQuery(query);
    // A new query always starts at page 1, since the old page number may not exist among the new
    // results.
    if (requestedPage_ != 1) requestedPage_ = 1;
    refresh();
}

void HistoryView::goToPage(std::int64_t number) {
    // The request is normalized against the current filtered count; a request that resolves to the
    // page already requested does nothing.
    const auto normalized =
        HistoryPagination::normalizedRequest(number, static_cast<std::int64_t>(filtered_.size()), pageSize);
    if (normalized == requestedPage_) return;
    requestedPage_ = normalized;
    refresh();
}

void HistoryView::entriesChanged(const std::vector<TranscriptEntry>& entries) {
    // The requested page is renormalized only when the match count changed, so a page that no
    // longer exists is not kept as the request.
    const auto before = filtered_.size();
    entries_ = entries;
    filtered_ = filter_.matching(entries_, query_, platform::foundation::Locale::currentIdentifier());
    if (filtered_.size() != before) {
        const auto normalized = HistoryPagination::normalizedRequest(
            requestedPage_, static_cast<std::int64_t>(filtered_.size()), pageSize);
        if (normalized != requestedPage_) requestedPage_ = normalized;
    }
    refresh();
}

void HistoryView::refresh() {
    // filtered_ holds indexes into entries_, not copies, so makeRow looks each entry up through
    // it.
    filtered_ = filter_.matching(entries_, query_, platform::foundation::Locale::currentIdentifier());
    page_ = HistoryPagination::page(requestedPage_, static_cast<std::int64_t>(filtered_.size()), pageSize);
    // No stored entries at all is empty; entries but an empty page range is noMatches; only a
    // non-empty page shows transcripts.
    composition_ = entries_.empty()       ? Composition::empty
                   : page_.range.empty()  ? Composition::noMatches
                                          : Composition::transcripts;
    // Toolbar and gap hide only when the store has nothing; with entries but no matches the search
    // stays usable.
    toolbar_->setVisible(!entries_.empty());
    toolbarGap_->setVisible(!entries_.empty());
    toolbar_->setPage(page_.range.empty() ? std::nullopt : std::optional(page_));

    const HistoryListIdentity identity{page_.number, query_};
    // The same list means transcripts shown for the same page number and query; only then are
    // scroll position and expanded rows kept.
    const bool sameList = composition_ == Composition::transcripts && listIdentity_ == identity;
    const int scrolled = sameList && list_ ? list_->verticalScrollBar()->value() : 0;
    if (!sameList) expanded_.clear();
    listIdentity_ = composition_ == Composition::transcripts ? std::optional(identity) : std::nullopt;
    // The old body is hidden at once and destroyed through deleteLater, which waits for the event
    // loop, so a refresh reached while one of its widgets handles an event does not delete that
    // widget under it.
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    // list_ and rows_ are cleared before makeBody, so they are non-null only when makeList ran; a
    // batch still queued compares rows_ and stops.
    list_ = nullptr;
    rows_ = nullptr;
    body_ = makeBody();
    // When the same list had been scrolled, showRows gets the page's upper bound as its count,
    // which builds every remaining row so the kept offset is reachable; otherwise only rowsPerTurn
    // rows come first.
    column_->addWidget(body_, 1);
    // Rows are laid out within the shown page, so that their labels take its theme: a page made
    // apart from its window lays them out once it shows. A place kept further down the same
    // list needs the rows above it.
    if (list_ && isVisible()) showRows(sameList && scrolled > 0 ? page_.range.upperBound : rowsPerTurn, scrolled);
}

void HistoryView::showEvent(QShowEvent* event) {
    // A list built while hidden has no widget yet; showing builds its first rowsPerTurn rows from
    // the top.
    if (list_ && !list_->widget()) showRows(rowsPerTurn, 0);
    MainBoundedPage::showEvent(event);
}

void HistoryView::showRows(std::int64_t first, int scrolled) {
    buildRows(first);
    // The scroll area takes the canvas around the row group; the offset is set after the rows
    // exist, so it is not clamped to a shorter list.
    list_->setWidget(rows_->parentWidget());
    list_->verticalScrollBar()->setValue(scrolled);
    // If rows remain, the filter waits for the group's first paint to start the per-turn batches.
    if (nextRow_ < page_.range.upperBound) rows_->installEventFilter(this);
}

QWidget* HistoryView::makeBody() {
    switch (composition_) {
        case Composition::empty:
            return new ContentUnavailableView(
                "waveform.badge.mic", QStringLiteral("No transcriptions yet"),
                QStringLiteral("Trigger dictation, speak, and finished transcriptions land here."));
        case Composition::noMatches:
            return new ContentUnavailableView(
                "magnifyingglass", QStringLiteral("No Results for \u201C%1\u201D").arg(qtText(query_)),
                QStringLiteral("Check the spelling or try a new search."));
        case Composition::transcripts:
            break;
    }
    // Only transcripts reaches here, since the other compositions return their own views.
    return makeList();
}

QWidget* HistoryView::makeList() {
    list_ = new QScrollArea;
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setFrameShape(QFrame::NoFrame);
    // Resizable contents let the canvas follow the viewport width, while the row group is capped
    // at listWidth and pinned to the top.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    auto* canvas = new QWidget;
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(0, 0, 0, 0);
    auto* group = new RowGroup;
    group->setObjectName(QStringLiteral("historyRows"));
    group->setMaximumWidth(listWidth);
    row->addWidget(group, 1, Qt::AlignTop);
    row->addStretch(0);
    rows_ = group;
    // Building restarts at the page's first filtered index; nextRow_ counts filtered positions,
    // not positions within the page.
    nextRow_ = page_.range.lowerBound;
    return list_;
}

void HistoryView::buildRows(std::int64_t count) {
    for (; count > 0 && nextRow_ < page_.range.upperBound; --count, ++nextRow_) {
        // A divider goes before every row but the page's first. Example: a range starting at 20
        // puts no divider before row 20, and one before 21, 22 and so on.
        if (nextRow_ > page_.range.lowerBound) rows_->addRow(new RowDivider);
        rows_->addRow(makeRow(nextRow_));
    }
}

// The rest of the page follows the list's first paint a turn at a time, for as long as the same
// list is shown.
bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
    // Only the group's first paint matters; the filter is removed at once so later paints schedule
    // nothing.
    if (watched == rows_ && event->type() == QEvent::Paint) {
        rows_->removeEventFilter(this);
        scheduleRows();
    }
    return MainBoundedPage::eventFilter(watched, event);
}

void HistoryView::scheduleRows() {
    // The chain ends once nextRow_ reaches the page's upper bound.
    if (nextRow_ >= page_.range.upperBound) return;
    // Queued with rows_ as context, the call waits for a turn of the event loop and is dropped if
    // that group is destroyed; the rows_ check also stops it when refresh replaced the list.
    // Example: a 20-row page builds 4 rows at show, then 4 per turn over four more turns.
    QMetaObject::invokeMethod(
        rows_,
        [this, group = rows_] {
            if (rows_ != group) return;
            buildRows(rowsPerTurn);
            scheduleRows();
        },
        Qt::QueuedConnection);
}

QWidget* HistoryView::makeRow(std::int64_t index) {
    // index is a position in filtered_, which yields the entry's index in entries_.
    const TranscriptEntry& entry = entries_[filtered_[static_cast<std::size_t>(index)]];
    // Expansion is remembered by entry id, so it survives rebuilding the rows of the same list.
    const std::string key = entry.id.string();
    // The paste callback copies the text and the delete callback copies the whole entry, so
    // neither relies on entries_ staying unchanged.
    auto* historyRow = new HistoryRow(
        entry, density_, expanded_.contains(key), ports_.pasteboard,
        HistoryRow::Actions{
            .paste = [this, text = entry.text] { coordinator_.pasteTranscript(text); },
            .requestDelete = [this, entry] { requestDelete(entry); },
            .expandedChanged =
                [this, key](bool expanded) {
                    if (expanded) {
                        expanded_.insert(key);
                    } else {
                        expanded_.erase(key);
                    }
                },
        });
    // Row names count from 0 within the page: the first row of any page is historyRow.0.
    historyRow->setObjectName(QStringLiteral("historyRow.%1").arg(index - page_.range.lowerBound));
    return historyRow;
}

void HistoryView::requestDelete(const TranscriptEntry& entry) {
    // One deletion is pending at a time; a second request replaces the stored entry before the
    // first answer arrives.
    entryToDelete_ = entry;
    ports_.confirmations.present(
        Confirmation{QStringLiteral("Delete this transcription?"),
                     QStringLiteral("This permanently removes it from your local history."), QStringLiteral("Delete"),
                     QStringLiteral("Cancel")},
        this, [page = QPointer<HistoryView>(this)](bool confirmed) {
            // The QPointer lets an answer that arrives after the page is destroyed be ignored.
            if (page) page->answerDelete(confirmed);
        });
}

void HistoryView::answerDelete(bool confirmed) {
    // A moved-from optional stays engaged, so it is reset explicitly; the entry is taken first, so
    // entryToDelete() reports none whatever the answer.
    const auto pending = std::move(entryToDelete_);
    entryToDelete_.reset();
    // A cancel, or an answer with nothing pending, deletes nothing.
    if (confirmed && pending) history_.deleteEntry(pending->id);
}

}  // namespace quenly
