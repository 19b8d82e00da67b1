#pragma once

#include <compare>

namespace platform::foundation {

// A moment in time, kept the way records store it: seconds since 2001-01-01 00:00:00 UTC.
struct Date {
    // Seconds between 1970-01-01 and 2001-01-01 (UTC).
    static constexpr double unixSecondsAtReference = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static Date now();
    static Date fromUnixSeconds(double seconds) { return Date{seconds - unixSecondsAtReference}; }
    double unixSeconds() const { return secondsSinceReferenceDate + unixSecondsAtReference; }

    Date adding(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    double secondsSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    auto operator<=>(const Date&) const = default;
};

}  // namespace platform::foundation
