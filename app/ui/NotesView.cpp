/*
 * Shows the notes page: a header, then either an empty notice or a tree of months and days beside
 * a reader of one day. Changes in the store's documents, the editor's day and its save status
 * arrive through subscriptions and are posted to the editor's executor. `refresh` then regroups
 * the documents and resolves the shown day and its mode. It rebuilds the tree or reader only when
 * a string key of what they show differs. The reader builds notes lazily: enough to fill its
 * height, then `notesPerTurn` per posted turn. An event filter tracks focus so that rebuilds can
 * restore it.
 */
#include "app/ui/NotesView.hpp"

#include "app/DailyNotesStore.hpp"
#include "app/ui/ContentUnavailableView.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/NotesDayHeader.hpp"
#include "app/ui/NotesDayRow.hpp"
#include "app/ui/NotesEntryField.hpp"
#include "app/ui/NotesEntryRow.hpp"
#include "app/ui/NotesMonthRow.hpp"
#include "app/ui/NotesSectionView.hpp"
#include "app/ui/PageHeader.hpp"
#include "app/ui/QtText.hpp"
#include "app/ui/ThemeEnvironment.hpp"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>
#include <map>

namespace quenly {

using platform::runtime::Task;

namespace {

// Notes built on each turn after the first paint until the day is complete, each turn well
// within a frame; before the first paint only those the reader's height shows are built.
constexpr std::size_t notesPerTurn = 8;

const QString pageSubtitle = QStringLiteral("Daily voice notes, written to this computer.");
const QString emptyDescription = QStringLiteral(
    "Hold Right Ctrl and press N to dictate into today's note. Nothing is typed into the app in front of you: each "
    "recording is appended here with the time you spoke it.");

// The tree's column: the shared surface with rounded corners.
class TreeColumn : public QWidget {
public:
    TreeColumn() {
        setObjectName(QStringLiteral("notesTree"));
        setAccessibleName(QStringLiteral("Days with notes"));
        setFixedWidth(NotesView::treeWidth);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintMainSurface(painter, QRectF(rect()), ThemeEnvironment::of(this), 16);
    }
};

// Resizable content with no horizontal bar takes the viewport's width, so notes wrap to it instead
// of scrolling sideways.
QScrollArea* transparentScroll() {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A click in the page leaves the keyboard focus where it was.
    scroll->setFocusPolicy(Qt::NoFocus);
    // No style sheet: one on the area would restyle every widget inside it.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// The old content may be running the handler of one of its own buttons: it goes a turn later.
// Its focus is dropped first, so that Qt does not hand it on to a widget of the new content.
void replaceContent(QScrollArea& scroll, QWidget* content) {
    if (QWidget* old = scroll.takeWidget()) {
        if (QWidget* focused = QApplication::focusWidget(); focused && old->isAncestorOf(focused)) focused->clearFocus();
        old->hide();
        old->deleteLater();
    }
    scroll.setWidget(content);
}

QWidget* transparentContent() {
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    // Translucent, so the surface painted behind the scroll area shows through.
    content->setAttribute(Qt::WA_TranslucentBackground);
    return content;
}

// The page is held by `QPointer` because the close may finish after the page is gone. `finish`
// runs only when the session ended and the page still exists.
Task<> closeEditing(QPointer<NotesView> page, std::shared_ptr<NotesDayDraftEditor> editor, DailyNotesStore& store,
                    std::function<void(NotesView&)> finish) {
    const bool ended = co_await NotesDayEditor::closeSession(editor, store);
    if (ended && page) finish(*page);
}

Task<> flushOnce(std::shared_ptr<NotesDayDraftEditor> editor, DailyNotesStore& store) {
    co_await editor->flush(store);
}

// Runs after the page is destroyed. The session ends only if the flush wrote, no page presents the
// editor any more, and it is still the session of `token`. A session begun meanwhile is therefore
// left alone.
Task<> leaving(std::shared_ptr<NotesDayDraftEditor> editor, DailyNotesStore& store, NotesSessionToken token) {
    const bool written = co_await editor->flush(store);
    if (written && !editor->isPresented() && editor->token() == token) editor->end();
}

}  // namespace

NotesView::NotesView(DailyNotesStore& notes, std::shared_ptr<NotesDayDraftEditor> editor, QWidget* parent)
    : QWidget(parent), notes_(notes), editor_(std::move(editor)), locale_(NotesLocale::current()) {
    column_ = new QVBoxLayout(this);
    column_->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Notes"), pageSubtitle);
    header->setObjectName(QStringLiteral("notesPageHeader"));
    column_->addWidget(header);
    // Presented before the first refresh, and withdrawn in the destructor before `leaving` checks
    // it.
    editor_->setPresented(true);
    observe();
    refresh();
}

NotesView::~NotesView() {
    editor_->setPresented(false);
    // Only an open session, known by its token, needs a final flush.
    if (const auto token = editor_->token()) {
        platform::runtime::spawn(editor_->executor(), leaving(editor_, notes_, *token));
    }
}

void NotesView::observe() {
    // Observers hear of a change before the value holds it: the page looks again a turn later.
    documentsObservation_ = notes_.documents().subscribe([this](const auto&) { scheduleRefresh(); });
    // A status changes the heading alone: the first keystroke of a burst publishes one.
    statusObservation_ = editor_->subscribeStatus([this](const NotesSaveStatus&) { scheduleStatus(); });
    dayObservation_ = editor_->subscribeDayID([this](const auto&) { scheduleRefresh(); });
}

void NotesView::scheduleRefresh() {
    // `std::exchange` returns the old flag, so while a refresh is pending further changes add
    // nothing and a burst costs one refresh. The flag is cleared before refreshing, so a change
    // made during the refresh schedules another.
    if (std::exchange(refreshPending_, true)) return;
    editor_->executor().post([page = QPointer<NotesView>(this)] {
        if (!page) return;
        page->refreshPending_ = false;
        page->refresh();
    });
}

void NotesView::scheduleStatus() {
    // Not coalesced. `header_` is null while the page is empty or shows no day, and the check
    // skips those cases.
    editor_->executor().post([page = QPointer<NotesView>(this)] {
        if (page && page->header_) page->header_->setStatus(page->editor_->status());
    });
}

void NotesView::refresh() {
    // Reread each time, since its calendar and current time feed the grouping and the ordering.
    locale_ = NotesLocale::current();
    const auto& documents = notes_.documents().value();
    shown_.groups = NotesMonthGrouping::groups(documents, locale_.calendar());
    // A day chosen in the tree wins over the editor's day. `resolve` may return no document, which
    // leaves the reader empty.
    const auto requested = requestedDayID_ ? requestedDayID_ : editor_->dayID();
    reader_.document = NotesSelection::resolve(requested, documents);
    shown_.dayID = reader_.document ? std::optional(reader_.document->id) : std::nullopt;
    // Editing only when the editor has a day and it is the day shown; editing another day leaves
    // this one reading.
    reader_.mode = editor_->dayID() && editor_->dayID() == shown_.dayID ? NotesReaderMode::editing
                                                                          : NotesReaderMode::reading;
    setComposition(documents.empty() ? Composition::empty : Composition::browser);
    if (composition_ == Composition::empty) return;
    buildTree(shown_.groups);
    // Both builders compare keys, so a refresh that changes nothing keeps the widgets, their focus
    // and the scroll place.
    if (readerKey() != builtReaderKey_) buildReader();
    if (header_) header_->setStatus(editor_->status());
}

void NotesView::setComposition(Composition composition) {
    // The same composition with a body already built is kept. Otherwise the old body goes a turn
    // later, and every pointer and key into it is reset, so the next `buildTree` and `buildReader`
    // start afresh.
    if (composition == composition_ && body_) return;
    composition_ = composition;
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    treeScroll_ = readerScroll_ = nullptr;
    header_ = nullptr;
    sections_.clear();
    arranged_.clear();
    readerColumn_ = nullptr;
    treeKey_.clear();
    builtReaderKey_.clear();
    body_ = new QWidget;
    if (composition == Composition::empty) {
        column_->setContentsMargins(30, 30, 30, 30);
        column_->setSpacing(16);
        auto* layout = new QVBoxLayout(body_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ContentUnavailableView("note.text", QStringLiteral("No notes yet"), emptyDescription));
        column_->addWidget(body_, 1);
        return;
    }
    column_->setContentsMargins(30, 30, 30, 16);
    column_->setSpacing(18);
    body_->setObjectName(QStringLiteral("notesBrowser"));
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(18);
    auto* tree = new TreeColumn;
    auto* treeLayout = new QVBoxLayout(tree);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeScroll_ = transparentScroll();
    treeScroll_->setObjectName(QStringLiteral("notesTreeScroll"));
    treeLayout->addWidget(treeScroll_);
    row->addWidget(tree);
    readerScroll_ = transparentScroll();
    readerScroll_->setObjectName(QStringLiteral("notesReader"));
    readerScroll_->setAccessibleName(QStringLiteral("Daily note"));
    readerScroll_->setMaximumWidth(readerMaximumWidth);
    // The reader's height, once known and whenever it grows, decides how many notes to build.
    readerScroll_->viewport()->installEventFilter(this);
    row->addWidget(readerScroll_, 1, Qt::AlignLeft);
    row->addStretch(0);
    column_->addWidget(body_, 1);
}

void NotesView::buildTree(const std::vector<NotesMonthGroup>& groups) {
    // The key holds everything the rows show. Example: shown day `d1`, month `m2` collapsed, and
    // one month `m1` holding `d1` with 3 notes give `d1|m2,|m1;d1:3:` followed by the row title.
    std::string key = shown_.dayID.value_or("") + "|";
    for (const auto& month : collapsedMonths_) key += month + ",";
    for (const auto& group : groups) {
        key += "|" + group.id;
        for (const auto& document : group.documents) {
            key += ";" + document.id + ":" + std::to_string(document.entries.size()) + ":" +
                   NotesPresentation::dayRowTitle(document, locale_);
        }
    }
    if (key == treeKey_) return;
    treeKey_ = key;
    // Taken before the content is replaced, so that focus can move onto the new row for the same
    // day.
    const bool hadFocus = treeScroll_->widget() && treeScroll_->widget()->isAncestorOf(QApplication::focusWidget());
    // A toggled month's chevron turns on from where the old row left it.
    std::map<std::string, double> turns;
    for (const auto& row : monthRows_) {
        // Rows already deleted are skipped; a month with no previous row starts its chevron at
        // rest.
        if (row) turns[row->month()] = row->turn();
    }
    monthRows_.clear();
    // Suppresses the focus bookkeeping in `eventFilter` while old rows lose focus and new ones are
    // made.
    rebuilding_ = true;
    auto* content = transparentContent();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(0);
    for (const auto& group : groups) {
        const bool expanded = !collapsedMonths_.contains(group.id);
        const auto turned = turns.find(group.id);
        auto* month = new NotesMonthRow(group, expanded, locale_, [this, id = group.id] { toggle(id); },
                                        turned == turns.end() ? std::nullopt : std::optional(turned->second));
        monthRows_.emplace_back(month);
        rows->addWidget(month);
        // A collapsed month shows its row alone.
        if (!expanded) continue;
        for (const auto& document : group.documents) {
            auto* day = new NotesDayRow(document, document.id == shown_.dayID, locale_,
                                        [this, id = document.id] { select(id); }, [this](int offset) { move(offset); });
            // The filter records which day row holds the focus.
            day->installEventFilter(this);
            rows->addWidget(day);
        }
    }
    // Keeps the rows at the top of a tall column.
    rows->addStretch(1);
    replaceContent(*treeScroll_, content);
    rebuilding_ = false;
    if (hadFocus) focusDayRow();
}

std::string NotesView::readerKey() const {
    if (!reader_.document) return "none";
    const DailyNoteDocument& document = *reader_.document;
    const bool reading = reader_.mode == NotesReaderMode::reading;
    // Example: day `d1` being edited, with entries `a` and `b` and order number k, gives
    // `d1|editing|k||2|a|b`. While reading, the title and each entry's text join the key, so
    // stored changes rebuild the reader.
    std::string key = document.id + (reading ? "|reading|" : "|editing|") +
                      std::to_string(static_cast<int>(order(document))) + "|" +
                      (reading ? NotesPresentation::dayTitle(document, locale_) : "") + "|" +
                      std::to_string(document.entries.size());
    // Fields being edited keep their widgets (and the cursor) while only texts change.
    for (const auto& entry : document.entries) key += "|" + entry.id.string() + (reading ? ":" + entry.text : "");
    return key;
}

NotesEntryOrder NotesView::order(const DailyNoteDocument& document) const {
    return NotesEntryOrdering::order(document, orderOverride_, locale_.now, locale_.calendar());
}

void NotesView::buildReader() {
    // Read from the previous key before it is replaced. The trailing `|` keeps a day `d1` from
    // matching `d10`. A previous header means a previous document was shown.
    const bool sameDay = !builtReaderKey_.empty() && header_ && reader_.document &&
                         builtReaderKey_.starts_with(reader_.document->id + "|");
    builtReaderKey_ = readerKey();
    rebuilding_ = true;
    // Pointers into the old content, which `replaceContent` discards below.
    header_ = nullptr;
    sections_.clear();
    arranged_.clear();
    readerColumn_ = nullptr;
    auto* content = transparentContent();
    if (reader_.document) {
        const DailyNoteDocument& document = *reader_.document;
        readerColumn_ = new QVBoxLayout(content);
        readerColumn_->setContentsMargins(16, 16, 16, 16);
        readerColumn_->setSpacing(18);
        header_ = new NotesDayHeader(
            document, reader_.mode, order(document), editor_->titleText(document), locale_,
            NotesDayHeader::Actions{
                .setTitle = [this](std::string title) { editor_->setTitle(std::move(title), notes_); },
                .submitTitle = [this] { flushInBackground(); },
                .retry = [this] { flushInBackground(); },
                .toggleOrder = [this] { toggleOrder(); },
                .editOrDone = [this] { editOrDone(); },
            });
        readerColumn_->addWidget(header_);
        if (auto* title = header_->titleField()) watchFocus(*title, NotesEditorField::title());
        // Only the plan of sections: none is built yet, and `addSection` inserts each one before
        // the stretch added next.
        arranged_ = NotesEntryOrdering::arrange(order(document), DailyNoteGrouping::sections(document.entries));
        readerColumn_->addStretch(1);
    }
    // Read before the new content replaces the old and changes the scroll range.
    const int scrolled = readerScroll_->verticalScrollBar()->value();
    // A place kept further down the same day needs the notes above it.
    if (sameDay && scrolled > 0) buildNotes(std::numeric_limits<std::size_t>::max());
    replaceContent(*readerScroll_, content);
    // Another day starts at the top.
    readerScroll_->verticalScrollBar()->setValue(sameDay ? scrolled : 0);
    // Builds what the viewport shows now; `scheduleNotes` then builds the rest over later turns.
    fillReader();
    rebuilding_ = false;
    restoreEditorFocus();
    scheduleNotes();
}

// Builds notes until they reach the bottom of the reader as it is sized now; a reader that has
// no size yet (a page not shown) builds when it gets one.
void NotesView::fillReader() {
    if (!readerColumn_ || !readerScroll_->isVisible()) return;
    const QWidget& viewport = *readerScroll_->viewport();
    // Example: scrolled to 0 with a viewport 600 high, notes are built one at a time until their
    // end reaches 600 or the day is complete.
    const int bottom = readerScroll_->verticalScrollBar()->value() + viewport.height();
    while (!isDayComplete() && builtHeight(viewport.width()) < bottom) buildNotes(1);
}

// Where the notes built so far end at `width`; new sections are not shown yet, so the column
// does not hear of their growth by itself.
int NotesView::builtHeight(int width) const {
    readerColumn_->invalidate();
    // A layout without height-for-width answers -1, and the size hint stands in. The bottom margin
    // is not part of the notes: a height of 640 with a margin of 16 gives 624.
    const int height = readerColumn_->totalHeightForWidth(width);
    const int bottomMargin = readerColumn_->contentsMargins().bottom();
    return (height >= 0 ? height : readerColumn_->totalSizeHint().height()) - bottomMargin;
}

bool NotesView::isDayComplete() const {
    // Sections are built in order, so only the last can be unfinished. With no sections planned,
    // the day is complete at once.
    return sections_.size() == arranged_.size() && (sections_.empty() || sections_.back()->isComplete());
}

void NotesView::buildNotes(std::size_t count) {
    while (count > 0) {
        // Moves to the next planned section once the current one is full, and stops when none is
        // left, even with `count` remaining.
        if (sections_.empty() || sections_.back()->isComplete()) {
            if (sections_.size() == arranged_.size()) return;
            addSection();
        }
        NotesSectionView& section = *sections_.back();
        const std::size_t built = section.buildRows(count);
        count -= built;
        const auto& rows = section.rows();
        // Only the rows just built are newly watched; rows in reading mode have no field.
        for (auto row = rows.end() - static_cast<std::ptrdiff_t>(built); row != rows.end(); ++row) {
            if ((*row)->field()) watchFocus(*(*row)->field(), NotesEditorField::entryField((*row)->entry().id));
        }
    }
}

void NotesView::addSection() {
    auto* view = new NotesSectionView(
        arranged_[sections_.size()], reader_.mode, locale_,
        [this](const DailyNoteEntry& entry) { return editor_->entryText(entry); },
        [this](std::string value, const DailyNoteEntry& entry) { editor_->setText(std::move(value), entry, notes_); });
    sections_.push_back(view);
    // Before the closing stretch.
    readerColumn_->insertWidget(readerColumn_->count() - 1, view);
}

// The rest of the day follows a turn at a time, for as long as the same content is shown.
void NotesView::scheduleNotes() {
    if (isDayComplete()) return;
    // The task stops once the page is gone or its reader shows other content, so a rebuilt or
    // destroyed reader ends the chain.
    editor_->executor().post([page = QPointer<NotesView>(this), content = QPointer<QWidget>(readerScroll_->widget())] {
        if (!page || !content || !page->readerScroll_ || page->readerScroll_->widget() != content) return;
        page->rebuilding_ = true;
        page->buildNotes(notesPerTurn);
        page->rebuilding_ = false;
        // Focus wanted on a note not yet built lands once a later batch builds it.
        page->restoreEditorFocus();
        page->scheduleNotes();
    });
}

void NotesView::select(const std::string& day) {
    // Choosing the shown day again only moves the focus to its row.
    if (shown_.dayID == day) {
        focusedDayID_ = day;
        focusDayRow();
        return;
    }
    // An open session is closed first. If closing fails nothing changes; otherwise the choice is
    // applied once the session has ended.
    if (editor_->dayID()) {
        platform::runtime::spawn(editor_->executor(),
                                 closeEditing(this, editor_, notes_, [day](NotesView& page) {
                                     page.clearEditorFocus();
                                     page.requestedDayID_ = day;
                                     page.focusedDayID_ = day;
                                     page.refresh();
                                     page.focusDayRow();
                                 }));
        return;
    }
    requestedDayID_ = day;
    focusedDayID_ = day;
    refresh();
    focusDayRow();
}

void NotesView::toggle(const std::string& month) {
    // `erase` returns 0 for an expanded month, which is then collapsed. The tree key includes the
    // collapsed months, so the refresh rebuilds the tree.
    if (!collapsedMonths_.erase(month)) collapsedMonths_.insert(month);
    refresh();
}

void NotesView::move(int offset) {
    const auto destination =
        NotesTreeRouting::destination(offset, shown_.groups, collapsedMonths_, focusedDayID_, shown_.dayID);
    // Without a destination nothing changes.
    if (destination) select(*destination);
}

void NotesView::editOrDone() {
    if (!reader_.document) return;
    // While editing, this acts as done: close the session, then refresh to re-derive the mode.
    if (reader_.mode == NotesReaderMode::editing) {
        platform::runtime::spawn(editor_->executor(), closeEditing(this, editor_, notes_, [](NotesView& page) {
                                     page.clearEditorFocus();
                                     page.refresh();
                                 }));
        return;
    }
    // Pins the shown day to this document before the session begins; the refresh then re-derives
    // the mode from the editor's day.
    requestedDayID_ = reader_.document->id;
    editor_->begin(*reader_.document);
    refresh();
    // The title field takes the focus a turn later, once it exists.
    editor_->executor().post([page = QPointer<NotesView>(this)] {
        if (page) page->focusTitle();
    });
}

void NotesView::toggleOrder() {
    if (!reader_.document) return;
    // The override names the document, so it flips this day's order. The order is part of the
    // reader key, so the refresh rebuilds the reader.
    orderOverride_ = NotesOrderOverride{reader_.document->id, NotesEntryOrdering::other(order(*reader_.document))};
    refresh();
}

void NotesView::flushInBackground() { platform::runtime::spawn(editor_->executor(), flushOnce(editor_, notes_)); }

void NotesView::focusTitle() {
    editorFocus_ = NotesEditorField::title();
    restoreEditorFocus();
}

void NotesView::clearEditorFocus() {
    // Forgets the wanted field and drops any focus held inside the reader, so no rebuild puts it
    // back.
    editorFocus_.reset();
    QWidget* focused = QApplication::focusWidget();
    if (focused && readerScroll_ && readerScroll_->isAncestorOf(focused)) focused->clearFocus();
}

void NotesView::focusDayRow() {
    if (!focusedDayID_ || !treeScroll_ || !treeScroll_->widget()) return;
    const QString name = QStringLiteral("notesDay.") + qtText(*focusedDayID_);
    // Found by object name. A day hidden in a collapsed month has no row, and then nothing is
    // focused.
    if (auto* row = treeScroll_->widget()->findChild<QWidget*>(name)) row->setFocus(Qt::OtherFocusReason);
}

void NotesView::restoreEditorFocus() {
    if (!editorFocus_ || !header_) return;
    // An empty entry means the title field.
    if (!editorFocus_->entry) {
        if (auto* title = header_->titleField()) title->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (NotesSectionView* section : sections_) {
        for (NotesEntryRow* row : section->rows()) {
            if (row->field() && row->entry().id == *editorFocus_->entry) row->field()->setFocus(Qt::OtherFocusReason);
        }
    }
}

void NotesView::watchFocus(QWidget& widget, NotesEditorField field) {
    widget.installEventFilter(this);
    // The property tells `eventFilter` which field this is: an empty string for the title, the
    // entry's id otherwise.
    widget.setProperty("notesField", QString::fromStdString(field.entry ? field.entry->string() : std::string()));
}

bool NotesView::eventFilter(QObject* watched, QEvent* event) {
    // A viewport resize fills the reader to its new height. The flag keeps resizes caused by that
    // building from nesting, and the event still passes on.
    if (event->type() == QEvent::Resize && readerScroll_ && watched == readerScroll_->viewport() && !rebuilding_) {
        rebuilding_ = true;
        fillReader();
        rebuilding_ = false;
        restoreEditorFocus();
        return QWidget::eventFilter(watched, event);
    }
    // Focus changes while widgets are torn down or made would wipe the state a rebuild means to
    // restore.
    if (rebuilding_ || (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)) {
        return QWidget::eventFilter(watched, event);
    }
    // The window losing the focus leaves the page's focus where it was.
    if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
        return QWidget::eventFilter(watched, event);
    }
    const bool in = event->type() == QEvent::FocusIn;
    if (auto* day = dynamic_cast<NotesDayRow*>(watched)) {
        if (in) {
            focusedDayID_ = day->dayID();
        } else if (focusedDayID_ == day->dayID()) {
            focusedDayID_.reset();
        }
    } else if (const QVariant field = watched->property("notesField"); field.isValid()) {
        const std::string entry = field.toString().toStdString();
        const NotesEditorField which =
            entry.empty() ? NotesEditorField::title()
                          : NotesEditorField::entryField(*platform::foundation::Uuid::parse(entry));
        if (in) {
            editorFocus_ = which;
        } else if (editorFocus_ == which) {
            editorFocus_.reset();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quenly
