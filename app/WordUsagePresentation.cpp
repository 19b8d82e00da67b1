/*
 * Builds the dashboard's word-usage texts from a WordUsageSummary: a visible title, value and
 * detail, plus a spoken sentence for each. Every number goes through a formatter built anew from
 * the current locale identifier at each call, so a locale change shows on the next call.
 * comparison sets this week's words against last week's words up to the same moment.
 * headlineAccessibilityLabel and supportingMetrics reuse comparison, words, transcriptions and
 * averageValue, so the shown and spoken figures come from the same code.
 */
#include "app/WordUsagePresentation.hpp"

#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <cmath>

namespace quenly {
namespace {

platform::text::NumberFormatter formatter() {
    return platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier());
}

std::string integer(std::int64_t value) { return formatter().integer(value); }

DashboardEmptyState emptyStateOf(std::string title, std::string message) {
    // Joins title and message with a period, so the spoken text reads "No dictation yet. Finish a
    // dictation…".
    std::string spoken = title + ". " + message;
    return DashboardEmptyState{std::move(title), std::move(message), std::move(spoken)};
}

}  // namespace

DashboardEmptyState WordUsagePresentation::emptyState(WordUsageCoverage coverage) {
    switch (coverage) {
        case WordUsageCoverage::complete:
            return emptyStateOf("No dictation yet",
                                "Finish a dictation and your weekly, daily, and total word counts appear here.");
        case WordUsageCoverage::beginsWithRetainedHistory:
            return emptyStateOf("No words counted yet",
                                "Vellora began counting words after this computer had already been dictating, and nothing "
                                "has been counted since. Finish a dictation and your weekly, daily, and total word "
                                "counts appear here.");
        case WordUsageCoverage::ledgerUnreadable:
            return emptyStateOf("Words unavailable this session",
                                "Vellora could not read its saved word totals this time, so this page can only show "
                                "what retained history rebuilds - and there is nothing in History to rebuild from. The "
                                "saved file has been left exactly as it was found.");
    }
    // Reached only by a coverage value outside the three enumerators; it yields all-empty strings.
    return {};
}

WordUsageComparison WordUsagePresentation::comparison(const WordUsageSummary& summary) {
    using Direction = WordUsageComparison::Direction;
    const std::int64_t current = summary.thisWeekWords;
    const std::int64_t previous = summary.previousWeekToDateWords;
    // Counts below 1 are treated as nothing. A zero or negative previous week is therefore handled
    // before the division below, which never divides by zero.
    if (previous < 1 && current < 1)
        return {Direction::nothingYet, "minus", "No usage yet", "Nothing dictated this week so far",
                "No usage yet this week."};
    if (previous < 1)
        return {Direction::newThisWeek, "arrow.up.right", "New this week", "Nothing was dictated by this point last week",
                "New this week. Nothing was dictated by this point last week."};

    // Relative change against last week: 120 against 100 gives 0.2, and 80 against 100 gives -0.2.
    // fabs strips the sign before formatting, and the words Up or Down carry the direction
    // instead.
    const double change = (static_cast<double>(current) - static_cast<double>(previous)) / static_cast<double>(previous);
    const std::string detail = "vs the same point last week";
    // previous is at least 1 here, so zero change means the two counts, taken as doubles, are
    // equal.
    if (change == 0) return {Direction::level, "equal", "Level", detail, "Level with the same point last week."};
    const std::string percent = formatter().percent(std::fabs(change));
    if (change > 0)
        return {Direction::up, "arrow.up.right", "Up " + percent, detail,
                "Up " + percent + " versus the same point last week."};
    return {Direction::down, "arrow.down.right", "Down " + percent, detail,
            "Down " + percent + " versus the same point last week."};
}

std::string WordUsagePresentation::words(std::int64_t count) {
    // Only exactly 1 takes the singular; 0 gives "0 words".
    return integer(count) + (count == 1 ? " word" : " words");
}

std::string WordUsagePresentation::transcriptions(std::int64_t count) {
    return integer(count) + (count == 1 ? " transcription" : " transcriptions");
}

std::string WordUsagePresentation::headlineAccessibilityLabel(const WordUsageSummary& summary) {
    const std::string transcriptSentence = summary.thisWeekTranscripts != 0
                                               ? "Across " + transcriptions(summary.thisWeekTranscripts) + "."
                                               : "No transcriptions this week yet.";
    return "Words this week, " + words(summary.thisWeekWords) + ". " + transcriptSentence + " " +
           comparison(summary).spokenSummary;
}

std::string WordUsagePresentation::averageValue(const WordUsageSummary& summary) {
    // With no transcripts the average is 0, so there is no division by zero. For example, 250
    // words over 3 transcripts gives 83.33…, which wholeNumber formats.
    const double average = summary.thisWeekTranscripts < 1 ? 0.0
                                                           : static_cast<double>(summary.thisWeekWords) /
                                                                 static_cast<double>(summary.thisWeekTranscripts);
    return formatter().wholeNumber(average);
}

std::string WordUsagePresentation::averageSpokenSummary(const WordUsageSummary& summary) {
    if (summary.thisWeekTranscripts < 1)
        return "Average words per transcription this week. No transcriptions this week yet.";
    return "Average words per transcription this week, " + averageValue(summary) + ", across " +
           transcriptions(summary.thisWeekTranscripts) + ".";
}

std::vector<DashboardMetric> WordUsagePresentation::supportingMetrics(const WordUsageSummary& summary) {
    // The total is titled "Words tracked" whenever coverage is not complete, that is, when
    // counting began after history already existed or the saved ledger could not be read.
    const std::string lifetimeTitle = summary.coverage == WordUsageCoverage::complete ? "Lifetime words" : "Words tracked";
    DashboardMetric lifetime{lifetimeTitle, integer(summary.lifetimeWords),
                             "Across " + transcriptions(summary.lifetimeTranscripts),
                             lifetimeTitle + ", " + words(summary.lifetimeWords) + " across " +
                                 transcriptions(summary.lifetimeTranscripts) + "."};
    // The detail line changes wording when nothing was transcribed today, but the spoken text
    // still says "from 0 transcriptions".
    DashboardMetric today{"Words today", integer(summary.todayWords),
                          summary.todayTranscripts != 0 ? transcriptions(summary.todayTranscripts) + " today"
                                                        : "No transcriptions today yet",
                          "Words today, " + words(summary.todayWords) + " from " +
                              transcriptions(summary.todayTranscripts) + "."};
    DashboardMetric average{"Average per transcription", averageValue(summary),
                            summary.thisWeekTranscripts != 0
                                ? "This week, across " + transcriptions(summary.thisWeekTranscripts)
                                : "No transcriptions this week yet",
                            averageSpokenSummary(summary)};
    // The order is fixed as lifetime, today, average; each metric's id() is its title, and the
    // three titles differ.
    return {std::move(lifetime), std::move(today), std::move(average)};
}

}  // namespace quenly
