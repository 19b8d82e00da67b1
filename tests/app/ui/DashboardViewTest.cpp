/*
 * Exercises the dashboard page built from a WordUsageStore: its empty and unavailable states, the
 * headline and metric figures, the weekly chart with its hover readout and accessible marks, and
 * updates arriving while the page is shown. The fixture writes ledger files into a temporary
 * folder, rebuilds the store from them with store(), records transcripts with count() (newest
 * first into history, then into the ledger) and builds a fresh page with show(). The locale is
 * pinned to en_US with LC_ALL and LC_NUMERIC unset, so counts are grouped as "987,654,321". Reduce
 * Motion is forced on during setup so numbers and the entrance land at once, unless a test turns
 * it off. Several tests compare a page updated in place with one built afresh from the same
 * ledger.
 */
#include "app/ui/DashboardView.hpp"
#include "app/ui/ShrinkingLabel.hpp"
#include "app/ui/ThemeEnvironment.hpp"
#include "app/ui/WeekComparisonBadge.hpp"
#include "app/ui/WeeklyUsageChart.hpp"
#include "app/ui/WeeklyUsageSection.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ui/Appearance.hpp"
#include "platform/ui/ReduceMotion.hpp"
#include "tests/app/RecordsTestSupport.hpp"
#include "tests/app/ui/UiTestSupport.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <fstream>

using namespace quenly;
using namespace quenly::testing;
using ::testsupport::Screenshot;

namespace {

// Seconds in a day; count() takes its age in seconds, so 7 * day falls in last week and 15 * day
// earlier still.
constexpr double day = 86400;

class DashboardViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        platform::ui::ReduceMotion::setOverride(true);
    }
    void TearDown() override {
        // The page goes before the overrides are cleared, so it never reacts to Reduce Motion or
        // the appearance changing back.
        view.reset();
        platform::ui::ReduceMotion::setOverride(std::nullopt);
        platform::ui::Appearance::apply(platform::ui::Appearance::Scheme::system);
    }

    WordUsageStore& store(const std::vector<TranscriptEntry>& backfill = {}) {
        // Each call replaces the ledger and reads both files again, so a test can rewrite the
        // files between calls to reach another state.
        ledger = std::make_unique<WordUsageStore>(folder / "word-usage.json", folder / "token-usage.json", backfill);
        return *ledger;
    }
    // A counted transcript of `words` words, `ago` seconds before now.
    void count(unsigned n, std::int64_t words, double ago) {
        const TranscriptEntry item = entry(n, Date::now().adding(-ago), words);
        // History is kept newest first, and the ledger is given the whole history with each new
        // item.
        history.insert(history.begin(), item);
        ledger->record(item, history);
    }

    DashboardView& show(int width = 880) {
        // Replacing the unique_ptr destroys any earlier page before the new one is shown.
        view = std::make_unique<DashboardView>(*ledger);
        ThemeEnvironment::set(view.get(), theme);
        view->resize(width, 900);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // One more turn lets the page finish the layout and paint work queued by showing it.
        QCoreApplication::processEvents();
        return *view;
    }

    QString textOf(const char* name) { return view->findChild<QLabel*>(name)->text(); }

    // What a page says, in the order of its widgets: the headline number, every shown text and
    // spoken label, and the chart's marks.
    static QStringList reading(DashboardView& page) {
        QStringList said{page.headlineNumber()->text()};
        for (QWidget* child : page.findChildren<QWidget*>()) {
            // Hidden widgets are skipped, so a page that only hides parts reads the same as one
            // that never built them.
            if (!child->isVisibleTo(&page)) continue;
            if (auto* label = qobject_cast<QLabel*>(child)) said << label->text();
            if (auto* value = dynamic_cast<ShrinkingLabel*>(child)) said << value->text();
            if (!child->accessibleName().isEmpty()) said << child->accessibleName();
        }
        // The chart's marks are listed last, as "label: value", so the comparison also covers the
        // chart's per-day figures.
        for (const auto& mark : page.chartSection()->chart()->accessibleMarks()) said << mark.label + ": " + mark.value;
        return said;
    }

    testsupport::TemporaryFolder folder;
    std::unique_ptr<WordUsageStore> ledger;
    std::vector<TranscriptEntry> history;
    MainWindowTheme theme{WaveformPalette::ember, ColorScheme::light};
    // Unsetting LC_ALL and LC_NUMERIC lets LANG decide number formatting, so digits are grouped
    // with commas.
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    std::unique_ptr<DashboardView> view;
};

}  // namespace

TEST_F(DashboardViewTest, NothingCountedShowsOnlyTheHeaderAndTheEmptyStateOfTheCoverage) {
    store();
    DashboardView& page = show();
    // With neither ledger file on disk the page shows the first-run title and builds neither the
    // top composition nor the metrics.
    EXPECT_EQ(textOf("unavailableTitle"), "No dictation yet");
    EXPECT_EQ(page.findChild<QWidget*>("topComposition"), nullptr);
    EXPECT_EQ(page.findChild<QWidget*>("metrics"), nullptr);
    const Screenshot shot = screenshotOf(page, "dashboard-empty-light");
    EXPECT_TRUE(shot.hasInk("unavailableTitle"));

    // An unreadable word ledger gives the "unavailable this session" title instead of the
    // first-run one.
    std::ofstream(folder / "word-usage.json") << "not a ledger";
    store();
    show();
    EXPECT_EQ(textOf("unavailableTitle"), "Words unavailable this session");

    std::filesystem::remove(folder / "word-usage.json");
    // With the word ledger removed but a token ledger present, the page says nothing has been
    // counted yet and shows no coverage note.
    std::ofstream(folder / "token-usage.json") << "{}";
    store();
    show();
    EXPECT_EQ(textOf("unavailableTitle"), "No words counted yet");
    EXPECT_EQ(view->findChild<QWidget*>("coverageNote"), nullptr);
}

TEST_F(DashboardViewTest, EarlierWeeksOnlyShowZeroWordsAndStillTheChartMetricsAndBadge) {
    store();
    // A count 15 days old lies outside this week and last week: the headline reads 0, yet the
    // chart, metrics and badge are still built.
    count(1, 40, 15 * day);
    DashboardView& page = show();
    EXPECT_EQ(page.headlineNumber()->text(), "0");
    EXPECT_EQ(textOf("headlineUnit"), "words");
    EXPECT_EQ(textOf("headlineTranscriptions"), "No transcriptions this week yet");
    EXPECT_NE(page.chartSection()->chart(), nullptr);
    EXPECT_NE(page.findChild<QWidget*>("metrics"), nullptr);
    EXPECT_NE(page.findChild<QWidget*>("badgeHeadline"), nullptr);
}

TEST_F(DashboardViewTest, OneWordReadsOneWordsAndTheMetricListOpensWithARuleOnly) {
    store();
    count(1, 1, 0);
    DashboardView& page = show();
    EXPECT_EQ(page.headlineNumber()->text(), "1");
    EXPECT_EQ(textOf("headlineUnit"), "words");
    EXPECT_EQ(textOf("headlineTranscriptions"), "Across 1 transcription");
    const Screenshot shot = screenshotOf(page, "dashboard-metrics");
    const QRect metrics = shot.child("metrics");
    // metric.0 starts one pixel below the list's top, the rule that opens the list, and each next
    // row starts two below the last one's bottom() (one pixel for the rule).
    EXPECT_EQ(shot.child("metric.0").top(), metrics.top() + 1);  // the opening rule
    EXPECT_EQ(shot.child("metric.1").top(), shot.child("metric.0").bottom() + 2);
    EXPECT_EQ(shot.child("metric.2").bottom(), metrics.bottom());  // nothing after the last row
    EXPECT_TRUE(page.findChild<QWidget*>("headline")->accessibleName().startsWith("Words this week, 1 word."));
}

TEST_F(DashboardViewTest, UnderFiveHundredSeventyFourTheHeadlineStandsAboveTheChart) {
    store();
    count(1, 120, 0);
    // The layout switch sits between page widths 633 and 634 (573 + 60 and 574 + 60); 1200 checks
    // that a wide page stays side by side.
    for (const auto& [width, sideBySide] : std::vector<std::pair<int, bool>>{{573 + 60, false}, {574 + 60, true}, {1200, true}}) {
        DashboardView& page = show(width);
        const Screenshot shot = screenshotOf(page, "dashboard-" + std::string(sideBySide ? "side-by-side-" : "stacked-") +
                                                       std::to_string(width));
        const QRect headline = shot.child("headline"), chart = shot.child("weeklyChart");
        if (sideBySide) {
            EXPECT_EQ(headline.width(), 250) << width;
            // right() is the headline's last pixel, so the chart begins 24 pixels after the
            // headline's edge.
            EXPECT_EQ(chart.left(), headline.right() + 1 + 24) << width;
            EXPECT_EQ(chart.top(), headline.top());
        } else {
            // When stacked the chart starts 20 pixels below the headline.
            EXPECT_EQ(chart.top(), headline.bottom() + 1 + 20) << width;
        }
        // A bar of this week in the chart's gradient.
        EXPECT_TRUE(shot.hasInk("chart"));
    }
}

TEST_F(DashboardViewTest, ANineDigitCountShrinksToFitButNeverBelowHalfSize) {
    store();
    count(1, 987654321, 0);
    DashboardView& page = show(880);
    HeadlineNumber* number = page.headlineNumber();
    EXPECT_EQ(number->text(), "987,654,321");
    // Nine digits with separators don't fit at full size, so the fitted size drops below pointSize
    // but stays at half of it or more.
    EXPECT_LT(number->fittedPointSize(), HeadlineNumber::pointSize);
    EXPECT_GE(number->fittedPointSize(), HeadlineNumber::pointSize / 2);
    QFont font = textFont(TextStyle::title, QFont::DemiBold);
    // The fitted size is applied as a pixel size here, and the text drawn at it must fit the
    // number's width.
    font.setPixelSize(static_cast<int>(number->fittedPointSize()));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(number->text()), number->width());
    EXPECT_LE(number->width(), 250);
    number->resize(10, number->height());
    // At a width of 10 nothing fits, so the size settles at the floor of half the full size.
    EXPECT_EQ(number->fittedPointSize(), HeadlineNumber::pointSize / 2);
}

TEST_F(DashboardViewTest, AMetricValueShrinksToFitButNeverBelowSixtyPercent) {
    store();
    count(1, 987654321, 0);
    DashboardView& page = show(880);
    auto* value = static_cast<ShrinkingLabel*>(page.findChild<QWidget*>("metricValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), "987,654,321");
    const double natural = textSize(TextStyle::title3);
    // At 880 wide the value fits at its natural title3 size, so no shrinking happens.
    EXPECT_EQ(value->drawnSize(), natural);  // it fits
    const int naturalWidth = value->sizeHint().width();
    // At four fifths of its natural width it must shrink, but not below metricMinimumScale of the
    // natural size.
    value->resize(naturalWidth * 4 / 5, value->height());
    EXPECT_LT(value->drawnSize(), natural);
    EXPECT_GE(value->drawnSize(), natural * DashboardView::metricMinimumScale);
    value->resize(10, value->height());
    EXPECT_EQ(value->drawnSize(), natural * DashboardView::metricMinimumScale);
    // The minimum width hint is the natural width scaled by 0.6 and rounded up, which ties
    // metricMinimumScale to 0.6.
    EXPECT_EQ(value->minimumSizeHint().width(), static_cast<int>(std::ceil(naturalWidth * 0.6)));
}

TEST_F(DashboardViewTest, RowsSpeakAsOneElementAndTheChartListsItsBarsAndPoints) {
    store();
    count(1, 120, 0);
    // 120 words today and 30 words a week ago, so the current-week marks must add up to 120 and
    // last week's to 30.
    count(2, 30, 7 * day);
    DashboardView& page = show(880);
    QAccessibleInterface* headline = QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("headline"));
    ASSERT_NE(headline, nullptr);
    // The headline speaks as one element: no accessible children, and a name that opens with the
    // week's count.
    EXPECT_EQ(headline->childCount(), 0);
    EXPECT_TRUE(headline->text(QAccessible::Name).startsWith("Words this week, 120 words."));
    QAccessibleInterface* metric = QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("metric.1"));
    EXPECT_EQ(metric->childCount(), 0);
    EXPECT_EQ(metric->text(QAccessible::Name), "Words today, 120 words from 1 transcription.");

    auto* chartWidget = page.findChild<QWidget*>("chart");
    ASSERT_NE(chartWidget, nullptr);
    QAccessibleInterface* chart = QAccessible::queryAccessibleInterface(chartWidget);
    EXPECT_EQ(chart->text(QAccessible::Name), "Words per day, current week compared with last week");
    // Fourteen marks: the seven days of the current week first, then the seven of last week.
    ASSERT_EQ(chart->childCount(), 14);
    std::int64_t thisWeek = 0;
    std::int64_t lastWeek = 0;
    for (int i = 0; i < 14; ++i) {
        QAccessibleInterface* mark = chart->child(i);
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->parent(), chart);
        EXPECT_EQ(chart->indexOfChild(mark), i);
        EXPECT_TRUE(mark->text(QAccessible::Name).startsWith(i < 7 ? "Current week, " : "Last week, "));
        // A mark's value starts with its word count, so the first space-separated field is parsed
        // and summed per week.
        const std::int64_t words = mark->text(QAccessible::Value).section(' ', 0, 0).toLongLong();
        (i < 7 ? thisWeek : lastWeek) += words;
    }
    EXPECT_EQ(thisWeek, 120);
    EXPECT_EQ(lastWeek, 30);
    // The week's marks start on Monday.
    EXPECT_EQ(chart->child(0)->text(QAccessible::Name), "Current week, Mon");
}

TEST_F(DashboardViewTest, LegendEntriesAndTheEmptyStateSpeakAsOneElementAndTheReadoutIsSkipped) {
    store();
    DashboardView& empty = show();
    QAccessibleInterface* placeholder = QAccessible::queryAccessibleInterface(empty.findChild<QWidget*>("dashboardEmpty"));
    ASSERT_NE(placeholder, nullptr);
    // The empty state is one element whose name joins the title and the description.
    EXPECT_EQ(placeholder->childCount(), 0);
    EXPECT_EQ(placeholder->text(QAccessible::Name),
              "No dictation yet. Finish a dictation and your weekly, daily, and total word counts appear here.");

    count(1, 12, 0);
    DashboardView& page = show();
    const auto entries = page.findChild<QWidget*>("legend")->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    QStringList names;
    for (auto* entry : entries) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(entry);
        EXPECT_EQ(element->childCount(), 0);
        names << element->text(QAccessible::Name);
    }
    EXPECT_EQ(names, QStringList({"Current week", "Last week"}));
    QAccessibleInterface* readout = QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("readout"));
    // The hover readout is marked invisible and has no children, so assistive technology skips it.
    EXPECT_TRUE(readout->state().invisible);
    EXPECT_EQ(readout->childCount(), 0);
}

TEST_F(DashboardViewTest, UnderReduceMotionANewCountChangesTheNumberAtOnce) {
    store();
    count(1, 10, 0);
    DashboardView& page = show();
    // Recording while the page is shown reaches it through a posted event, hence the processEvents
    // before checking.
    count(2, 5, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.headlineNumber()->text(), "15");
    // Under Reduce Motion the headline's count animation has zero duration, so the new total shows
    // at once.
    EXPECT_EQ(page.headlineNumber()->animation().animation().duration(), 0);
}

TEST_F(DashboardViewTest, ALedgerOnlyPartlyCoveringHistoryShowsItsNoteAndWordsTracked) {
    // A token ledger with no word ledger, together with a backfilled history, makes a ledger that
    // covers history only in part.
    std::ofstream(folder / "token-usage.json") << "{}";
    history = {entry(1, Date::now(), 12)};
    store(history);
    DashboardView& page = show();
    ASSERT_NE(page.findChild<QWidget*>("coverageNote"), nullptr);
    EXPECT_TRUE(page.findChild<QWidget*>("coverageNote")->accessibleName().startsWith("Vellora began counting words"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(page.findChild<QWidget*>("coverageNote"))->childCount(), 0);
    // With partial coverage the first metric reports words tracked.
    EXPECT_TRUE(page.findChild<QWidget*>("metric.0")->accessibleName().startsWith("Words tracked"));
    const Screenshot shot = screenshotOf(page, "dashboard-coverage");
    // The coverage note is laid out below the metrics.
    EXPECT_TRUE(shot.inOrder({"metrics", "coverageNote"}));
}

TEST_F(DashboardViewTest, TheEntranceRunsOncePerPage) {
    // Motion is allowed here so the entrance animation actually runs.
    platform::ui::ReduceMotion::setOverride(false);
    store();
    count(1, 50, 0);
    DashboardView& page = show();
    EXPECT_TRUE(page.chartHasEntered());
    AnimatedValue& entrance = page.chartSection()->entrance();
    EXPECT_EQ(entrance.target(), 1);
    // 150 ms into the animation the entrance value must sit strictly between 0 and 1.
    entrance.animation().setCurrentTime(150);
    EXPECT_GT(entrance.value(), 0);
    EXPECT_LT(entrance.value(), 1);
    entrance.finish();
    count(2, 5, 0);  // a new summary rebuilds the section, without a second entrance
    QCoreApplication::processEvents();
    // The rebuilt section starts at the finished value 1 and does not start its animation again.
    EXPECT_EQ(page.chartSection()->entrance().value(), 1);
    EXPECT_NE(page.chartSection()->entrance().animation().state(), QAbstractAnimation::Running);
}

TEST_F(DashboardViewTest, NewCountsUpdateThePageInPlaceToReadAsAPageBuiltAfresh) {
    store();
    count(1, 10, 0);
    DashboardView& page = show();
    WeeklyUsageSection* section = page.chartSection();
    const HeadlineNumber* number = page.headlineNumber();
    std::string today;
    // Finds which weekday label holds today's 10 words, since the weekday depends on when the test
    // runs.
    for (const auto& day : weeklyUsage(ledger->summary(Date::now())))
        if (day.currentWords == 10) today = day.weekdayLabel;
    ASSERT_FALSE(today.empty());
    section->chart()->setHoveredWeekday(today);

    count(2, 3, 0);
    // Count 2 adds 3 words today (13 in all); count 3 lands in last week; count 4, at 40 days,
    // lies outside both weeks.
    count(3, 7, 7 * day);
    count(4, 5, 40 * day);
    QCoreApplication::processEvents();
    // The update keeps the same section and headline objects instead of rebuilding the page.
    EXPECT_EQ(page.chartSection(), section);
    EXPECT_EQ(page.headlineNumber(), number);
    // The day under the pointer reads its new count.
    EXPECT_TRUE(section->readoutText().startsWith(QString::fromStdString(today) + " 13 words vs "));
    // Clearing the hover lets the updated page and the fresh one below be compared in the same
    // state.
    section->chart()->setHoveredWeekday(std::nullopt);

    DashboardView fresh(*ledger);
    ThemeEnvironment::set(&fresh, theme);
    fresh.resize(880, 900);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QCoreApplication::processEvents();
    // What the updated page shows and speaks must match a page built from the same ledger.
    EXPECT_EQ(reading(page), reading(fresh));
    for (const char* name : {"headline", "headlineTranscriptions", "badgeHeadline", "weeklyChart", "metric.0", "metric.2"}) {
        // Positions are mapped to each page's own origin so the two pages can be compared wherever
        // their windows sit.
        const auto placed = [name](DashboardView& shown) {
            const auto* widget = shown.findChild<QWidget*>(name);
            return QRect(widget->mapTo(&shown, QPoint(0, 0)), widget->size());
        };
        EXPECT_EQ(placed(page), placed(fresh)) << name;
    }
    // 10 + 3 words from two transcriptions today.
    EXPECT_TRUE(reading(page).contains("Words today, 13 words from 2 transcriptions."));
}

// A new count that moves only today's bar repaints that bar rather than the chart, and the
// screen then shows exactly what a page built afresh shows.
TEST_F(DashboardViewTest, ANewCountRepaintsOnlyItsBarAndTheScreenReadsAsAPageBuiltAfresh) {
    store();
    count(1, 10, 0);
    count(2, 40, 7 * day);
    DashboardView& page = show();
    WeeklyUsageChart* chart = page.chartSection()->chart();
    struct PaintedRegions : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            // Records the bounding box of each paint, and returning false lets the chart still
            // paint normally.
            if (event->type() == QEvent::Paint) painted.push_back(static_cast<QPaintEvent*>(event)->region().boundingRect());
            return false;
        }
        std::vector<QRect> painted;
    } repaints;
    chart->installEventFilter(&repaints);

    count(3, 3, 0);
    // Two turns: one delivers the ledger change, the next runs the repaint it scheduled.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_FALSE(repaints.painted.empty());
    // A single bar's repaint stays under a quarter of the chart's width; a full repaint would fail
    // this.
    for (const QRect& painted : repaints.painted) EXPECT_LT(painted.width(), chart->width() / 4) << painted.width();
    const QImage updated = page.screen()->grabWindow(page.winId()).toImage();

    DashboardView fresh(*ledger);
    ThemeEnvironment::set(&fresh, theme);
    fresh.resize(page.size());
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
    QCoreApplication::processEvents();
    const QImage afresh = fresh.screen()->grabWindow(fresh.winId()).toImage();
    ASSERT_EQ(updated.size(), afresh.size());
    // Whole-window grabs of the updated page and a fresh page must match to the last channel
    // value.
    EXPECT_EQ(largestChannelDifference(updated, afresh), 0);
    EXPECT_EQ(page.headlineNumber()->text(), "13");
}

TEST_F(DashboardViewTest, TheFirstCountReplacesTheEmptyState) {
    store();
    DashboardView& page = show();
    count(1, 4, 0);
    QCoreApplication::processEvents();
    // The empty state may be removed with deleteLater, which findChild would still see until
    // deferred deletions are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page.findChild<QWidget*>("dashboardEmpty"), nullptr);
    ASSERT_NE(page.headlineNumber(), nullptr);
    EXPECT_EQ(page.headlineNumber()->text(), "4");
    EXPECT_EQ(textOf("headlineTranscriptions"), "Across 1 transcription");
}

// ---- Chart ----

TEST(WeeklyUsageChartTest, AxisMarksAimAtFourStepsOfOneTwoOrFive) {
    // Pairs of chart maximum and expected axis marks. For 7 the step is 2 and the marks run past 7
    // to 8; for 2100 the step is 1000 and ends at 3000; for 0 the axis still spans 0 to 1.
    const std::vector<std::pair<double, std::vector<double>>> rows{
        {0, {0, 1}},
        {1, {0, 0.5, 1}},
        {3, {0, 1, 2, 3}},
        {7, {0, 2, 4, 6, 8}},
        {10, {0, 5, 10}},
        {37, {0, 10, 20, 30, 40}},
        {1500, {0, 500, 1000, 1500}},
        {2100, {0, 1000, 2000, 3000}},
    };
    for (const auto& [maximum, marks] : rows) EXPECT_EQ(WeeklyUsageChart::axisMarks(maximum), marks) << maximum;
}

TEST(WeeklyUsageChartTest, MonotoneTangentsNeverOvershoot) {
    // A rise, a flat top, a fall to a valley and a rise again.
    const std::vector<QPointF> points{{0, 0}, {1, 10}, {2, 10}, {3, 0}, {4, 5}};
    const auto tangents = WeeklyUsageChart::monotoneTangents(points);
    // Zero tangents at the ends of the flat top and at the valley keep the curve from going past
    // 10 or below 0 between points.
    EXPECT_EQ(tangents[1], 0);  // a flat stretch and a peak keep the curve level
    EXPECT_EQ(tangents[2], 0);
    EXPECT_EQ(tangents[3], 0);  // a valley
    EXPECT_GT(tangents[0], 0);
    const auto steady = WeeklyUsageChart::monotoneTangents({{0, 0}, {1, 1}, {2, 2}});
    // Evenly rising points get the same slope, 1, at every point.
    EXPECT_EQ(steady, (std::vector<double>{1, 1, 1}));
}

TEST_F(DashboardViewTest, PointingAtWednesdayRulesItDimsTheOthersAndReadsBothWeeks) {
    bool entered = true;
    std::vector<WeeklyUsageDay> days;
    const char* labels[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Monday to Wednesday have 4 words this week, the rest 0, and every day had 2 last week;
    // Wednesday is then set to 1 this week and 0 last week.
    for (int i = 0; i < 7; ++i) days.push_back({i, labels[i], i < 3 ? 4 : 0, 2});
    days[2].currentWords = 1;
    days[2].previousWords = 0;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme = MainWindowTheme{WaveformPalette::ember, scheme};
        WeeklyUsageSection section(days, entered, 176);
        ThemeEnvironment::set(&section, theme);
        section.resize(520, 300);
        section.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
        WeeklyUsageChart& chart = *section.chart();
        EXPECT_EQ(section.readoutText(), "Point at a day to compare it with last week.");
        int writes = 0;
        // Wraps the section's own hover handler so its readout still updates while the writes are
        // counted.
        chart.onHoverChange = [&, previous = chart.onHoverChange](const std::optional<std::string>& weekday) {
            ++writes;
            previous(weekday);
        };
        const QRectF wednesday = chart.band(2);
        // Ten moves spread across Wednesday's band, 2 pixels in from each edge, must report
        // Wednesday only once.
        for (int i = 0; i < 10; ++i) {
            QTest::mouseMove(&chart, QPoint(static_cast<int>(wednesday.left() + 2 + i * (wednesday.width() - 4) / 10),
                                            static_cast<int>(wednesday.center().y())));
        }
        EXPECT_EQ(writes, 1);
        EXPECT_EQ(chart.hoveredWeekday(), "Wed");
        EXPECT_EQ(section.readoutText(), "Wed 1 word vs 0 words last week");
        const Screenshot shot = screenshotOf(section, std::string("chart-hover-wednesday-") +
                                                          (scheme == ColorScheme::dark ? "dark" : "light"));
        const QPoint origin = shot.child("chart").topLeft();
        // The rule behind Wednesday, above its short bar.
        const int ruleX = static_cast<int>(std::round(wednesday.center().x()));
        // A point on the rule at Wednesday's centre, 20 pixels below the top of the plot, above
        // its short bar.
        const QPoint onRule = origin + QPoint(ruleX, static_cast<int>(chart.plotArea().top() + 20));
        QColor rule = theme.baseColor();
        // The rule is the base colour with its alpha scaled by 0.5 in dark and 0.4 in light;
        // pixels may differ by 6.
        rule.setAlphaF(rule.alphaF() * (theme.isDark() ? 0.5 : 0.4));
        const QColor beside = shot.image().pixelColor(onRule + QPoint(6, 0));
        // The expected pixel is the rule drawn over the pixel 6 pixels to its right.
        EXPECT_TRUE(shot.hasColor(onRule, Screenshot::over(rule, beside), 6));
        // Monday's bar at 0.4 of its gradient over what lies behind it.
        const QRectF monday = chart.band(0);
        const QPoint inBar = origin + QPoint(static_cast<int>(monday.center().x()), static_cast<int>(chart.plotArea().bottom() - 3));
        // A pixel 3 above the plot's bottom inside Monday's bar, and one beside the bar at the
        // same height, give what the dimmed bar is drawn over.
        const QPoint besideBar = origin + QPoint(static_cast<int>(monday.left() + 2), static_cast<int>(chart.plotArea().bottom() - 3));
        const QColor behind = shot.image().pixelColor(besideBar);
        const auto [top, bottom] = theme.chartPrimaryFill();
        QColor dimmed = bottom;
        // Non-hovered bars draw at 0.4 of their gradient's alpha; near the bottom that is the
        // gradient's bottom colour, with a tolerance of 12.
        dimmed.setAlphaF(dimmed.alphaF() * 0.4f);
        EXPECT_TRUE(shot.hasColor(inBar, Screenshot::over(dimmed, behind), 12));

        // x = 5 is over the value axis, outside every day's band, so the hover and readout clear.
        QTest::mouseMove(&chart, QPoint(5, static_cast<int>(wednesday.center().y())));  // over the value axis
        EXPECT_FALSE(chart.hoveredWeekday());
        EXPECT_EQ(section.readoutText(), "Point at a day to compare it with last week.");
    }
}

TEST_F(DashboardViewTest, WithNoDaysTheSectionShowsOnlyItsMessage) {
    bool entered = false;
    WeeklyUsageSection section({}, entered, 176);
    ThemeEnvironment::set(&section, theme);
    section.resize(400, 200);
    const Screenshot shot = screenshotOf(section, "chart-no-days");
    // Without days no chart is built; only the message has ink, and the readout and legend are not
    // shown.
    EXPECT_EQ(section.chart(), nullptr);
    EXPECT_TRUE(shot.hasInk("chartEmpty"));
    EXPECT_TRUE(shot.child("readout").isNull());
    EXPECT_TRUE(shot.child("legend").isNull());
}

TEST(WeekComparisonBadgeTest, DirectionColours) {
    using Direction = WordUsageComparison::Direction;
    // Rising and new weeks are green, falling ones red, and level or empty ones secondary label
    // colour.
    EXPECT_EQ(WeekComparisonBadge::colorOf(Direction::up), SystemColor::green);
    EXPECT_EQ(WeekComparisonBadge::colorOf(Direction::newThisWeek), SystemColor::green);
    EXPECT_EQ(WeekComparisonBadge::colorOf(Direction::down), SystemColor::red);
    EXPECT_EQ(WeekComparisonBadge::colorOf(Direction::level), SystemColor::secondaryLabel);
    EXPECT_EQ(WeekComparisonBadge::colorOf(Direction::nothingYet), SystemColor::secondaryLabel);
}

// The chart fills last week's dashed line from an outline kept while the points stay: it must
// come out pixel for pixel as stroking the line with the dashed pen.
TEST(WeeklyUsageChartTest, TheKeptDashedOutlineDrawsAsTheDashedStroke) {
    // A seven-point curve, a flat line and a line on fractional coordinates.
    const std::vector<std::vector<QPointF>> lines{
        {{20, 150}, {90, 40}, {160, 40}, {230, 150}, {300, 95.5}, {370, 12}, {440, 150}},
        {{20, 150}, {440, 150}},
        {{20.25, 10.75}, {90.5, 149.25}, {160, 10}},
    };
    const QColor ink(60, 60, 67, 153);
    for (const auto& points : lines) {
        const QPainterPath curve = WeeklyUsageChart::lastWeekCurve(points);
        QImage stroked(460, 160, QImage::Format_ARGB32_Premultiplied);
        stroked.fill(Qt::white);
        QImage filled = stroked;
        {
            QPainter painter(&stroked);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.strokePath(curve, WeeklyUsageChart::dashedPen(ink));
        }
        {
            QPainter painter(&filled);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(WeeklyUsageChart::dashedOutline(curve), ink);
        }
        QImage blank(stroked.size(), stroked.format());
        blank.fill(Qt::white);
        // The stroke must draw something, or matching the filled image to it would prove nothing.
        EXPECT_NE(stroked, blank) << points.size() << " points";
        // The filled outline must equal the dashed stroke pixel for pixel.
        EXPECT_EQ(filled, stroked) << points.size() << " points";
    }
}
