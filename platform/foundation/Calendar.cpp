/*
 * Does calendar arithmetic by moving a moment into local seconds (seconds since the 2001 reference
 * date plus the zone's offset). Day numbers are the floor of those local seconds over 86400,
 * counted from 2001-01-01. Each result is turned back into a moment through dateFromLocalSeconds,
 * which resolves times that a zone change skips or repeats. Moments that are not finite, or lie
 * beyond about 1e11 days, give nullopt.
 */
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
    // The second fmod folds negative days into 0..6. Day -1 gives 6, a Sunday.
    const auto mod = static_cast<int>(std::fmod(std::fmod(day, 7.0) + 7.0, 7.0));
    // Shifts so that day 0 (Monday) yields 2 and day 6 yields 1.
    return (mod + 1) % 7 + 1;
}

// Days from 1970-01-01 to 2001-01-01.
constexpr std::int64_t daysFrom1970To2001 = 11323;

// Proleptic Gregorian date of a day counted from 1970-01-01.
DayComponents civilFromDays(std::int64_t days) {
    // Counts days from 0000-03-01, so each year ends with its leap day, and splits them into
    // 400-year eras of 146097 days.
    days += 719468;
    // Rounds negative day counts down to the earlier era instead of toward zero.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    // Days = 0 gives era 4, day of era 135080, year of era 369 and day of year 306. Shifted month
    // 10 becomes January, and the year is 369 + 1600 + 1 = 1970.
    return {yearOfEra + era * 400 + (month <= 2), month, day};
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
    // Candidates using the offsets in force a day before and a day after; for a skipped local time
    // neither maps back, and before keeps the earlier offset.
    const Date before{local - timeZone_.secondsFromGMT(probe.adding(-offsetProbe))};
    const Date after{local - timeZone_.secondsFromGMT(probe.adding(offsetProbe))};
    const bool beforeFits = localSeconds(before) == local;
    const bool afterFits = localSeconds(after) == local;
    // A repeated local time fits both candidates; the earlier one is its first occurrence.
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

std::optional<DayComponents> Calendar::dayComponents(Date date) const {
    if (!std::isfinite(date.secondsSinceReferenceDate)) return std::nullopt;
    const double day = std::floor(localSeconds(date) / secondsPerDay);
    // Written as a negated comparison so that NaN is rejected as well.
    if (!(std::fabs(day) <= largestDayNumber)) return std::nullopt;
    return civilFromDays(static_cast<std::int64_t>(day) + daysFrom1970To2001);
}

std::optional<DateInterval> Calendar::weekInterval(Date containing) const {
    if (!std::isfinite(containing.secondsSinceReferenceDate)) return std::nullopt;
    const double day = std::floor(localSeconds(containing) / secondsPerDay);
    if (std::fabs(day) > largestDayNumber) return std::nullopt;
    // A Wednesday (4) in a week starting Monday (2) is 2 days in, and a Sunday (1) is 6 days in.
    const int daysIntoWeek = (weekdayOfDayNumber(day) - firstWeekday_ + 7) % 7;
    const double firstDay = day - daysIntoWeek;
    return DateInterval{dateFromLocalSeconds(firstDay * secondsPerDay),
                        dateFromLocalSeconds((firstDay + 7) * secondsPerDay)};
}

std::optional<Date> Calendar::addingDays(std::int64_t days, Date date) const {
    const double local = localSeconds(date);
    // Adding in local seconds keeps the wall-clock time when the offset changes between the two
    // dates.
    const double moved = local + static_cast<double>(days) * secondsPerDay;
    if (!std::isfinite(moved) || std::fabs(moved / secondsPerDay) > largestDayNumber) return std::nullopt;
    return dateFromLocalSeconds(moved);
}

std::optional<Date> Calendar::addingWeeks(std::int64_t weeks, Date date) const {
    // Checks that weeks * 7 fits in int64 before multiplying.
    if (weeks > std::numeric_limits<std::int64_t>::max() / 7 || weeks < std::numeric_limits<std::int64_t>::min() / 7)
        return std::nullopt;
    return addingDays(weeks * 7, date);
}

}  // namespace platform::foundation
