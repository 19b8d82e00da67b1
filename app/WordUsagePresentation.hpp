/*
 * Declares the value types the dashboard renders from word-usage figures and the static functions
 * that fill them. Each type pairs display text with a spokenSummary for accessibility, and all
 * compare by value so results can be checked field by field. A default WordUsageComparison is
 * nothingYet with empty strings.
 */
#pragma once

#include "app/WordUsageStore.hpp"

#include <string>
#include <vector>

namespace quenly {

struct DashboardEmptyState {
    std::string title;
    std::string message;
    std::string spokenSummary;

    bool operator==(const DashboardEmptyState&) const = default;
};

struct WordUsageComparison {
    enum class Direction { up, down, level, newThisWeek, nothingYet };

    Direction direction = Direction::nothingYet;
    // A symbol name such as "arrow.up.right" or "minus", as set in comparison.
    std::string symbol;
    std::string headline;
    std::string detail;
    std::string spokenSummary;

    bool operator==(const WordUsageComparison&) const = default;
};

struct DashboardMetric {
    std::string title;
    std::string value;
    std::string detail;
    std::string spokenSummary;

    // The title doubles as the identity, so two metrics with the same title would share an id.
    const std::string& id() const { return title; }
    bool operator==(const DashboardMetric&) const = default;
};

// The dashboard's word-usage texts. Numbers use the user's current locale, read at each call.
class WordUsagePresentation {
public:
    static DashboardEmptyState emptyState(WordUsageCoverage coverage);
    static WordUsageComparison comparison(const WordUsageSummary& summary);
    static std::string words(std::int64_t count);
    static std::string transcriptions(std::int64_t count);
    static std::string headlineAccessibilityLabel(const WordUsageSummary& summary);
    static std::string averageValue(const WordUsageSummary& summary);
    static std::vector<DashboardMetric> supportingMetrics(const WordUsageSummary& summary);

private:
    static std::string averageSpokenSummary(const WordUsageSummary& summary);
};

}  // namespace quenly
