/*
 * Builds the chart rows by pairing day i of this week with day i of last week. One date formatter,
 * built once from the current locale and time zone, labels every row. Where one week has fewer
 * days, the missing side counts as zero words.
 */
#include "app/WeeklyUsage.hpp"

#include "platform/foundation/Locale.hpp"
#include "platform/foundation/TimeZone.hpp"
#include "platform/text/DateFormatter.hpp"

#include <algorithm>

namespace quenly {

std::vector<WeeklyUsageDay> weeklyUsage(const WordUsageSummary& summary) {
    const platform::text::DateFormatter formatter(platform::foundation::Locale::currentIdentifier(),
                                                  platform::foundation::TimeZone::currentAsReadNow());
    const auto& current = summary.currentWeekDays;
    const auto& previous = summary.previousWeekDays;
    const std::size_t count = std::max(current.size(), previous.size());
    std::vector<WeeklyUsageDay> days;
    days.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DailyWordUsage* now = i < current.size() ? &current[i] : nullptr;
        const DailyWordUsage* before = i < previous.size() ? &previous[i] : nullptr;
        // At least one pointer is set here, because i stays below the larger of the two sizes.
        const Date date = now ? now->date : before->date;
        days.push_back(WeeklyUsageDay{static_cast<int>(i), formatter.string(date, "EEE"), now ? now->wordCount : 0,
                                      before ? before->wordCount : 0});
    }
    return days;
}

}  // namespace quenly
