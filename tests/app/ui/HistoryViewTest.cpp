/*
 * Covers the History page: the empty and no-match states, search, pagination and deletion, rows
 * built over several event-loop turns, themes, keyboard and accessibility behaviour, and the
 * HistoryRow helpers. The fixture builds a HistoryView over the shared dictation coordinator,
 * history store, settings and ports, and settle() keeps running events and deferred deletions
 * until every row of the current page exists. Transcripts come from addTranscripts, whose text
 * ends in each transcript's number, so shownNumbers can read which transcripts are on screen.
 * Confirmation dialogs are answered through the fixture's confirmations, and the locale is pinned
 * to en_US.
 */
#include "app/DictationCoordinator.hpp"
#include "app/ui/HistoryFilterToolbar.hpp"
#include "app/ui/HistoryRow.hpp"
#include "app/ui/HistoryView.hpp"
#include "app/ui/MainSurface.hpp"
#include "app/ui/MainWindowView.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/TranscriptText.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/RecordsTestSupport.hpp"
#include "tests/app/ui/MainWindowFixture.hpp"
#include "tests/app/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <cstdlib>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;

namespace {

class HistoryViewTest : public UiTest, protected MainWindowServices {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::ReduceMotion::setOverride(true);
    }
    void TearDown() override {
        view.reset();
        platform::ui::ReduceMotion::setOverride(std::nullopt);
        platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::system);
    }

    // Transcripts 1 to `count`, the newest (highest number) first as the store keeps them.
    void addTranscripts(unsigned count, const std::string& text = "one two three") {
        // Entry n is dated 1000 + n with 3 words, so higher numbers are newer, and its text ends
        // in " n" for shownNumbers to parse.
        for (unsigned n = 1; n <= count; ++n) history.add(entry(n, Date{1000.0 + n}, 3, text + " " + std::to_string(n)));
    }

    HistoryView& show(QSize size = QSize(880, 640)) {
        view = std::make_unique<HistoryView>(dictation.coordinator(), history, settings, ports());
        ThemeEnvironment::set(view.get(), theme);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        return *view;
    }

    // The transcripts' numbers in the rows shown, top to bottom.
    std::vector<int> shownNumbers() {
        std::vector<int> numbers;
        // Rows are named historyRow.0, historyRow.1 and so on; the first missing or hidden one
        // ends the list.
        for (int i = 0;; ++i) {
            auto* row = view->findChild<QWidget*>(QStringLiteral("historyRow.%1").arg(i));
            if (!row || row->isHidden() || !row->isVisibleTo(view.get())) break;
            const QString transcript = row->findChild<QWidget*>("rowTranscript")->accessibleName();
            // The transcript's last space-separated word is the number addTranscripts appended.
            numbers.push_back(transcript.section(' ', -1).toInt());
        }
        return numbers;
    }

    std::vector<int> range(int from, int to) {
        std::vector<int> numbers;
        // Counts down, inclusive at both ends: range(41, 22) is 41, 40 and so on to 22, twenty
        // numbers.
        for (int n = from; n >= to; --n) numbers.push_back(n);
        return numbers;
    }

    // Rows of the page shown that are built so far.
    int builtRows() {
        // The anchored pattern leaves out child widgets whose names only start with "historyRow.".
        return static_cast<int>(view->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^historyRow\\.\\d+$"))).size());
    }
    // Runs the page's later turns until every row of the page shown is built.
    void settle() {
        // Deferred deletions are flushed each turn so rows removed with deleteLater don't count as
        // built. The loop ends when there is no view or list, or when the rows built reach the
        // page's range size.
        do {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } while (view && view->list() && builtRows() < view->page().range.upperBound - view->page().range.lowerBound);
    }

    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment numbers{"LC_NUMERIC", std::nullopt};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    std::unique_ptr<HistoryView> view;
};

}  // namespace

TEST_F(HistoryViewTest, AnEmptyHistoryShowsThePlaceholderAndNoToolbar) {
    HistoryView& page = show();
    EXPECT_EQ(page.composition(), HistoryView::Composition::empty);
    // With no history the toolbar is hidden, not only emptied.
    EXPECT_TRUE(page.toolbar().isHidden());
    const Screenshot shot = screenshotOf(page, "history-empty-light");
    EXPECT_TRUE(shot.hasInk("unavailableTitle"));
    EXPECT_EQ(page.findChild<QLabel*>("unavailableTitle")->text(), "No transcriptions yet");
    EXPECT_EQ(page.findChild<QLabel*>("unavailableDescription")->text(),
              "Trigger dictation, speak, and finished transcriptions land here.");
    EXPECT_TRUE(shot.inOrder({"pageTitle", "unavailableTitle"}));
}

TEST_F(HistoryViewTest, AQueryMatchingNothingKeepsTheFilterRowAndNamesTheQuery) {
    addTranscripts(3);
    HistoryView& page = show();
    page.toolbar().searchField().setText("zebra");
    settle();
    EXPECT_EQ(page.composition(), HistoryView::Composition::noMatches);
    EXPECT_FALSE(page.toolbar().isHidden());
    // With no matches the toolbar stays so the query can be changed, but pagination is hidden.
    EXPECT_TRUE(page.toolbar().pagination().isHidden());
    EXPECT_EQ(page.findChild<QLabel*>("unavailableTitle")->text(), "No Results for \u201Czebra\u201D");
    EXPECT_EQ(page.findChild<QLabel*>("unavailableDescription")->text(), "Check the spelling or try a new search.");
    const Screenshot shot = screenshotOf(page, "history-no-matches-light");
    EXPECT_TRUE(shot.hasInk("unavailableTitle"));
    EXPECT_TRUE(shot.child("pagination").isNull());
}

TEST_F(HistoryViewTest, CapitalsFindLowerCaseAndASpaceIsAQuery) {
    history.add(entry(1, Date{1}, 1, "lowercase"));
    history.add(entry(2, Date{2}, 2, "two words"));
    HistoryView& page = show();
    // Matching ignores case: "LOWER" finds "lowercase".
    page.toolbar().searchField().setText("LOWER");
    settle();
    EXPECT_EQ(page.page().totalCount, 1);
    // A lone space is a real query; only "two words" contains one, so one match.
    page.toolbar().searchField().setText(" ");
    settle();
    EXPECT_EQ(page.page().totalCount, 1);
    // The space after "words" is kept, and "two words" has no space after "words", so nothing
    // matches.
    page.toolbar().searchField().setText("words ");
    settle();
    EXPECT_EQ(page.composition(), HistoryView::Composition::noMatches);
}

TEST_F(HistoryViewTest, FortyOneTranscriptsMakeThreePagesAndDeletingTheLastOneShowsPageTwo) {
    addTranscripts(41);
    HistoryView& page = show();
    // Twenty per page: 41 transcripts make pages of 20, 20 and 1.
    EXPECT_EQ(page.page().count, 3);
    EXPECT_EQ(shownNumbers(), range(41, 22));
    EXPECT_FALSE(page.toolbar().previousButton().isEnabled());
    EXPECT_TRUE(page.toolbar().nextButton().isEnabled());
    QTest::mouseClick(&page.toolbar().nextButton(), Qt::LeftButton, {}, page.toolbar().nextButton().rect().center());
    QTest::mouseClick(&page.toolbar().nextButton(), Qt::LeftButton, {}, page.toolbar().nextButton().rect().center());
    settle();
    EXPECT_EQ(page.page().number, 3);
    EXPECT_EQ(shownNumbers(), std::vector<int>{1});
    EXPECT_TRUE(page.toolbar().previousButton().isEnabled());
    EXPECT_FALSE(page.toolbar().nextButton().isEnabled());
    EXPECT_EQ(page.findChild<QLabel*>("pageSummary")->text(), "Page 3 of 3");
    // The third page holds only the 41st of 41.
    EXPECT_EQ(page.findChild<QLabel*>("rangeSummary")->text(), "41\u201341 of 41");

    auto* remove = page.findChild<QAbstractButton*>("rowDelete");
    remove->click();
    ASSERT_EQ(confirmations.asked.size(), 1U);
    EXPECT_EQ(confirmations.asked[0].title, "Delete this transcription?");
    EXPECT_EQ(confirmations.asked[0].message, "This permanently removes it from your local history.");
    EXPECT_EQ(confirmations.asked[0].confirmLabel, "Delete");
    EXPECT_EQ(confirmations.asked[0].cancelLabel, "Cancel");
    // Deleting the only row of page 3 leaves 40 transcripts, and the page moves back to page 2,
    // now rows 21 to 2.
    confirmations.answer(true);
    settle();
    EXPECT_FALSE(page.entryToDelete());
    EXPECT_EQ(history.entries().size(), 40U);
    for (const auto& kept : history.entries()) EXPECT_NE(kept.id, uuid(1));
    EXPECT_EQ(page.page().number, 2);
    EXPECT_EQ(shownNumbers(), range(21, 2));
}

TEST_F(HistoryViewTest, DismissingDeletesNothingAndDeleteRemovesThePressedOneEvenAfterAChange) {
    addTranscripts(2);
    HistoryView& page = show();
    page.findChild<QAbstractButton*>("rowDelete")->click();
    EXPECT_TRUE(page.entryToDelete());
    confirmations.answer(false);
    // Cancelling clears the pending entry and keeps both transcripts.
    EXPECT_FALSE(page.entryToDelete());
    EXPECT_EQ(history.entries().size(), 2U);

    page.findChild<QAbstractButton*>("rowDelete")->click();  // the newest, transcript 2
    // A transcript arriving between the click and the answer changes the rows, yet the one
    // pressed, 2, is the one removed.
    history.add(entry(3, Date{5000}, 1, "arrived meanwhile 3"));
    settle();
    confirmations.answer(true);
    std::vector<Uuid> kept;
    for (const auto& item : history.entries()) kept.push_back(item.id);
    EXPECT_EQ(kept, (std::vector<Uuid>{uuid(3), uuid(1)}));
}

TEST_F(HistoryViewTest, TypingReturnsToPageOneFromTheTopAndANewTranscriptKeepsThePage) {
    addTranscripts(60);
    HistoryView& page = show();
    page.goToPage(2);
    settle();
    history.add(entry(61, Date{9000}, 3, "one two three 61"));
    settle();
    EXPECT_EQ(page.page().number, 2);
    // Page 2 of 60 was 40 to 21; the new 61 pushes every row down one, to 41 to 22.
    EXPECT_EQ(shownNumbers(), range(41, 22));  // every row moved down by one
    page.goToPage(3);
    settle();
    page.list()->verticalScrollBar()->setValue(200);
    page.toolbar().searchField().setText("one");
    settle();
    // Typing resets the page and the scroll position even from page 3 scrolled down.
    EXPECT_EQ(page.requestedPage(), 1);
    EXPECT_EQ(page.page().number, 1);
    EXPECT_EQ(page.list()->verticalScrollBar()->value(), 0);
}

TEST_F(HistoryViewTest, APagePaintsItsFirstRowsAndBuildsTheRestOnTurnsAfterInOrder) {
    addTranscripts(20);
    view = std::make_unique<HistoryView>(dictation.coordinator(), history, settings, ports());
    ThemeEnvironment::set(view.get(), theme);
    view->resize(880, 640);
    QCoreApplication::processEvents();
    // Rows are built only once the page is shown.
    EXPECT_EQ(builtRows(), 0);  // none before the page shows
    view->show();
    // Showing builds a first batch at once, more than none and fewer than all 20.
    const int first = builtRows();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, 20);
    QCoreApplication::processEvents();
    // The scroll range before the rest is built, for comparing once every row exists.
    const int firstRange = view->list()->verticalScrollBar()->maximum();
    settle();
    EXPECT_EQ(shownNumbers(), range(20, 1));
    QWidget& content = *view->list()->widget();
    for (int i = 1; i < 20; ++i) {
        auto* above = view->findChild<QWidget*>(QStringLiteral("historyRow.%1").arg(i - 1));
        auto* row = view->findChild<QWidget*>(QStringLiteral("historyRow.%1").arg(i));
        // Each row starts one pixel below the one above, the rule between them, whichever turn
        // built it.
        EXPECT_EQ(row->mapTo(&content, QPoint()).y(), above->mapTo(&content, QPoint()).y() + above->height() + 1) << i;
    }
    QScrollBar& bar = *view->list()->verticalScrollBar();
    EXPECT_GT(bar.maximum(), firstRange);
    // The scroll range grows to fit every row: content height less the viewport's height.
    EXPECT_EQ(bar.maximum(), content.height() - view->list()->viewport()->height());
    // The keyboard reaches the rows top to bottom, whichever turn built them.
    std::vector<int> pasteOrder;
    QWidget* widget = view.get();
    do {
        if (widget->objectName() == "rowPaste") {
            // The row number is the part of the paste button's parent name after the dot.
            pasteOrder.push_back(widget->parentWidget()->objectName().section('.', 1).toInt());
        }
        widget = widget->nextInFocusChain();
    } while (widget != view.get());
    std::vector<int> rows(20);
    std::iota(rows.begin(), rows.end(), 0);
    // The focus chain reaches the paste buttons of rows 0 to 19 in order.
    EXPECT_EQ(pasteOrder, rows);
}

TEST_F(HistoryViewTest, ANewTranscriptKeepsTheListWhereItWasScrolled) {
    addTranscripts(20);
    HistoryView& page = show();
    QScrollBar& before = *page.list()->verticalScrollBar();
    before.setValue(before.maximum());
    const int place = before.value();
    ASSERT_GT(place, 0);
    history.add(entry(21, Date{9000}, 3, "one two three 21"));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A new transcript rebuilds the rows in one go, not over later turns, so the scroll place can
    // be kept.
    EXPECT_EQ(builtRows(), 20);  // at once, not on later turns
    settle();
    // The list stays at the same scroll value even though a new row was added at the top.
    EXPECT_EQ(page.list()->verticalScrollBar()->value(), place);
    EXPECT_EQ(shownNumbers(), range(21, 2));
}

// Labels take the theme of the window they are laid out in: the light page's rows must not
// keep the default (dark) scheme's colours, on the first page made apart from its window as the
// main window makes it, nor on another page.
TEST_F(HistoryViewTest, EveryRowTakesTheThemeOfTheWindowItShowsIn) {
    addTranscripts(45);
    QWidget window;
    // The theme is set on the outer window, not on the page, so the rows must take it from the
    // window they end up in.
    ThemeEnvironment::set(&window, theme);
    auto* layout = new QVBoxLayout(&window);
    view = std::make_unique<HistoryView>(dictation.coordinator(), history, settings, ports());
    layout->addWidget(view.get());
    window.resize(880, 640);
    window.show();
    settle();
    const auto expectInk = [&](const char* when) {
        for (const int row : {0, 19}) {
            // Rows 0 and 19, the first and last of a page, both checked.
            auto* date = view->findChild<QWidget*>(QStringLiteral("historyRow.%1").arg(row))->findChild<QLabel*>("rowDate");
            EXPECT_EQ(date->palette().color(QPalette::WindowText), theme.color(SystemColor::secondaryLabel)) << when << row;
        }
    };
    expectInk("first page ");
    view->goToPage(2);
    settle();
    expectInk("second page ");
    // The page is destroyed here while the local window that holds it in its layout is still
    // alive.
    view.reset();
}

TEST_F(HistoryViewTest, TheFirstRowOfAPageHasNoRuleAbove) {
    addTranscripts(3);
    HistoryView& page = show();
    const Screenshot shot = screenshotOf(page, "history-rows");
    EXPECT_EQ(shot.child("historyRow.0").top(), shot.child("historyRows").top());
    // bottom() is the row's last pixel, so a gap of 2 leaves one pixel for the rule.
    EXPECT_EQ(shot.child("historyRow.1").top(), shot.child("historyRow.0").bottom() + 2);  // one rule between
}

TEST_F(HistoryViewTest, DeletingTheLastTranscriptUnderAQueryHidesTheToolbarUntilOneArrives) {
    history.add(entry(1, Date{1}, 1, "alpha"));
    HistoryView& page = show();
    page.toolbar().searchField().setText("beta");
    settle();
    history.deleteEntry(uuid(1));
    settle();
    // Deleting the last transcript shows the empty state and hides the toolbar even though the
    // query is kept.
    EXPECT_EQ(page.composition(), HistoryView::Composition::empty);
    EXPECT_TRUE(page.toolbar().isHidden());
    EXPECT_EQ(page.query(), "beta");
    history.add(entry(2, Date{2}, 1, "alpha again"));
    history.add(entry(3, Date{3}, 1, "beta"));
    settle();
    EXPECT_FALSE(page.toolbar().isHidden());
    // When transcripts arrive, the kept query "beta" still filters: one of the two matches.
    EXPECT_EQ(page.page().totalCount, 1);
}

TEST_F(HistoryViewTest, LeavingAndComingBackResetsQueryAndPageButNotDensity) {
    addTranscripts(30);
    MainWindowView window(content(), ports(), false);
    window.resize(880, 640);
    selection.show(MainWindowSection::history);
    auto* page = static_cast<HistoryView*>(window.page());
    page->toolbar().searchField().setText("one");
    page->goToPage(2);
    settings.setHistoryDisplayDensity(HistoryDisplayDensity::compact);
    selection.show(MainWindowSection::dashboard);
    selection.show(MainWindowSection::history);
    page = static_cast<HistoryView*>(window.page());
    // Coming back builds a new page, so the query and page return to their defaults while the
    // density, held in settings, remains.
    EXPECT_EQ(page->query(), "");
    EXPECT_EQ(page->requestedPage(), 1);
    EXPECT_TRUE(page->toolbar().segment(HistoryDisplayDensity::compact).isSelected());
}

TEST_F(HistoryViewTest, PageButtonsOnASinglePageAreDisabledAndDimmed) {
    addTranscripts(20);
    HistoryView& page = show();
    EXPECT_FALSE(page.toolbar().previousButton().isEnabled());
    EXPECT_FALSE(page.toolbar().nextButton().isEnabled());
    EXPECT_EQ(page.findChild<QLabel*>("pageSummary")->text(), "Page 1 of 1");
    // The previous button carries the page summary as its description.
    EXPECT_EQ(page.toolbar().previousButton().accessibleDescription(), "Page 1 of 1");
}

TEST_F(HistoryViewTest, ArrowsMoveTheDensityWithoutWrappingAndNotFromTheSearchField) {
    addTranscripts(1);
    HistoryView& page = show();
    HistoryFilterToolbar& toolbar = page.toolbar();
    auto& comfortable = toolbar.segment(HistoryDisplayDensity::comfortable);
    comfortable.setFocus();
    // Left, Up and Down from the first segment change nothing: the density does not wrap around.
    for (const auto key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Down}) QTest::keyClick(&comfortable, key);
    EXPECT_EQ(settings.historyDisplayDensity(), HistoryDisplayDensity::comfortable);
    QTest::keyClick(&comfortable, Qt::Key_Right);
    EXPECT_EQ(settings.historyDisplayDensity(), HistoryDisplayDensity::compact);
    // The choice is also written to defaults as "compact".
    EXPECT_EQ(defaults->string("historyDisplayDensity"), "compact");
    auto& compact = toolbar.segment(HistoryDisplayDensity::compact);
    EXPECT_TRUE(compact.hasFocus());
    // Right from the last segment does nothing either.
    QTest::keyClick(&compact, Qt::Key_Right);
    EXPECT_EQ(settings.historyDisplayDensity(), HistoryDisplayDensity::compact);
    EXPECT_EQ(comfortable.focusPolicy(), Qt::NoFocus);  // only the selected segment takes focus

    toolbar.searchField().setFocus();
    toolbar.searchField().setText("abc");
    QTest::keyClick(&toolbar.searchField(), Qt::Key_Left);
    // Inside the search field Left only moves the cursor, from 3 to 2, and leaves the density
    // alone.
    EXPECT_EQ(toolbar.searchField().cursorPosition(), 2);
    EXPECT_EQ(settings.historyDisplayDensity(), HistoryDisplayDensity::compact);
    EXPECT_EQ(comfortable.toolTip(), "Comfortable: Roomy rows with a longer transcript preview.");
}

TEST_F(HistoryViewTest, TheClearButtonKeepsItsPlaceAndEmptiesTheQueryWithoutMovingFocus) {
    addTranscripts(45);
    HistoryView& page = show();
    HistoryFilterToolbar& toolbar = page.toolbar();
    QToolButton& clear = toolbar.clearButton();
    const int fieldWidth = toolbar.searchField().width();
    EXPECT_FALSE(clear.isEnabled());
    // With no query the clear button is disabled, lets clicks through and has no name.
    EXPECT_TRUE(clear.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(clear.accessibleName().isEmpty());
    toolbar.searchField().setFocus();
    QTest::keyClicks(&toolbar.searchField(), "one");
    settle();
    page.goToPage(2);
    EXPECT_TRUE(clear.isEnabled());
    EXPECT_EQ(clear.accessibleName(), "Clear search");
    // The clear button becoming usable does not change the field's width.
    EXPECT_EQ(toolbar.searchField().width(), fieldWidth);
    QTest::mouseClick(&clear, Qt::LeftButton);
    settle();
    EXPECT_EQ(page.query(), "");
    EXPECT_EQ(page.page().number, 1);
    // Clearing returns to page 1 and leaves focus in the search field.
    EXPECT_TRUE(toolbar.searchField().hasFocus());
}

namespace {

// Assistive technology skips the widget and everything inside it.
bool skipped(QWidget* widget) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
    // Skipped means marked invisible, with no children and no name.
    return element && element->state().invisible && element->childCount() == 0 &&
           element->text(QAccessible::Name).isEmpty();
}

}  // namespace

TEST_F(HistoryViewTest, AssistiveTechnologyReadsTheRowFiguresAndSkipsTheDecoration) {
    addTranscripts(25);
    HistoryView& page = show();
    auto* row = page.findChild<QWidget*>("historyRow.0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row->findChild<QWidget*>("rowWords"))->text(QAccessible::Name),
              "3 words");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row->findChild<QWidget*>("rowDuration"))->text(QAccessible::Name),
              "2.5 seconds of audio");
    QWidget* dot = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("·")) dot = label;
    ASSERT_NE(dot, nullptr);
    // The middle dot between figures is decoration and is skipped.
    EXPECT_TRUE(skipped(dot));

    HistoryFilterToolbar& toolbar = page.toolbar();
    for (const char* name : {"viewCaption", "toolbarSeparator", "magnifier", "toolbarRule", "pageSummary"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(skipped(toolbar.findChild<QWidget*>(name)));
    }
    QAccessibleInterface* densities =
        QAccessible::queryAccessibleInterface(toolbar.segment(HistoryDisplayDensity::comfortable).parentWidget());
    EXPECT_EQ(densities->text(QAccessible::Name), "Transcript density");
    // The density group names itself and exposes its two segments.
    EXPECT_EQ(densities->childCount(), 2);
    QAccessibleInterface* pages = QAccessible::queryAccessibleInterface(&toolbar.pagination());
    EXPECT_EQ(pages->text(QAccessible::Name), "History pages");
    QStringList names;
    for (int i = 0; i < pages->childCount(); ++i) names << pages->child(i)->text(QAccessible::Name);
    // The pagination's range text is spoken in full: 25 transcriptions make pages of 20 and 5.
    EXPECT_TRUE(names.contains("Showing transcriptions 1 to 20 of 25. Page 1 of 2."));
    EXPECT_TRUE(names.contains("Previous page"));
    EXPECT_TRUE(names.contains("Next page"));

    // The clear button is skipped while the query is empty and named once there is text.
    EXPECT_TRUE(skipped(&toolbar.clearButton()));
    toolbar.searchField().setText("one");
    QAccessibleInterface* clear = QAccessible::queryAccessibleInterface(&toolbar.clearButton());
    EXPECT_FALSE(clear->state().invisible);
    EXPECT_EQ(clear->text(QAccessible::Name), "Clear search");
    toolbar.searchField().clear();
    EXPECT_TRUE(skipped(&toolbar.clearButton()));
}

TEST_F(HistoryViewTest, ScreenshotsOfPageTwoOfThreeInBothSchemes) {
    addTranscripts(45);
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme = MainWindowTheme{WaveformPalette::ember, scheme};
        platform::ui::Appearance::apply(scheme == ColorScheme::dark ? platform::ui::Appearance::Scheme::dark
                                                                    : platform::ui::Appearance::Scheme::light);
        HistoryView& page = show();
        page.goToPage(2);
        settle();
        const Screenshot shot =
            screenshotOf(page, std::string("history-page-2-of-3-") + (scheme == ColorScheme::dark ? "dark" : "light"));
        EXPECT_TRUE(shot.hasSize(QSize(880, 640)));
        EXPECT_TRUE(shot.hasInk("pageSummary"));
        EXPECT_EQ(page.findChild<QLabel*>("pageSummary")->text(), "Page 2 of 3");
        EXPECT_TRUE(shot.inOrder({"pageTitle", "historyToolbar", "historyList"}));
        // The rows stay at most 640 wide in an 880-wide page.
        EXPECT_LE(shot.child("historyRows").width(), 640);
        EXPECT_TRUE(shot.hasInk("historyRow.0"));
    }
}

// ---- Rows ----

TEST(HistoryRowTest, TheToggleShowsOnlyWhenTheTextMayNotFit) {
    const std::string twoLines(48, 'a');       // 96 cells: exactly 2 lines of 48
    const std::string threeLines(49, 'a');     // 98 cells: 3 lines
    const std::string sixLines(144, 'a');      // 288 cells: 6 lines
    const std::string sevenLines(145, 'a');
    // Compact allows two lines and comfortable six, so one more character needs the toggle.
    EXPECT_FALSE(HistoryRow::needsToggle(twoLines, HistoryDisplayDensity::compact));
    EXPECT_TRUE(HistoryRow::needsToggle(threeLines, HistoryDisplayDensity::compact));
    EXPECT_FALSE(HistoryRow::needsToggle(sixLines, HistoryDisplayDensity::comfortable));
    EXPECT_TRUE(HistoryRow::needsToggle(sevenLines, HistoryDisplayDensity::comfortable));
    // Short text with an accented letter or an emoji still needs the toggle.
    EXPECT_TRUE(HistoryRow::needsToggle("caf\u00E9", HistoryDisplayDensity::comfortable));
    EXPECT_TRUE(HistoryRow::needsToggle("hi \U0001F600", HistoryDisplayDensity::compact));
}

TEST(HistoryRowTest, AudioDurationKeepsOneFractionDigit) {
    const platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    const platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    const platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    // Twelve seconds keeps one fraction digit; comfortable adds "audio", compact doesn't.
    EXPECT_EQ(HistoryRow::audioDurationText(12, HistoryDisplayDensity::comfortable), "12.0 s audio");
    EXPECT_EQ(HistoryRow::audioDurationText(12, HistoryDisplayDensity::compact), "12.0 s");
    EXPECT_EQ(HistoryRow::spokenAudioDuration(12), "12.0 seconds of audio");
}

TEST_F(HistoryViewTest, WordCountsAreSingularOnlyForOne) {
    history.add(entry(1, Date{1}, 0, "zero"));
    history.add(entry(2, Date{2}, 1, "one"));
    HistoryView& page = show();
    std::vector<QString> words;
    for (auto* label : page.findChildren<QLabel*>("rowWords")) words.push_back(label->text());
    // Newest first: 1 word then 0 words, plural for zero.
    EXPECT_EQ(words, (std::vector<QString>{"1 word", "0 words"}));
}

TEST_F(HistoryViewTest, ALongTranscriptCollapsesYetPasteAndCopyCarryItWhole) {
    std::string text;
    while (text.size() < 100 * 1024) text += "line of a long dictation\n";
    history.add(entry(1, Date{1}, 4000, text));
    HistoryView& page = show();
    auto* transcript = static_cast<TranscriptText*>(page.findChild<QWidget*>("rowTranscript"));
    EXPECT_FALSE(transcript->isExpanded());
    // Collapsed, the transcript shows six lines.
    EXPECT_EQ(transcript->lineCount(transcript->width()), 6);
    auto* toggle = page.findChild<QAbstractButton*>("rowToggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->text(), "Show More");
    const Screenshot shot = screenshotOf(page, "history-long-transcript");
    EXPECT_TRUE(shot.hasInk("rowTranscript"));

    page.findChild<QAbstractButton*>("rowCopy")->click();
    const auto items = pasteboard.items();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0], platform::pasteboard::PasteboardItem::string(text));
    // The copied item holds only the plain text, with no concealed marker.
    for (const auto& value : items[0].values) EXPECT_NE(value.type, platform::pasteboard::concealedHintType);

    page.findChild<QAbstractButton*>("rowPaste")->click();
    // Paste goes through the coordinator's executor, which must run before the insertion is
    // recorded.
    dictation.harness->executor.runUntilIdle();
    ASSERT_FALSE(dictation.harness->insertion->inserted.empty());
    EXPECT_EQ(dictation.harness->insertion->inserted.back().first, text);

    toggle->click();
    EXPECT_TRUE(transcript->isExpanded());
    EXPECT_EQ(toggle->text(), "Show Less");
    // Expanded, the transcript shows all of its more than 4000 lines.
    EXPECT_GT(transcript->lineCount(transcript->width()), 4000);
}

// The toolbar copies its surface from an image drawn once: over the page it must stay within
// rounding of the surface and border drawn straight onto it, and follow a change of theme.
TEST_F(HistoryViewTest, TheToolbarSurfaceMatchesOneDrawnInPlace) {
    addTranscripts(3);
    HistoryView& page = show();
    HistoryFilterToolbar& toolbar = page.toolbar();
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const MainWindowTheme shown{WaveformPalette::ember, scheme};
        ThemeEnvironment::set(view.get(), shown);
        const QColor backdrop = shown.color(SystemColor::windowBackground);
        QImage expected(toolbar.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(backdrop);
        {
            QPainter painter(&expected);
            // The reference image paints the surface and its border straight onto the backdrop,
            // passing 8 as paintMainSurface takes it.
            paintMainSurface(painter, QRectF(toolbar.rect()), shown, 8);
            paintMainSurfaceBorder(painter, QRectF(toolbar.rect()), shown, 8);
        }
        QImage copied(toolbar.size(), QImage::Format_ARGB32_Premultiplied);
        copied.fill(backdrop);
        toolbar.render(&copied, QPoint(), QRegion(), QWidget::RenderFlags());
        int largest = 0;
        for (int y = 0; y < copied.height(); ++y) {
            for (int x = 0; x < copied.width(); ++x) {
                const QColor a = copied.pixelColor(x, y);
                const QColor b = expected.pixelColor(x, y);
                largest = std::max({largest, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
            }
        }
        // Every channel must stay within 2 of the reference, in each scheme after the theme
        // changes.
        EXPECT_LE(largest, 2) << (scheme == ColorScheme::dark ? "dark" : "light");
        // The toolbar's centre differs from the backdrop, so the surface was really drawn.
        EXPECT_NE(copied.pixelColor(toolbar.width() / 2, toolbar.height() / 2), backdrop);
    }
}
