#pragma once

#include "app/WordUsageStore.hpp"

#include <string>
#include <vector>

namespace quenly {

// One day of the dashboard's chart: this week's words and the same weekday's last week.
struct WeeklyUsageDay {
    int id = 0;  // the position in the week, 0 for Monday
    std::string weekdayLabel;
    std::int64_t currentWords = 0;
    std::int64_t previousWords = 0;

    bool operator==(const WeeklyUsageDay&) const = default;
};

// Pairs the two weeks' days by position; the label is the abbreviated weekday of the current
// week's day (else the previous week's) in the user's locale and time zone.
std::vector<WeeklyUsageDay> weeklyUsage(const WordUsageSummary& summary);

}  // namespace quenly
