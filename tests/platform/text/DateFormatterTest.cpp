#include "platform/text/DateFormatter.hpp"

#include <gtest/gtest.h>

using platform::foundation::Date;
using platform::foundation::TimeZone;
using platform::text::DateFormatter;

namespace {

// Central European time with its 2026 summer time (29 March to 25 October, at 01:00 UTC).
TimeZone berlin() {
    return TimeZone([](Date date) {
        const double start = Date::fromUnixSeconds(1774746000).secondsSinceReferenceDate;  // 2026-03-29 01:00 UTC
        const double end = Date::fromUnixSeconds(1792890000).secondsSinceReferenceDate;    // 2026-10-25 01:00 UTC
        return date.secondsSinceReferenceDate >= start && date.secondsSinceReferenceDate < end ? 7200 : 3600;
    });
}

}  // namespace

TEST(DateFormatterTest, SkeletonsTakeTheLocalesOwnPattern) {
    const Date date = Date::fromUnixSeconds(1773327900);  // 2026-03-12 15:05 UTC, a Thursday
    EXPECT_EQ(DateFormatter("en_US", TimeZone::fixed(0)).string(date, "dMMMjm"), "Mar 12, 3:05\u202FPM");
    EXPECT_EQ(DateFormatter("en_GB", TimeZone::fixed(0)).string(date, "dMMMjm"), "12 Mar, 15:05");
    EXPECT_EQ(DateFormatter("de_DE", TimeZone::fixed(0)).string(date, "dMMMjm"), "12. März, 15:05");
    EXPECT_EQ(DateFormatter("en_US", TimeZone::fixed(0)).string(date, "EEE"), "Thu");
    EXPECT_EQ(DateFormatter("de_DE", TimeZone::fixed(0)).string(date, "EEE"), "Do");
}

TEST(DateFormatterTest, TheZonesOffsetAtTheMomentApplies) {
    const DateFormatter english("en_GB", berlin());
    // 00:30 UTC on the night summer time starts: still winter time, then summer time.
    EXPECT_EQ(english.string(Date::fromUnixSeconds(1774744200), "dMMMjm"), "29 Mar, 01:30");
    EXPECT_EQ(english.string(Date::fromUnixSeconds(1774747800), "dMMMjm"), "29 Mar, 03:30");
    // The zone's day, not UTC's: 23:30 UTC on Sunday is Monday in Berlin.
    EXPECT_EQ(english.string(Date::fromUnixSeconds(1774827000), "EEE"), "Mon");
}
