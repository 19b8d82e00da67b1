/*
 * Checks WordUsageStore::summary, which splits the ledger's recent records into figures for this
 * week, today and the previous week up to the same moment, plus per-day bars for both weeks under
 * a calendar. Each test fills a fresh ledger through the fixture's ledger helper, with the clock
 * set to the moment the summary is read. Week and day boundaries are local midnights given as UTC
 * moments. The cases cover inclusive boundaries, Sunday-first weeks, daylight-saving changes, a
 * NaN moment and the default calendar.
 */
#include "app/WordUsageStore.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenly;
using namespace quenly::testing;
using platform::foundation::Calendar;
using platform::foundation::TimeZone;

namespace {

// One recorded transcript to put into the ledger.
struct Dictation {
    unsigned id;
    Date at;
    std::int64_t words;
};

// Central European time of 2026: +1 h, +2 h from 29 March 01:00 UTC to 25 October 01:00 UTC.
TimeZone centralEurope() {
    // Maps each UTC moment to its offset in seconds. The end bound is exclusive, so 25 October
    // 01:00 UTC is already +1 h.
    return TimeZone([](Date date) { return date >= utc(2026, 3, 29, 1) && date < utc(2026, 10, 25, 1) ? 7200 : 3600; });
}

class WordUsageSummaryTest : public ::testing::Test {
protected:
    TemporaryFolder folder;

    // A ledger holding these dictations, compacted against `clock`.
    std::unique_ptr<WordUsageStore> ledger(const std::vector<Dictation>& dictations, Date clock) {
        // An empty history means nothing is backfilled; only the recorded dictations are counted.
        auto store = std::make_unique<WordUsageStore>(folder / "word-usage.json", folder / "token-usage.json",
                                                      std::vector<TranscriptEntry>{}, [clock] { return clock; });
        for (const auto& d : dictations) store->record(entry(d.id, d.at, d.words), {});
        return store;
    }

    // Word counts of the seven days in week order, for comparing whole bars at once.
    static std::vector<std::int64_t> words(const std::vector<DailyWordUsage>& days) {
        std::vector<std::int64_t> out;
        for (const auto& d : days) out.push_back(d.wordCount);
        return out;
    }
};

}  // namespace

TEST_F(WordUsageSummaryTest, EmptyLedgerHasSevenEmptyDaysPerWeek) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(3600));
    const auto summary = ledger({}, utc(2026, 3, 18))->summary(utc(2026, 3, 18, 11), calendar);
    // All four figures are non-negative here, so a zero sum means each one is zero.
    EXPECT_EQ(summary.thisWeekWords + summary.todayWords + summary.previousWeekToDateWords + summary.lifetimeWords, 0);
    ASSERT_EQ(summary.currentWeekDays.size(), 7u);
    ASSERT_EQ(summary.previousWeekDays.size(), 7u);
    EXPECT_EQ(summary.currentWeekDays[0].date, utc(2026, 3, 15, 23));  // Monday 00:00 at +1 h
    EXPECT_EQ(summary.currentWeekDays[6].date, utc(2026, 3, 21, 23));
    EXPECT_EQ(summary.previousWeekDays[0].date, utc(2026, 3, 8, 23));
    EXPECT_EQ(summary.coverage, WordUsageCoverage::complete);
}

TEST_F(WordUsageSummaryTest, SplitsRecordsIntoWeeksDaysAndToDateFigures) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(3600));
    // Wednesday 18 March 12:00 local at +1 h.
    const Date t = utc(2026, 3, 18, 11);  // Wednesday 12:00 local
    auto store = ledger(
        {
            {1, utc(2026, 3, 16, 8), 5},    // this Monday
            {2, utc(2026, 3, 18, 7), 7},    // today, before t
            {3, utc(2026, 3, 18, 14), 11},  // today, after t: only its bar
            {4, utc(2026, 3, 9, 9), 13},    // last Monday
            {5, utc(2026, 3, 11, 12), 17},  // last Wednesday after the same moment: only its bar
            {6, utc(2026, 3, 11, 11), 23},  // exactly the same moment last week
            {7, utc(2026, 3, 4, 9), 19},    // the week before last
        },
        t);
    const auto summary = store->summary(t, calendar);
    // 5+7+11+13+17+23+19; lifetime figures include every record, even those outside both weeks.
    EXPECT_EQ(summary.lifetimeWords, 95);
    EXPECT_EQ(summary.lifetimeTranscripts, 7);
    // Only records up to t count: 5 on Monday plus 7 earlier today. Record 3 is later the same
    // day.
    EXPECT_EQ(summary.thisWeekWords, 12);
    EXPECT_EQ(summary.thisWeekTranscripts, 2);
    EXPECT_EQ(summary.todayWords, 7);
    EXPECT_EQ(summary.todayTranscripts, 1);
    // 13 plus 23. The bound at last Wednesday 11:00 UTC is inclusive, while record 5 at 12:00 UTC
    // is after it.
    EXPECT_EQ(summary.previousWeekToDateWords, 36);
    EXPECT_EQ(words(summary.currentWeekDays), (std::vector<std::int64_t>{5, 0, 18, 0, 0, 0, 0}));
    EXPECT_EQ(summary.currentWeekDays[2].transcriptCount, 2);
    // Last Wednesday's bar holds both 17 and 23, even though only 23 counts toward the to-date
    // figure.
    EXPECT_EQ(words(summary.previousWeekDays), (std::vector<std::int64_t>{13, 0, 40, 0, 0, 0, 0}));
}

TEST_F(WordUsageSummaryTest, AtMondayMidnightTheNewWeekHasBegun) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(3600));
    const Date t = utc(2026, 3, 15, 23);  // Monday 16 March 00:00 local
    auto store = ledger({{1, t, 3}, {2, t.adding(-1), 5}, {3, utc(2026, 3, 8, 23), 7}}, t);
    const auto summary = store->summary(t, calendar);
    EXPECT_EQ(summary.thisWeekWords, 3);
    EXPECT_EQ(summary.todayWords, 3);
    // The first previous-week bar (7) is a record at last Monday 00:00, counted by the inclusive
    // bound. The Sunday 23:59:59 record only fills the last previous-week bar (5).
    EXPECT_EQ(summary.previousWeekToDateWords, 7);  // last Monday 00:00 exactly; Sunday evening is later
    EXPECT_EQ(words(summary.previousWeekDays), (std::vector<std::int64_t>{7, 0, 0, 0, 0, 0, 5}));
}

TEST_F(WordUsageSummaryTest, SundayEveningBelongsToTheWeekFromMonday) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(3600));
    const Date t = utc(2026, 3, 22, 20);  // Sunday 21:00 local
    // Record 2 falls on last Sunday at 20:00 local, before 21:00; record 3 falls at 22:00 local,
    // after it. Both fill last Sunday's bar, 6+8 = 14.
    auto store = ledger({{1, utc(2026, 3, 16, 8), 4}, {2, utc(2026, 3, 15, 19), 6}, {3, utc(2026, 3, 15, 21), 8}}, t);
    const auto summary = store->summary(t, calendar);
    EXPECT_EQ(summary.currentWeekDays[0].date, utc(2026, 3, 15, 23));
    EXPECT_EQ(summary.thisWeekWords, 4);
    EXPECT_EQ(summary.todayWords, 0);
    EXPECT_EQ(summary.previousWeekToDateWords, 6);
    EXPECT_EQ(words(summary.previousWeekDays)[6], 14);
}

TEST_F(WordUsageSummaryTest, GivenCalendarStartingOnSundayIsHonoured) {
    // Sunday-first weeks in UTC: the week holding Wednesday 18 March runs from Sunday the 15th, so
    // Saturday the 14th ends the previous week.
    const Calendar calendar(Calendar::sunday, TimeZone::fixed(0));
    const Date t = utc(2026, 3, 18, 12);
    auto store = ledger({{1, utc(2026, 3, 15, 9), 4}, {2, utc(2026, 3, 14, 9), 6}}, t);
    const auto summary = store->summary(t, calendar);
    EXPECT_EQ(summary.currentWeekDays.front().date, utc(2026, 3, 15));
    EXPECT_EQ(summary.currentWeekDays.back().date, utc(2026, 3, 21));
    EXPECT_EQ(summary.thisWeekWords, 4);
    EXPECT_EQ(words(summary.previousWeekDays)[6], 6);
}

TEST_F(WordUsageSummaryTest, WeeksAcrossDaylightSavingChangesKeepSevenDays) {
    const auto calendar = Calendar::iso8601(centralEurope());
    // Sunday 29 March 20:00 local (+2 h), the day clocks went forward.
    const Date t = utc(2026, 3, 29, 18);
    auto store = ledger(
        {
            {1, utc(2026, 3, 28, 23, 30), 3},  // Sunday 00:30 local (+1 h): today
            {2, utc(2026, 3, 28, 22, 30), 5},  // Saturday 23:30 local
            {3, utc(2026, 3, 22, 18, 30), 7},  // last Sunday 19:30 local (+1 h): before the same moment
            {4, utc(2026, 3, 22, 19, 30), 11}, // last Sunday 20:30 local: after it
        },
        t);
    const auto summary = store->summary(t, calendar);
    ASSERT_EQ(summary.currentWeekDays.size(), 7u);
    EXPECT_EQ(summary.currentWeekDays[0].date, utc(2026, 3, 22, 23));
    EXPECT_EQ(summary.currentWeekDays[6].date, utc(2026, 3, 28, 23));
    EXPECT_EQ(summary.todayWords, 3);
    EXPECT_EQ(words(summary.currentWeekDays), (std::vector<std::int64_t>{0, 0, 0, 0, 0, 5, 3}));
    // The same moment last week is taken in local time (Sunday 20:00 at +1 h, so 19:00 UTC), not
    // as t minus 168 hours (18:00 UTC). So record 3 at 18:30 UTC counts and record 4 does not.
    EXPECT_EQ(summary.previousWeekToDateWords, 7);
    EXPECT_EQ(words(summary.previousWeekDays)[6], 18);

    // The week of the change back: Monday 19 October to Sunday 25 October.
    const Date autumn = utc(2026, 10, 26, 10);  // Monday after, +1 h again
    auto later = ledger({{9, utc(2026, 10, 25, 22, 30), 2}}, autumn);  // Sunday 23:30 local (+1 h)
    const auto autumnSummary = later->summary(autumn, calendar);
    ASSERT_EQ(autumnSummary.previousWeekDays.size(), 7u);
    // Monday 19 October 00:00 local at +2 h. Sunday 25 October also starts at +2 h (22:00 UTC on
    // the 24th) and is 25 hours long, so 22:30 UTC on the 25th still falls on it.
    EXPECT_EQ(autumnSummary.previousWeekDays[0].date, utc(2026, 10, 18, 22));
    EXPECT_EQ(autumnSummary.previousWeekDays[6].date, utc(2026, 10, 24, 22));
    EXPECT_EQ(words(autumnSummary.previousWeekDays)[6], 2);
}

TEST_F(WordUsageSummaryTest, MomentThatCannotBePlacedGivesTheShortResult) {
    auto store = ledger({{1, utc(2026, 3, 18), 4}}, utc(2026, 3, 18));
    // A NaN moment cannot be placed in any week: lifetime figures stay, week figures are zero and
    // both day lists are empty.
    const auto summary = store->summary(Date{std::nan("")}, Calendar::iso8601(TimeZone::fixed(0)));
    EXPECT_EQ(summary.lifetimeWords, 4);
    EXPECT_EQ(summary.thisWeekWords, 0);
    EXPECT_TRUE(summary.currentWeekDays.empty());
    EXPECT_TRUE(summary.previousWeekDays.empty());
}

TEST_F(WordUsageSummaryTest, WithoutACalendarWeeksAreIsoInTheCurrentZone) {
    // Uses the real current time, so the record made at that moment lands today in the process's
    // own zone.
    const Date t = Date::now();
    const auto summary = ledger({{1, t, 4}}, t)->summary(t);
    ASSERT_EQ(summary.currentWeekDays.size(), 7u);
    EXPECT_EQ(summary.todayWords, 4);
    EXPECT_EQ(Calendar::iso8601().weekday(summary.currentWeekDays[0].date), Calendar::monday);
}
