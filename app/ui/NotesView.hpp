#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"
#include "platform/runtime/Subscription.hpp"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace quenly {

class DailyNotesStore;
class NotesDayHeader;
class NotesMonthRow;
class NotesSectionView;

// The Notes page: the days with notes in a tree of collapsible months beside a reader of one
// day, which can be edited in place. Edits go through the shared editor; switching days and
// leaving the page close the editing session only once everything is written. The page's
// tasks hold the editor and the store, never the page. Main thread only.
class NotesView : public QWidget {
public:
    enum class Composition { empty, browser };

    static constexpr int treeWidth = 196;
    static constexpr int readerMaximumWidth = 640;

    NotesView(DailyNotesStore& notes, std::shared_ptr<NotesDayDraftEditor> editor, QWidget* parent = nullptr);
    ~NotesView() override;

    Composition composition() const { return composition_; }
    const NotesReaderState& readerState() const { return reader_; }
    const std::optional<std::string>& focusedDayID() const { return focusedDayID_; }
    const std::optional<NotesEditorField>& editorFocus() const { return editorFocus_; }
    // The heading of the day shown; none without a day.
    NotesDayHeader* dayHeader() const { return header_; }
    const std::vector<NotesSectionView*>& sections() const { return sections_; }
    QScrollArea* treeScroll() const { return treeScroll_; }
    QScrollArea* readerScroll() const { return readerScroll_; }

    // A click on a day row; switching away from a day in editing waits for its session to close.
    void select(const std::string& day);
    void toggle(const std::string& month);
    // The up and down arrows in the tree.
    void move(int offset);

private:
    struct Shown {
        std::vector<NotesMonthGroup> groups;
        std::optional<std::string> dayID;
    };

    void observe();
    void scheduleRefresh();
    void scheduleStatus();
    void refresh();
    void setComposition(Composition composition);
    void buildTree(const std::vector<NotesMonthGroup>& groups);
    void buildReader();
    // Builds up to `count` more notes of the day shown, in order, starting sections as needed.
    void buildNotes(std::size_t count);
    void addSection();
    void fillReader();
    int builtHeight(int width) const;
    bool isDayComplete() const;
    void scheduleNotes();
    std::string readerKey() const;
    NotesEntryOrder order(const DailyNoteDocument& document) const;
    void editOrDone();
    void toggleOrder();
    void flushInBackground();
    void focusTitle();
    void clearEditorFocus();
    void focusDayRow();
    void restoreEditorFocus();
    void watchFocus(QWidget& widget, NotesEditorField field);
    bool eventFilter(QObject* watched, QEvent* event) override;

    DailyNotesStore& notes_;
    std::shared_ptr<NotesDayDraftEditor> editor_;
    NotesLocale locale_;
    std::optional<std::string> requestedDayID_;
    std::set<std::string> collapsedMonths_;
    std::optional<NotesOrderOverride> orderOverride_;
    std::optional<std::string> focusedDayID_;
    std::optional<NotesEditorField> editorFocus_;

    Composition composition_ = Composition::empty;
    Shown shown_;
    NotesReaderState reader_;
    std::string treeKey_;
    std::string builtReaderKey_;
    bool refreshPending_ = false;
    bool rebuilding_ = false;

    QVBoxLayout* column_;
    QWidget* body_ = nullptr;
    QScrollArea* treeScroll_ = nullptr;
    // The tree's months as last built, whose chevrons the next build carries on.
    std::vector<QPointer<NotesMonthRow>> monthRows_;
    QScrollArea* readerScroll_ = nullptr;
    NotesDayHeader* header_ = nullptr;
    std::vector<NotesSectionView*> sections_;
    // The day's sections in reading order; those past `sections_` are not built yet.
    std::vector<DailyNoteSection> arranged_;
    QVBoxLayout* readerColumn_ = nullptr;
    platform::runtime::Subscription documentsObservation_;
    platform::runtime::Subscription statusObservation_;
    platform::runtime::Subscription dayObservation_;
};

}  // namespace quenly
