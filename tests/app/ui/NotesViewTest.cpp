/*
 * Drives a NotesView over a NotesFixture store and one shared NotesDayDraftEditor, checking the
 * empty state, the day browser, markdown rendering, debounced saving, failure and retry, sorting,
 * tree navigation, incremental row building and the focused-field border. The fixture's executor
 * runs the page's tasks, so each test drains work and advances time explicitly through settle and
 * settleWrites while pumping Qt's event loop alongside. Because the editor outlives any single
 * view, tests can destroy the page in the middle of a write and then inspect what the editor kept.
 * The zone and locale are pinned before the fixture reads the current time zone, and reduced
 * motion is forced on unless a test turns it off itself.
 */
#include "app/ui/NotesDayHeader.hpp"
#include "app/ui/NotesDayRow.hpp"
#include "app/ui/NotesEditorFieldBorder.hpp"
#include "app/ui/NotesEntryField.hpp"
#include "app/ui/NotesEntryRow.hpp"
#include "app/ui/NotesMonthRow.hpp"
#include "app/ui/NotesSectionView.hpp"
#include "app/ui/NotesView.hpp"
#include "app/ui/SystemColors.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/NotesFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/support/ProcessEnvironment.hpp"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;

namespace {

// Wednesday and Thursday, 10 and 11 December 2025, 09:41 in Berlin.
const Date wednesday = utc(2025, 12, 10, 8, 41);
const Date thursday = utc(2025, 12, 11, 8, 41);

// Pins the zone and the locale for the suite's tests; the process gets them back afterwards.
struct BerlinEnglish {
    // The body runs after the member guards are constructed, so the locale variables are already
    // set. tzset makes the C library reread TZ after it changes.
    BerlinEnglish() {
        process.set("TZ", "Europe/Berlin");
        tzset();
    }
    // Members are destroyed in reverse declaration order: LANG, LC_NUMERIC and LC_ALL are restored
    // before the process guard is destroyed.
    ~BerlinEnglish() = default;

    testsupport::ProcessEnvironment process;
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    // The expected strings depend on this locale for English weekday and month names and 12-hour
    // times. Under POSIX a set LC_ALL or LC_NUMERIC would take precedence over LANG, which is why
    // both are listed before it.
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
};

// Creates the view on demand with show() and keeps the store, editor and theme across views, so a
// test can close the page and open a new one on the same data. It also finds rows and fields by
// object name or entry id.
class NotesViewTest : public UiTest {
protected:
    // Reduced motion is forced on so animations land at their end at once and geometry and
    // screenshots stay stable. Tests that check motion switch it off and restore it themselves.
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::ReduceMotion::setOverride(true);
    }
    // The view is destroyed and its deferred deletions drained before the motion override and the
    // appearance scheme are reset, so no widget from this test repaints under the next test's
    // settings.
    void TearDown() override {
        view.reset();
        settle();
        platform::ui::ReduceMotion::setOverride(std::nullopt);
        platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::system);
        tzset();
    }

    // The older day gets two entries and the newer day three, with 20 passed to the seed. Its
    // entries land at 9:41, 10:01 and 10:21, one section each, which the sort and placeholder
    // tests rely on.
    void seedTwoDays() {
        older = notes.seed(wednesday, {"Water the plants", "Call Anna"});
        newer = notes.seed(thursday, {"Buy *milk*", "Pick up the parcel", "Book the dentist"}, 20);
    }

    // Any earlier view is destroyed and settled first, so its deferred deletion and pending tasks
    // finish before the new page reads the store. The theme is set before show so the first paint
    // already uses it. The last settle lets first-turn work, such as deferred focus and row
    // building, run.
    NotesView& show(QSize size = QSize(880, 640)) {
        view.reset();
        settle();
        view = std::make_unique<NotesView>(notes.store, editor);
        ThemeEnvironment::set(view.get(), theme);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->activateWindow();
        (void)QTest::qWaitForWindowActive(view.get());
        settle();
        return *view;
    }

    // Runs the page's tasks and Qt's events until neither has anything left.
    void settle() {
        // A task can post Qt events, and an event can queue tasks or deleteLater, so both sides
        // are drained for a fixed four passes. Deferred deletions are delivered explicitly so that
        // widgets dropped by a rebuild are gone before tests look up children by name.
        for (int i = 0; i < 4; ++i) {
            notes.executor.runUntilIdle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Lets the save run: the writes go to a worker and come back.
    void settleWrites(const std::function<bool()>& done) {
        // Runs the executor until done is true, then settles so the page can react to the finished
        // or failed write.
        notes.executor.runUntil(done);
        settle();
    }

    // The object name is notesDay. followed by the day id. The pointer is dereferenced without a
    // check, so call this only while that day's row is in the tree.
    NotesDayRow& dayRow(const std::string& day) { return *view->findChild<NotesDayRow*>(QString::fromStdString("notesDay." + day)); }
    NotesMonthRow& monthRow(const std::string& month) {
        return *view->findChild<NotesMonthRow*>(QString::fromStdString("notesMonth." + month));
    }
    NotesDayHeader& header() { return *view->dayHeader(); }
    std::vector<NotesEntryField*> fields() {
        std::vector<NotesEntryField*> result;
        for (auto* section : view->sections()) {
            for (auto* row : section->rows()) result.push_back(row->field());
        }
        return result;
    }
    // Searches every built row in every section for the entry id. It throws if that entry's row
    // has not been built yet, which can happen on a long day before settle.
    NotesEntryField& fieldOf(const DailyNoteEntry& entry) {
        for (auto* section : view->sections()) {
            for (auto* row : section->rows()) {
                if (row->entry().id == entry.id) return *row->field();
            }
        }
        throw std::logic_error("no field");
    }
    // The edit button also serves as Done while editing, so the same call toggles the session.
    // Settling lets the title field appear and take its focus.
    void startEditing() {
        QTest::mouseClick(&header().editButton(), Qt::LeftButton);
        settle();
    }
    // The cursor is moved to the end so typed text is appended; the expected stored strings, such
    // as the parcel entry followed by " today", depend on this.
    void type(NotesEntryField& field, const QString& text) {
        field.setFocus();
        field.moveCursor(QTextCursor::End);
        QTest::keyClicks(&field, text);
    }
    // Returns only the rows built so far; comparing the count with the document's entries shows
    // how far incremental building has reached.
    std::vector<NotesEntryRow*> builtRows() {
        std::vector<NotesEntryRow*> result;
        for (auto* section : view->sections()) result.insert(result.end(), section->rows().begin(), section->rows().end());
        return result;
    }
    // More notes than a window shows, in three sections of ten, an hour apart; the day as stored.
    DailyNoteDocument seedLongDay() {
        DailyNoteDocument day;
        for (int hour = 0; hour < 3; ++hour) {
            std::vector<std::string> texts;
            for (int i = 0; i < 10; ++i) {
                texts.push_back("Note " + std::to_string(hour * 10 + i) + " on the quarterly report and its budget");
            }
            day = notes.seed(thursday.adding(hour * 3600.0), texts);
        }
        return day;
    }
    // Returns empty while the status label is hidden, so an idle header compares equal to ""
    // instead of to stale text.
    std::string statusText() { return header().statusText().isVisibleTo(view.get()) ? header().statusText().text().toStdString() : ""; }

    // Declared before notes so that the zone and locale are pinned before the fixture reads
    // TimeZone::current().
    BerlinEnglish zone;
    NotesFixture notes{platform::foundation::TimeZone::current()};
    // One editor serves every view that show() builds, so a draft or a failed save survives the
    // view being destroyed.
    std::shared_ptr<NotesDayDraftEditor> editor = NotesDayDraftEditor::create(notes.executor);
    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    std::unique_ptr<NotesView> view;
    DailyNoteDocument older;
    DailyNoteDocument newer;
};

}  // namespace

// In each scheme, a store with no days gives the empty composition: there is no tree scroll area,
// the explanatory labels appear, and the page title sits 30 points in from the top-left.
TEST_F(NotesViewTest, WithoutDaysTheEmptyStateShowsInBothSchemes) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme = MainWindowTheme{WaveformPalette::ember, scheme};
        platform::ui::Appearance::apply(scheme == ColorScheme::dark ? platform::ui::Appearance::Scheme::dark
                                                                    : platform::ui::Appearance::Scheme::light);
        NotesView& page = show();
        EXPECT_EQ(page.composition(), NotesView::Composition::empty);
        EXPECT_EQ(page.treeScroll(), nullptr);
        const Screenshot shot =
            screenshotOf(page, std::string("notes-empty-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_EQ(page.findChild<QLabel*>("unavailableTitle")->text(), "No notes yet");
        EXPECT_EQ(page.findChild<QLabel*>("unavailableDescription")->text(),
                  "Hold Right Ctrl and press N to dictate into today's note. Nothing is typed into the app in front "
                  "of you: each recording is appended here with the time you spoke it.");
        EXPECT_EQ(page.findChild<QLabel*>("pageSubtitle")->text(), "Daily voice notes, written to this computer.");
        EXPECT_EQ(shot.child("pageTitle").left(), 30);
        EXPECT_EQ(shot.child("pageTitle").top(), 30);
        EXPECT_TRUE(shot.hasInk("unavailableTitle"));
        EXPECT_TRUE(shot.inOrder({"pageTitle", "unavailableTitle"}));
    }
}

// In each scheme the page opens on the newest day in reading mode. It checks the fixed tree width,
// the capped reader width, the selection fill, the heading texts and the accessibility of rows and
// headings.
TEST_F(NotesViewTest, TheBrowserReadsTheNewestDayInBothSchemes) {
    seedTwoDays();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme = MainWindowTheme{WaveformPalette::ember, scheme};
        platform::ui::Appearance::apply(scheme == ColorScheme::dark ? platform::ui::Appearance::Scheme::dark
                                                                    : platform::ui::Appearance::Scheme::light);
        NotesView& page = show();
        ASSERT_EQ(page.composition(), NotesView::Composition::browser);
        EXPECT_EQ(page.readerState().document->id, newer.id);
        EXPECT_EQ(page.readerState().mode, NotesReaderMode::reading);
        const Screenshot shot =
            screenshotOf(page, std::string("notes-reading-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_EQ(shot.child("notesTree").width(), NotesView::treeWidth);
        EXPECT_LE(shot.child("notesReader").width(), NotesView::readerMaximumWidth);
        EXPECT_TRUE(shot.inOrder({"notesTree", "notesReader"}, Qt::Horizontal));
        // The month row comes first, then the newer day above the older one.
        EXPECT_TRUE(shot.inOrder({"notesMonth.2025-12", "notesDay.2025-12-11", "notesDay.2025-12-10"}));
        EXPECT_TRUE(dayRow(newer.id).isSelected());
        EXPECT_FALSE(dayRow(older.id).isSelected());
        // The selected day's fill differs from its unselected neighbour's background.
        const QRect selected = shot.child("notesDay.2025-12-11");
        const QRect other = shot.child("notesDay.2025-12-10");
        EXPECT_FALSE(shot.hasColor(selected.topLeft() + QPoint(4, 12), shot.image().pixelColor(other.topLeft() + QPoint(4, 12)), 1));
        // The section rule: the theme's hairline over the page.
        const QRect rule = shot.child("notesSectionRule");
        EXPECT_TRUE(shot.hasColor(rule.center(), theme.hairline(), 3));
        EXPECT_EQ(page.findChild<QLabel*>("notesTitle")->text(), "Thursday");
        EXPECT_EQ(page.findChild<QLabel*>("notesDate")->text(), "December 11, 2025");
        // The count comes from the newer day's three seeded entries; the month row's 5 is the sum
        // of both days.
        EXPECT_EQ(page.findChild<QLabel*>("notesCount")->text(), "3 notes");
        EXPECT_FALSE(page.findChild<QWidget*>("notesStatus")->isVisibleTo(&page));  // idle: no trailing dot
        EXPECT_EQ(page.findChild<QWidget*>("notesHeading")->accessibleName(), "Thursday December 11, 2025, 3 notes");
        EXPECT_EQ(dayRow(older.id).accessibleName(), "Wednesday December 10, 2025, 2 notes");
        EXPECT_EQ(monthRow("2025-12").accessibleName(), "December 2025, 5 notes");
        EXPECT_EQ(monthRow("2025-12").accessibleDescription(), "Expanded");
        QAccessibleInterface* heading =
            QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("notesSectionHeading"));
        EXPECT_EQ(heading->childCount(), 0);
        EXPECT_EQ(heading->text(QAccessible::Name).toStdString(), "Notes from 9:41\u202FAM, 1 note");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("notesHeading"))->childCount(), 0);
        // Day rows are buttons, the shown day's with the selected state; time columns are skipped.
        QAccessibleInterface* shownDay = QAccessible::queryAccessibleInterface(&dayRow(newer.id));
        QAccessibleInterface* otherDay = QAccessible::queryAccessibleInterface(&dayRow(older.id));
        EXPECT_EQ(shownDay->role(), QAccessible::Button);
        EXPECT_TRUE(shownDay->state().selectable);
        EXPECT_TRUE(shownDay->state().selected);
        EXPECT_FALSE(otherDay->state().selected);
        EXPECT_TRUE(otherDay->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        for (const char* hidden : {"notesEntryTime", "notesSeparator"}) {
            const auto widgets = page.findChildren<QWidget*>(hidden);
            ASSERT_FALSE(widgets.isEmpty()) << hidden;
            for (QWidget* widget : widgets) {
                QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
                EXPECT_TRUE(element->state().invisible) << hidden;
                EXPECT_TRUE(element->text(QAccessible::Name).isEmpty()) << hidden;
            }
        }
    }
}

// Entries are rendered as markdown, but markup inside dictated text must stay literal. Raw tags
// and escaped entities come back as the same plain text, the javascript link keeps only its label
// and loses its target, and the indented second line survives.
TEST_F(NotesViewTest, EntriesAreMarkdownButDictatedMarkupStaysText) {
    const std::vector<std::string> hostile{"<img src=\"file:///etc/passwd\">", "<script>alert(1)</script>",
                                           "&lt;b&gt; &amp;", "[x](javascript:alert(1))", "line one\n  line two"};
    notes.seed(thursday, hostile);
    NotesView& page = show();
    std::vector<std::string> shown;
    for (auto* section : page.sections()) {
        for (auto* row : section->rows()) {
            QTextDocument rendered;
            rendered.setHtml(row->note()->text());
            shown.push_back(rendered.toPlainText().toStdString());
            const std::string label = row->note()->accessibleName().toStdString();
            // The accessible name is the spoken time followed by the raw entry text, not the
            // rendered text.
            EXPECT_TRUE(label.starts_with("9:4") && label.ends_with("\u202FAM. " + row->entry().text)) << label;
            EXPECT_FALSE(row->note()->text().contains("javascript:"));
        }
    }
    const std::vector<std::string> expected{hostile[0], hostile[1], hostile[2], "x", "line one\n  line two"};
    EXPECT_EQ(shown, expected);
}

// Saving is debounced: typing shows "Saving…" but writes nothing until the executor's clock passes
// debounceSeconds, after which exactly one write lands.
TEST_F(NotesViewTest, TypingIsWrittenToTheDayFileAfterTheWait) {
    seedTwoDays();
    NotesView& page = show();
    startEditing();
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
    EXPECT_EQ(header().editButton().text(), "Done");
    EXPECT_EQ(header().editButton().accessibleName(), "Finish editing December 11, 2025");
    ASSERT_NE(header().titleField(), nullptr);
    EXPECT_EQ(header().titleField()->placeholderText(), "Thursday");
    EXPECT_TRUE(header().titleField()->hasFocus());
    NotesEntryField& field = fieldOf(newer.entries[1]);
    // entries[1] was seeded twenty minutes after 9:41, hence 10:01 in the placeholder.
    EXPECT_EQ(field.placeholderText(), "Note dictated at 10:01\u202FAM");
    type(field, " today");
    settle();
    EXPECT_EQ(statusText(), "Saving\u2026");
    EXPECT_EQ(notes.writes, 0);
    notes.executor.advance(NotesDayDraftEditor::debounceSeconds);
    settleWrites([&] { return notes.writes == 1; });
    EXPECT_EQ(statusText(), "Saved");
    EXPECT_EQ(header().statusText().accessibleName(), "Saved to this computer");
    const auto stored = notes.stored(newer.id);
    EXPECT_EQ(stored.entries[1].text, "Pick up the parcel today");
    // The file bytes are compared with a DailyNoteSnapshot encoded from the stored document, so
    // the on-disk encoding is checked as well as the parsed text.
    EXPECT_EQ(notes.fileBytes(newer.id), (DailyNoteSnapshot{2, stored}.encoded()));
    EXPECT_TRUE(fieldOf(newer.entries[1]).hasFocus());
    EXPECT_EQ(page.editorFocus(), NotesEditorField::entryField(newer.entries[1].id));
}

// Only processEvents runs after the click, so the title is not focused yet; focus arrives once the
// executor runs its queued task.
TEST_F(NotesViewTest, TheTitleTakesTheFocusOneTurnAfterEdit) {
    seedTwoDays();
    show();
    QTest::mouseClick(&header().editButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_NE(header().titleField(), nullptr);
    EXPECT_FALSE(header().titleField()->hasFocus());
    notes.executor.runUntilIdle();
    EXPECT_TRUE(header().titleField()->hasFocus());
}

// Return flushes at once, without waiting for the debounce, and keeps the session open. A failed
// flush shows the fixture's error text with a retry button, and the retry writes the whole title
// accumulated so far.
TEST_F(NotesViewTest, ReturnAndRetryFlushWithoutEnding) {
    seedTwoDays();
    NotesView& page = show();
    startEditing();
    QTest::keyClicks(header().titleField(), "Errands");
    QTest::keyClick(header().titleField(), Qt::Key_Return);
    settleWrites([&] { return notes.writes == 1; });
    EXPECT_EQ(notes.stored(newer.id).title, "Errands");
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
    EXPECT_TRUE(header().titleField()->hasFocus());

    notes.failing = true;
    QTest::keyClicks(header().titleField(), "!");
    QTest::keyClick(header().titleField(), Qt::Key_Return);
    // Waits on the status rather than on writes, because the failed attempt does not raise the
    // write count; the successful retry is therefore write two.
    settleWrites([&] { return editor->status().kind == NotesSaveStatus::Kind::failed; });
    EXPECT_EQ(statusText(), "Couldn't save");
    EXPECT_EQ(header().statusText().toolTip(), "The disk is full.");
    EXPECT_EQ(header().statusText().accessibleName(), "Couldn't save. The disk is full.");
    EXPECT_TRUE(header().retryButton().isVisibleTo(&page));
    notes.failing = false;
    QTest::mouseClick(&header().retryButton(), Qt::LeftButton);
    settleWrites([&] { return notes.writes == 2; });
    EXPECT_EQ(statusText(), "Saved");
    EXPECT_EQ(notes.stored(newer.id).title, "Errands!");
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
}

// Done during a failing write does not leave editing and keeps the entry as the focus target. Only
// a Done after a successful retry ends the session, clearing the editor's token and the page's
// focus.
TEST_F(NotesViewTest, DoneDuringAFailingWriteStaysInEditingUntilARetrySucceeds) {
    seedTwoDays();
    NotesView& page = show();
    startEditing();
    NotesEntryField& field = fieldOf(newer.entries[0]);
    type(field, "!");
    notes.failing = true;
    QTest::mouseClick(&header().editButton(), Qt::LeftButton);
    settleWrites([&] { return editor->status().kind == NotesSaveStatus::Kind::failed; });
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
    EXPECT_EQ(page.editorFocus(), NotesEditorField::entryField(newer.entries[0].id));
    EXPECT_EQ(statusText(), "Couldn't save");
    notes.failing = false;
    QTest::mouseClick(&header().retryButton(), Qt::LeftButton);
    settleWrites([&] { return notes.writes == 1; });
    EXPECT_EQ(statusText(), "Saved");
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
    QTest::mouseClick(&header().editButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::reading);
    EXPECT_EQ(editor->token(), std::nullopt);
    EXPECT_EQ(page.editorFocus(), std::nullopt);
    EXPECT_EQ(notes.stored(newer.id).entries[0].text, "Buy *milk*!");
}

// While the pending write fails, a click on another day is refused: the shown day, editing mode
// and focused day all stay on the newer day. Once the store works, the same click flushes the
// draft and then switches.
TEST_F(NotesViewTest, SwitchingDaysDuringAFailingWriteKeepsTheDayAndTheTreeFocus) {
    seedTwoDays();
    NotesView& page = show();
    dayRow(newer.id).setFocus();
    startEditing();
    type(fieldOf(newer.entries[0]), "!");
    // Focus is put back on the tree so the click comes from the tree, which is the case where the
    // tree focus must stay on the day being edited.
    dayRow(newer.id).setFocus();
    notes.failing = true;
    QTest::mouseClick(&dayRow(older.id), Qt::LeftButton);
    settleWrites([&] { return editor->status().kind == NotesSaveStatus::Kind::failed; });
    EXPECT_EQ(page.readerState().document->id, newer.id);
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::editing);
    EXPECT_EQ(page.focusedDayID(), newer.id);

    notes.failing = false;
    QTest::mouseClick(&dayRow(older.id), Qt::LeftButton);
    settleWrites([&] { return page.readerState().document->id == older.id; });
    EXPECT_EQ(page.readerState().mode, NotesReaderMode::reading);
    EXPECT_EQ(page.focusedDayID(), older.id);
    EXPECT_TRUE(dayRow(older.id).hasFocus());
    EXPECT_EQ(notes.stored(newer.id).entries[0].text, "Buy *milk*!");
}

// Destroying the view does not drop a failing draft: the editor keeps its token, and a fresh view
// reopens the same day in editing with the unsaved text and the error.
TEST_F(NotesViewTest, LeavingDuringAFailingWriteReopensInEditing) {
    seedTwoDays();
    show();
    startEditing();
    type(fieldOf(newer.entries[0]), "!");
    notes.failing = true;
    view.reset();
    settleWrites([&] { return editor->status().kind == NotesSaveStatus::Kind::failed; });
    EXPECT_TRUE(editor->token().has_value());
    NotesView& again = show();
    EXPECT_EQ(again.readerState().document->id, newer.id);
    EXPECT_EQ(again.readerState().mode, NotesReaderMode::editing);
    EXPECT_EQ(statusText(), "Couldn't save");
    EXPECT_EQ(fieldOf(newer.entries[0]).toPlainText(), "Buy *milk*!");
}

// With a working store, destroying the view still writes the draft and then ends the session,
// leaving no token and nothing presented.
TEST_F(NotesViewTest, LeavingWithAWorkingStoreEndsTheSessionAfterWriting) {
    seedTwoDays();
    show();
    startEditing();
    type(fieldOf(newer.entries[0]), "!");
    view.reset();
    settleWrites([&] { return !editor->token().has_value(); });
    EXPECT_EQ(notes.stored(newer.id).entries[0].text, "Buy *milk*!");
    EXPECT_FALSE(editor->isPresented());
}

TEST_F(NotesViewTest, ATaskEndingAfterThePageIsGoneTouchesOnlyTheEditor) {
    seedTwoDays();
    show();
    startEditing();
    type(fieldOf(newer.entries[0]), "!");
    // While holding is set, the fixture pauses writes. The view is destroyed after one write has
    // started and before it is released, so its completion can reach only the editor.
    notes.holding = true;
    QTest::mouseClick(&header().editButton(), Qt::LeftButton);
    notes.awaitWritesStarted(1);
    view.reset();
    notes.holding = false;
    notes.releaseOne();
    settleWrites([&] { return !editor->token().has_value(); });
    EXPECT_EQ(notes.stored(newer.id).entries[0].text, "Buy *milk*!");
}

// The page starts oldest first, and the tooltip names the order a click would switch to. After a
// click, the first row of the first section is the newer day's last entry.
TEST_F(NotesViewTest, TheSortButtonFlipsItsLabelToolTipAndName) {
    seedTwoDays();
    NotesView& page = show();
    QPushButton* sort = &header().sortButton();
    EXPECT_EQ(sort->text(), "Oldest first");
    EXPECT_EQ(sort->toolTip(), "Show newest first");
    EXPECT_EQ(sort->accessibleName(), "Sort notes. Currently oldest first");
    ASSERT_EQ(page.sections().size(), 3u);  // 20 minutes apart: a section each
    QTest::mouseClick(sort, Qt::LeftButton);
    settle();
    sort = &header().sortButton();
    EXPECT_EQ(sort->text(), "Newest first");
    EXPECT_EQ(sort->toolTip(), "Show oldest first");
    EXPECT_EQ(sort->accessibleName(), "Sort notes. Currently newest first");
    EXPECT_EQ(page.sections()[0]->rows()[0]->entry().id, newer.entries[2].id);
}

// Down selects and focuses the next visible day, and does nothing on the last one. After the month
// is collapsed no day row remains, so move in either direction leaves the shown day unchanged.
TEST_F(NotesViewTest, ArrowsMoveThroughVisibleDaysAndNothingOnceTheFocusedDayIsHidden) {
    seedTwoDays();
    NotesView& page = show();
    dayRow(newer.id).setFocus();
    QTest::keyClick(&dayRow(newer.id), Qt::Key_Down);
    settle();
    EXPECT_EQ(page.readerState().document->id, older.id);
    EXPECT_EQ(page.focusedDayID(), older.id);
    QTest::keyClick(&dayRow(older.id), Qt::Key_Down);  // the last day: nothing
    settle();
    EXPECT_EQ(page.readerState().document->id, older.id);

    page.toggle("2025-12");
    settle();
    EXPECT_EQ(page.findChild<QWidget*>("notesDay.2025-12-10"), nullptr);
    EXPECT_EQ(monthRow("2025-12").accessibleDescription(), "Collapsed");
    page.move(-1);
    page.move(1);
    settle();
    EXPECT_EQ(page.readerState().document->id, older.id);
}

// turn is 1 for an expanded month and 0 for a collapsed one. With motion, a toggle animates from
// where the old row left off over the hover duration. With reduced motion it jumps to the end, and
// a rebuild that is not a toggle does not animate at all.
TEST_F(NotesViewTest, AToggledMonthsChevronTurnsWithTheHoverMotionAndAtOnceWithReducedMotion) {
    seedTwoDays();
    NotesView& page = show();
    // The tree is rebuilt at once; the old rows go a turn later.
    const auto shownMonth = [&] {
        return page.treeScroll()->widget()->findChild<NotesMonthRow*>(QStringLiteral("notesMonth.2025-12"));
    };
    ASSERT_EQ(shownMonth()->turn(), 1);

    platform::ui::ReduceMotion::setOverride(false);
    page.toggle("2025-12");
    NotesMonthRow* month = shownMonth();
    EXPECT_FALSE(month->isExpanded());
    EXPECT_EQ(month->turn(), 1);  // it starts where the expanded row left it
    // Half the hover duration must put the turn strictly between its two ends.
    month->turnAnimation().setCurrentTime(AppTheme::Motion::hover.milliseconds / 2);
    EXPECT_GT(month->turn(), 0);
    EXPECT_LT(month->turn(), 1);
    month->turnAnimation().setCurrentTime(AppTheme::Motion::hover.milliseconds);
    EXPECT_EQ(month->turn(), 0);
    settle();

    platform::ui::ReduceMotion::setOverride(true);
    page.toggle("2025-12");
    EXPECT_TRUE(shownMonth()->isExpanded());
    EXPECT_EQ(shownMonth()->turn(), 1);
    settle();
    // A rebuild for another reason leaves a resting chevron at rest.
    platform::ui::ReduceMotion::setOverride(false);
    page.select(older.id);
    settle();
    EXPECT_NE(shownMonth()->turnAnimation().state(), QAbstractAnimation::Running);
    EXPECT_EQ(shownMonth()->turn(), 1);
    platform::ui::ReduceMotion::setOverride(true);
}

TEST_F(NotesViewTest, ClickingTheShownDayOnlyMovesTheFocus) {
    seedTwoDays();
    NotesView& page = show();
    QTest::mouseClick(&dayRow(newer.id), Qt::LeftButton);
    settle();
    EXPECT_EQ(page.focusedDayID(), newer.id);
    EXPECT_EQ(page.readerState().document->id, newer.id);
}

// Two days fit the 640-point height, so no scrollbar shows. Twenty-five one-note days in another
// month overflow it, and the tree keeps its fixed width.
TEST_F(NotesViewTest, ATallTreeScrollsAndAShortOneDoesNot) {
    seedTwoDays();
    NotesView& page = show(QSize(880, 640));
    EXPECT_FALSE(page.treeScroll()->verticalScrollBar()->isVisible());
    view.reset();
    for (int day = 1; day <= 25; ++day) notes.seed(utc(2025, 10, day, 9), {"note"});
    NotesView& tall = show(QSize(880, 640));
    EXPECT_TRUE(tall.treeScroll()->verticalScrollBar()->isVisible());
    const Screenshot shot = screenshotOf(tall, "notes-tall-tree");
    EXPECT_EQ(shot.child("notesTree").width(), NotesView::treeWidth);
}

// The view is built by hand, with a single processEvents instead of show()'s settle, so the first
// turn can be inspected before the remaining rows are built.
TEST_F(NotesViewTest, ALongDayPaintsItsFirstNotesAndBuildsTheRestOnLaterTurnsInOrder) {
    const DailyNoteDocument day = seedLongDay();
    view = std::make_unique<NotesView>(notes.store, editor);
    ThemeEnvironment::set(view.get(), theme);
    view->resize(880, 640);
    view->show();
    QCoreApplication::processEvents();
    QScrollBar& bar = *view->readerScroll()->verticalScrollBar();
    const std::vector<NotesEntryRow*> firstRows = builtRows();
    const std::size_t first = firstRows.size();
    ASSERT_GT(first, 1u);
    EXPECT_LT(first, day.entries.size());
    // As many as reach the reader's bottom, and no more.
    const QWidget& viewport = *view->readerScroll()->viewport();
    const auto bottomOf = [&](const NotesEntryRow& row) { return row.mapTo(&viewport, QPoint(0, row.height())).y(); };
    EXPECT_GE(bottomOf(*firstRows[first - 1]), viewport.height());
    EXPECT_LT(bottomOf(*firstRows[first - 2]), viewport.height());
    // This is the scroll range with only the first rows built; it must grow once the rest arrive.
    const int firstRange = bar.maximum();
    settle();
    const std::vector<NotesEntryRow*> rows = builtRows();
    ASSERT_EQ(rows.size(), day.entries.size());
    EXPECT_EQ(view->sections().size(), 3u);
    QWidget& content = *view->readerScroll()->widget();
    // After settling, all thirty rows exist in three sections, in stored order, stacked without
    // overlap, and the range equals the content height minus the viewport height.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Oldest first, each below the one before, all within the scrolled content.
        EXPECT_EQ(rows[i]->entry().id, day.entries[i].id);
        const QRect place(rows[i]->mapTo(&content, QPoint()), rows[i]->size());
        if (i > 0) {
            EXPECT_GE(place.top(), rows[i - 1]->mapTo(&content, QPoint()).y() + rows[i - 1]->height());
        }
        EXPECT_LE(place.bottom(), content.height());
    }
    EXPECT_GT(bar.maximum(), firstRange);
    EXPECT_EQ(bar.maximum(), content.height() - view->readerScroll()->viewport()->height());
}

TEST_F(NotesViewTest, ANewNoteKeepsTheReaderWhereItWasScrolledInALongDay) {
    const DailyNoteDocument day = seedLongDay();
    NotesView& page = show();
    QScrollBar& bar = *page.readerScroll()->verticalScrollBar();
    // Scrolled to the bottom, a note added eight hours after thursday's time becomes the
    // thirty-first row, and the scroll value must not move.
    bar.setValue(bar.maximum());
    const int place = bar.value();
    ASSERT_GT(place, 0);
    notes.seed(thursday.adding(3600 * 8), {"Late note"});
    // Only the executor runs, so the check sees the page's own reaction to the store change.
    notes.executor.runUntilIdle();
    EXPECT_EQ(bar.value(), place);
    EXPECT_EQ(builtRows().size(), day.entries.size() + 1);
}

// In each scheme the focused field's left edge, sampled at half its height, shows the accent
// hairline, while an unfocused field shows the plain hairline.
TEST_F(NotesViewTest, AFocusedEntryBorderTakesTheAccentHairlineInBothSchemes) {
    seedTwoDays();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme = MainWindowTheme{WaveformPalette::ember, scheme};
        platform::ui::Appearance::apply(scheme == ColorScheme::dark ? platform::ui::Appearance::Scheme::dark
                                                                    : platform::ui::Appearance::Scheme::light);
        NotesView& page = show();
        startEditing();
        NotesEntryField& focused = fieldOf(newer.entries[0]);
        focused.setFocus();
        settle();
        const Screenshot shot =
            screenshotOf(page, std::string("notes-editing-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        const auto edgeOf = [&](NotesEntryField& field) {
            return field.mapTo(&page, QPoint(0, field.height() / 2));
        };
        // Anti-aliasing at the rounded field's straight edge leaves the accent a little darker.
        EXPECT_TRUE(shot.hasColor(edgeOf(focused), theme.accentHairline(), 40));
        EXPECT_FALSE(shot.hasColor(edgeOf(focused), theme.hairline(), 40));
        EXPECT_TRUE(shot.hasColor(edgeOf(fieldOf(newer.entries[1])), theme.hairline(), 4));
        // Ends the session and waits for the editor to drop its token before destroying the view,
        // so the next scheme's pass starts with no pending draft.
        QTest::mouseClick(&header().editButton(), Qt::LeftButton);
        settleWrites([&] { return !editor->token().has_value(); });
        view.reset();
    }
}
