/*
 * Specifies the dashboard text for word usage. It covers empty-state copy per coverage, the
 * comparison of this week with the same point last week, singular and plural counts, the headline
 * accessibility label, and the three supporting metrics. The fixture forces LC_ALL to US English,
 * so digit groups use commas. The last test switches to German to show that numbers follow the
 * current locale.
 */
#include "app/WordUsagePresentation.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using platform::foundation::ScopedEnvironment;
using Direction = WordUsageComparison::Direction;

namespace {

class WordUsagePresentationTest : public ::testing::Test {
protected:
    ScopedEnvironment locale{"LC_ALL", "en_US.UTF-8"};

    // Lifetime words are the sum of the two weeks, and lifetime transcripts are one more than this
    // week's. Tests that care about lifetime values set them afterwards.
    static WordUsageSummary week(std::int64_t current, std::int64_t previous, std::int64_t transcripts = 1) {
        WordUsageSummary summary;
        summary.thisWeekWords = current;
        summary.previousWeekToDateWords = previous;
        summary.thisWeekTranscripts = transcripts;
        summary.lifetimeWords = current + previous;
        summary.lifetimeTranscripts = transcripts + 1;
        return summary;
    }
};

}  // namespace

TEST_F(WordUsagePresentationTest, EmptyStatesPerCoverage) {
    // In the spoken summary for each coverage shown, the title comes first, then a full stop, then
    // the explanation.
    const auto complete = WordUsagePresentation::emptyState(WordUsageCoverage::complete);
    EXPECT_EQ(complete.title, "No dictation yet");
    EXPECT_EQ(complete.spokenSummary,
              "No dictation yet. Finish a dictation and your weekly, daily, and total word counts appear here.");
    EXPECT_EQ(WordUsagePresentation::emptyState(WordUsageCoverage::beginsWithRetainedHistory).message,
              "Vellora began counting words after this computer had already been dictating, and nothing has been counted "
              "since. Finish a dictation and your weekly, daily, and total word counts appear here.");
    const auto unreadable = WordUsagePresentation::emptyState(WordUsageCoverage::ledgerUnreadable);
    EXPECT_EQ(unreadable.title, "Words unavailable this session");
    EXPECT_EQ(unreadable.spokenSummary,
              "Words unavailable this session. Vellora could not read its saved word totals this time, so this page "
              "can only show what retained history rebuilds - and there is nothing in History to rebuild from. The "
              "saved file has been left exactly as it was found.");
}

TEST_F(WordUsagePresentationTest, ComparisonOfThisWeekWithLastWeek) {
    struct Case {
        std::int64_t current, previous;
        Direction direction;
        const char* symbol;
        const char* headline;
        const char* spoken;
    };
    // The percentage is the change relative to last week, shown as a whole number: 112 against 100
    // is Up 12%, and 30000 against 100 is 29,900%. 1001 against 1000 gives Up 0% and 999 gives
    // Down 0%, so the direction comes from the raw counts, not the shown percentage. A zero
    // previous week gives newThisWeek unless this week is zero too.
    const Case cases[] = {
        {0, 0, Direction::nothingYet, "minus", "No usage yet", "No usage yet this week."},
        {5, 0, Direction::newThisWeek, "arrow.up.right", "New this week",
         "New this week. Nothing was dictated by this point last week."},
        {0, 40, Direction::down, "arrow.down.right", "Down 100%", "Down 100% versus the same point last week."},
        {112, 100, Direction::up, "arrow.up.right", "Up 12%", "Up 12% versus the same point last week."},
        {1001, 1000, Direction::up, "arrow.up.right", "Up 0%", "Up 0% versus the same point last week."},
        {999, 1000, Direction::down, "arrow.down.right", "Down 0%", "Down 0% versus the same point last week."},
        {70, 70, Direction::level, "equal", "Level", "Level with the same point last week."},
        {30000, 100, Direction::up, "arrow.up.right", "Up 29,900%", "Up 29,900% versus the same point last week."},
    };
    for (const auto& c : cases) {
        const auto comparison = WordUsagePresentation::comparison(week(c.current, c.previous));
        EXPECT_EQ(comparison.direction, c.direction) << c.current << " vs " << c.previous;
        EXPECT_EQ(comparison.symbol, c.symbol) << c.current << " vs " << c.previous;
        EXPECT_EQ(comparison.headline, c.headline) << c.current << " vs " << c.previous;
        EXPECT_EQ(comparison.spokenSummary, c.spoken) << c.current << " vs " << c.previous;
    }
    // detail has its own wording for nothing yet and new this week, and the generic comparison
    // line otherwise.
    EXPECT_EQ(WordUsagePresentation::comparison(week(0, 0)).detail, "Nothing dictated this week so far");
    EXPECT_EQ(WordUsagePresentation::comparison(week(5, 0)).detail, "Nothing was dictated by this point last week");
    EXPECT_EQ(WordUsagePresentation::comparison(week(5, 4)).detail, "vs the same point last week");
}

TEST_F(WordUsagePresentationTest, CountsTakeSingularOnlyForOne) {
    // Only exactly 1 takes the singular, and 0 is plural. Counts use the locale's digit grouping.
    EXPECT_EQ(WordUsagePresentation::words(1), "1 word");
    EXPECT_EQ(WordUsagePresentation::words(0), "0 words");
    EXPECT_EQ(WordUsagePresentation::words(1234), "1,234 words");
    EXPECT_EQ(WordUsagePresentation::transcriptions(1), "1 transcription");
    EXPECT_EQ(WordUsagePresentation::transcriptions(0), "0 transcriptions");
}

TEST_F(WordUsagePresentationTest, HeadlineLabel) {
    // The label joins the headline, the transcription count and the comparison sentence. With 0
    // transcriptions the middle part becomes a no-transcriptions sentence.
    EXPECT_EQ(WordUsagePresentation::headlineAccessibilityLabel(week(112, 100, 3)),
              "Words this week, 112 words. Across 3 transcriptions. Up 12% versus the same point last week.");
    EXPECT_EQ(WordUsagePresentation::headlineAccessibilityLabel(week(0, 40, 0)),
              "Words this week, 0 words. No transcriptions this week yet. Down 100% versus the same point last week.");
}

TEST_F(WordUsagePresentationTest, SupportingMetrics) {
    auto summary = week(1001, 10, 2);
    summary.lifetimeWords = 12345;
    summary.lifetimeTranscripts = 1;
    summary.todayWords = 1;
    summary.todayTranscripts = 1;
    // The average is this week's words over this week's transcriptions: 1001/2 = 500.5 is shown as
    // 500, so the half is not rounded up.
    const auto metrics = WordUsagePresentation::supportingMetrics(summary);
    ASSERT_EQ(metrics.size(), 3u);
    EXPECT_EQ(metrics[0], (DashboardMetric{"Lifetime words", "12,345", "Across 1 transcription",
                                           "Lifetime words, 12,345 words across 1 transcription."}));
    EXPECT_EQ(metrics[1], (DashboardMetric{"Words today", "1", "1 transcription today",
                                           "Words today, 1 word from 1 transcription."}));
    EXPECT_EQ(metrics[2], (DashboardMetric{"Average per transcription", "500", "This week, across 2 transcriptions",
                                           "Average words per transcription this week, 500, across 2 transcriptions."}));
    // Here the metric's id() is its title.
    EXPECT_EQ(metrics[0].id(), "Lifetime words");
}

TEST_F(WordUsagePresentationTest, MetricsWithoutTranscriptsThisWeekOrToday) {
    auto summary = week(0, 0, 0);
    // For ledgerUnreadable, and for beginsWithRetainedHistory below, the first metric is titled
    // Words tracked instead of Lifetime words.
    summary.coverage = WordUsageCoverage::ledgerUnreadable;
    const auto metrics = WordUsagePresentation::supportingMetrics(summary);
    EXPECT_EQ(metrics[0].title, "Words tracked");
    EXPECT_EQ(metrics[1], (DashboardMetric{"Words today", "0", "No transcriptions today yet",
                                           "Words today, 0 words from 0 transcriptions."}));
    // With no transcriptions this week the average shows 0 and a no-transcriptions sentence
    // instead of a division.
    EXPECT_EQ(metrics[2], (DashboardMetric{"Average per transcription", "0", "No transcriptions this week yet",
                                           "Average words per transcription this week. No transcriptions this week yet."}));
    summary.coverage = WordUsageCoverage::beginsWithRetainedHistory;
    EXPECT_EQ(WordUsagePresentation::supportingMetrics(summary)[0].title, "Words tracked");
}

TEST_F(WordUsagePresentationTest, NumbersFollowTheCurrentLocale) {
    // German groups digits with a dot and puts a no-break space before the percent sign, and the
    // average of 2500 over 2 becomes 1.250.
    ScopedEnvironment german("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(WordUsagePresentation::words(1234), "1.234 words");
    EXPECT_EQ(WordUsagePresentation::comparison(week(112, 100)).headline, "Up 12\u00A0%");
    EXPECT_EQ(WordUsagePresentation::averageValue(week(2500, 0, 2)), "1.250");
}
