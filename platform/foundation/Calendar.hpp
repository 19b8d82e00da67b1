#pragma once

#include "platform/foundation/Date.hpp"
#include "platform/foundation/TimeZone.hpp"

#include <cstdint>
#include <optional>

namespace platform::foundation {

struct DayComponents {
    std::int64_t year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    bool operator==(const DayComponents&) const = default;
};

struct DateInterval {
    Date start;
    Date end;
    bool operator==(const DateInterval&) const = default;
};

// Gregorian civil-date arithmetic in one time zone. Weekdays are numbered 1 (Sunday)
// to 7 (Saturday). Local times that a zone skips resolve to the same wall-clock time
// in the offset before the change (so a skipped midnight starts the day at the change);
// repeated local times resolve to their first occurrence.
class Calendar {
public:
    static constexpr int sunday = 1;
    static constexpr int monday = 2;

    Calendar(int firstWeekday, TimeZone timeZone);
    // Weeks start on Monday, in the user's current time zone.
    static Calendar iso8601(TimeZone timeZone = TimeZone::current());

    int firstWeekday() const { return firstWeekday_; }
    const TimeZone& timeZone() const { return timeZone_; }

    Date startOfDay(Date date) const;
    // The week (from the start of its first day to the start of the next week's first day).
    std::optional<DateInterval> weekInterval(Date containing) const;
    // Moves the civil date by whole days keeping the wall-clock time.
    std::optional<Date> addingDays(std::int64_t days, Date date) const;
    std::optional<Date> addingWeeks(std::int64_t weeks, Date date) const;
    // 1 (Sunday) to 7 (Saturday).
    int weekday(Date date) const;
    // The civil date of the moment in the calendar's zone; nullopt for a moment that is not
    // finite or too far out to name a day.
    std::optional<DayComponents> dayComponents(Date date) const;

private:
    double localSeconds(Date date) const;
    Date dateFromLocalSeconds(double local) const;

    int firstWeekday_;
    TimeZone timeZone_;
};

}  // namespace platform::foundation
