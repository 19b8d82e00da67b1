#include "platform/foundation/Calendar.hpp"

#include <cmath>
#include <limits>

namespace platform::foundation {
namespace {

constexpr double secondsPerDay = 86400.0;
// Far enough from any zone change to read the offsets on either side of one.
constexpr double offsetProbe = secondsPerDay;
// Past this many days from 2001 the day arithmetic would lose whole seconds.
constexpr double largestDayNumber = 1e11;

// Day 0 is 2001-01-01, a Monday.
int weekdayOfDayNumber(double day) {
    const auto mod = static_cast<int>(std::fmod(std::fmod(day, 7.0) + 7.0, 7.0));
    return (mod + 1) % 7 + 1;
}

}  // namespace

Calendar::Calendar(int firstWeekday, TimeZone timeZone)
    : firstWeekday_(firstWeekday), timeZone_(std::move(timeZone)) {}

Calendar Calendar::iso8601(TimeZone timeZone) { return Calendar(monday, std::move(timeZone)); }

double Calendar::localSeconds(Date date) const {
    return date.secondsSinceReferenceDate + timeZone_.secondsFromGMT(date);
}

Date Calendar::dateFromLocalSeconds(double local) const {
    const Date probe{local};
    const Date before{local - timeZone_.secondsFromGMT(probe.adding(-offsetProbe))};
    const Date after{local - timeZone_.secondsFromGMT(probe.adding(offsetProbe))};
    const bool beforeFits = localSeconds(before) == local;
    const bool afterFits = localSeconds(after) == local;
    if (beforeFits && afterFits) return before < after ? before : after;
    if (afterFits) return after;
    return before;  // either it fits, or the local time was skipped
}

Date Calendar::startOfDay(Date date) const {
    const double day = std::floor(localSeconds(date) / secondsPerDay);
    return dateFromLocalSeconds(day * secondsPerDay);
}

int Calendar::weekday(Date date) const {
    return weekdayOfDayNumber(std::floor(localSeconds(date) / secondsPerDay));
}

std::optional<DateInterval> Calendar::weekInterval(Date containing) const {
    if (!std::isfinite(containing.secondsSinceReferenceDate)) return std::nullopt;
    const double day = std::floor(localSeconds(containing) / secondsPerDay);
    if (std::fabs(day) > largestDayNumber) return std::nullopt;
    const int daysIntoWeek = (weekdayOfDayNumber(day) - firstWeekday_ + 7) % 7;
    const double firstDay = day - daysIntoWeek;
    return DateInterval{dateFromLocalSeconds(firstDay * secondsPerDay),
                        dateFromLocalSeconds((firstDay + 7) * secondsPerDay)};
}

std::optional<Date> Calendar::addingDays(std::int64_t days, Date date) const {
    const double local = localSeconds(date);
    const double moved = local + static_cast<double>(days) * secondsPerDay;
    if (!std::isfinite(moved) || std::fabs(moved / secondsPerDay) > largestDayNumber) return std::nullopt;
    return dateFromLocalSeconds(moved);
}

std::optional<Date> Calendar::addingWeeks(std::int64_t weeks, Date date) const {
    if (weeks > std::numeric_limits<std::int64_t>::max() / 7 || weeks < std::numeric_limits<std::int64_t>::min() / 7)
        return std::nullopt;
    return addingDays(weeks * 7, date);
}

}  // namespace platform::foundation
