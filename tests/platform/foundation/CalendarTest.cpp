/*
 * Tests Date, Calendar, TimeZone and Locale against instants computed by hand in UTC, with Dates
 * counted in seconds from the start of 2001 and built by utc() from civil fields. A TimeZone can
 * be made from a function of a Date that returns its offset in seconds, so tests build zones with
 * a chosen change of offset. Cases cover week intervals and day starts measured in local days
 * across offset changes, calendar day fields, and refusal of non-finite or out-of-range moments.
 * They also cover re-reading TZ and the locale identifier taken from the POSIX variables.
 */
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/Locale.hpp"
#include "tests/support/ProcessEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

using namespace platform::foundation;

namespace {

// Seconds since 2001-01-01 of a UTC civil time.
Date utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    // Counting years from March puts February, and its leap day, at the end of each year, so
    // January and February belong to the year before.
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from March 1: for March the month term is 0, for January (month 1,
    // +9) it is (153 × 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Shifts the day count to the Unix epoch. utc(1970, 1, 1) gives era 4, yoe 369, doy 306 and
    // doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    const long long daysSince1970 = era * 146097LL + static_cast<long long>(doe) - 719468;
    return Date::fromUnixSeconds(static_cast<double>(daysSince1970 * 86400 + hour * 3600 + minute * 60));
}

// Central European time of 2026: +1 h, +2 h from 29 March 01:00 UTC to 25 October 01:00 UTC.
TimeZone centralEurope() {
    return TimeZone([](Date date) {
        return date >= utc(2026, 3, 29, 1) && date < utc(2026, 10, 25, 1) ? 7200 : 3600;
    });
}

}  // namespace

TEST(DateTest, ReferenceDateIsTheStartOf2001) {
    EXPECT_EQ(utc(2001, 1, 1).secondsSinceReferenceDate, 0.0);
    EXPECT_EQ(Date::fromUnixSeconds(0).secondsSinceReferenceDate, -978307200.0);
    EXPECT_EQ(utc(2026, 3, 29, 1).secondsSinceReferenceDate, 796438800.0);
    EXPECT_NEAR(Date::now().unixSeconds(), static_cast<double>(std::time(nullptr)), 5.0);
}

TEST(CalendarTest, IsoWeekStartsOnMondayInTheZone) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(3600));
    const auto week = calendar.weekInterval(utc(2026, 3, 18, 12));  // a Wednesday
    ASSERT_TRUE(week);
    EXPECT_EQ(week->start, utc(2026, 3, 15, 23));  // Monday 16 March 00:00 local
    EXPECT_EQ(week->end, utc(2026, 3, 22, 23));
    EXPECT_EQ(calendar.weekday(utc(2026, 3, 18, 12)), 4);
    // Monday 00:00 local belongs to the new week; one second earlier to the old one.
    EXPECT_EQ(calendar.weekInterval(utc(2026, 3, 22, 23))->start, utc(2026, 3, 22, 23));
    EXPECT_EQ(calendar.weekInterval(utc(2026, 3, 22, 23).adding(-1))->start, utc(2026, 3, 15, 23));
}

TEST(CalendarTest, SundayFirstWeekday) {
    const Calendar calendar(Calendar::sunday, TimeZone::fixed(0));
    EXPECT_EQ(calendar.weekInterval(utc(2026, 3, 18, 12))->start, utc(2026, 3, 15));
    EXPECT_EQ(calendar.weekInterval(utc(2026, 3, 15))->start, utc(2026, 3, 15));
}

TEST(CalendarTest, WeekAcrossSpringForwardHasSevenLocalDays) {
    const auto calendar = Calendar::iso8601(centralEurope());
    const auto week = calendar.weekInterval(utc(2026, 3, 25, 12));
    ASSERT_TRUE(week);
    EXPECT_EQ(week->start, utc(2026, 3, 22, 23));
    EXPECT_EQ(week->end, utc(2026, 3, 29, 22));  // one hour short of 7 × 24 h
    // Six days from the week start reach Sunday 00:00 local, still at +1 h, and seven reach the
    // next Monday 00:00 at +2 h. Day arithmetic follows the wall clock, and the last day of the
    // week is 23 h long.
    EXPECT_EQ(calendar.addingDays(6, week->start), utc(2026, 3, 28, 23));
    EXPECT_EQ(calendar.addingDays(7, week->start), week->end);
    EXPECT_EQ(calendar.startOfDay(utc(2026, 3, 29, 20)), utc(2026, 3, 28, 23));
    // The same wall-clock moment one week earlier, across the change.
    EXPECT_EQ(calendar.addingWeeks(-1, utc(2026, 3, 29, 20)), utc(2026, 3, 22, 21));
}

TEST(CalendarTest, WeekAcrossFallBackHasSevenLocalDays) {
    const auto calendar = Calendar::iso8601(centralEurope());
    const auto week = calendar.weekInterval(utc(2026, 10, 25, 12));  // the Sunday of the change
    ASSERT_TRUE(week);
    EXPECT_EQ(week->start, utc(2026, 10, 18, 22));
    EXPECT_EQ(week->end, utc(2026, 10, 25, 23));  // one hour longer than 7 × 24 h
    // The change day began while summer time still held, so its midnight is 22:00 UTC of the day
    // before.
    EXPECT_EQ(calendar.startOfDay(utc(2026, 10, 25, 12)), utc(2026, 10, 24, 22));
    // 02:30 local happens twice on that day; the first one is taken.
    EXPECT_EQ(calendar.addingDays(1, utc(2026, 10, 24, 0, 30)), utc(2026, 10, 25, 0, 30));
}

TEST(CalendarTest, SkippedMidnightStartsTheDayAtTheChange) {
    // A zone that jumps from -3 h to -2 h at local midnight.
    const auto change = utc(2026, 3, 8, 3);
    const Calendar calendar(Calendar::monday, TimeZone([change](Date date) { return date < change ? -10800 : -7200; }));
    // At the change, local time jumps from 23:59:59 to 01:00, so the first existing instant of
    // that day is the change itself. One second earlier still belongs to the day before, whose
    // midnight was 03:00 UTC.
    EXPECT_EQ(calendar.startOfDay(utc(2026, 3, 8, 12)), change);
    EXPECT_EQ(calendar.startOfDay(change.adding(-1)), utc(2026, 3, 7, 3));
}

TEST(CalendarTest, UnrepresentableMomentsGiveNoWeek) {
    const auto calendar = Calendar::iso8601(TimeZone::fixed(0));
    // Infinite and NaN instants, and a week count whose seconds overflow, give an empty optional
    // instead of a value.
    EXPECT_FALSE(calendar.weekInterval(Date{std::numeric_limits<double>::infinity()}));
    EXPECT_FALSE(calendar.weekInterval(Date{std::nan("")}));
    EXPECT_FALSE(calendar.addingWeeks(std::numeric_limits<std::int64_t>::max(), utc(2026, 1, 1)));
}

TEST(CalendarTest, DayComponentsFollowTheZone) {
    const Calendar berlin(Calendar::monday, centralEurope());
    const Calendar tokyo(Calendar::monday, TimeZone::fixed(9 * 3600));
    const Calendar honolulu(Calendar::monday, TimeZone::fixed(-10 * 3600));
    const struct {
        const Calendar& calendar;
        Date date;
        DayComponents expected;
    } cases[] = {
        {berlin, utc(2026, 3, 7, 22, 59), {2026, 3, 7}},
        {berlin, utc(2026, 3, 7, 23, 0), {2026, 3, 8}},
        {berlin, utc(2026, 7, 1, 21, 59), {2026, 7, 1}},  // summer time: +2 h
        {berlin, utc(2026, 7, 1, 22, 0), {2026, 7, 2}},
        {berlin, utc(2026, 12, 31, 23, 0), {2027, 1, 1}},
        {tokyo, utc(2024, 2, 28, 15, 0), {2024, 2, 29}},
        {honolulu, utc(2001, 1, 1, 9, 59), {2000, 12, 31}},
        {honolulu, utc(1970, 1, 1, 10, 0), {1970, 1, 1}},
        {tokyo, utc(1600, 3, 1), {1600, 3, 1}},
        {tokyo, utc(9999, 12, 31, 14, 59), {9999, 12, 31}},
    };
    // The cases sit one minute either side of local midnight, including the +2 h summer offset and
    // a leap day in a +9 h zone. Instants as early as 1600 and as late as 9999 also appear, so a
    // day lost or gained in the civil conversion shows up.
    for (const auto& c : cases) EXPECT_EQ(c.calendar.dayComponents(c.date), c.expected) << c.date.secondsSinceReferenceDate;
}

TEST(CalendarTest, MomentsWithoutACivilDayGiveNoComponents) {
    const Calendar calendar(Calendar::monday, TimeZone::fixed(0));
    // NaN, both infinities and ±1e300 seconds have no civil day, so the result is std::nullopt.
    for (double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           1e300, -1e300})
        EXPECT_EQ(calendar.dayComponents(Date{seconds}), std::nullopt) << seconds;
}

TEST(TimeZoneTest, MomentsNoClockCanHoldHaveNoOffset) {
    // For ±1e300 seconds and NaN, both the current zone and the one read now report offset 0
    // instead of failing.
    for (const auto& zone : {TimeZone::current(), TimeZone::currentAsReadNow()})
        for (const double seconds : {1e300, -1e300, std::nan("")}) EXPECT_EQ(zone.secondsFromGMT(Date{seconds}), 0);
}

TEST(TimeZoneTest, TheZoneReadNowLooksTheZoneUpOnceWhereTheCurrentOneLooksAtEachConversion) {
    const Date winter = Date::fromUnixSeconds(1'705'000'000);  // January 2024
    const Date summer = Date::fromUnixSeconds(1'720'000'000);  // July 2024
    testsupport::ProcessEnvironment process;
    process.set("TZ", "Europe/Berlin");
    const TimeZone current = TimeZone::current();
    const TimeZone readNow = TimeZone::currentAsReadNow();
    EXPECT_EQ(readNow.secondsFromGMT(winter), 3600);
    EXPECT_EQ(readNow.secondsFromGMT(summer), 7200);
    process.set("TZ", "Asia/Tokyo");
    // Once TZ names Tokyo, the zone read earlier still gives the Berlin summer offset, while
    // current and a newly read zone give +9 h.
    EXPECT_EQ(readNow.secondsFromGMT(summer), 7200);
    EXPECT_EQ(current.secondsFromGMT(summer), 9 * 3600);
    EXPECT_EQ(TimeZone::currentAsReadNow().secondsFromGMT(winter), 9 * 3600);
}

TEST(LocaleTest, CurrentIdentifierFollowsThePosixVariables) {
    ScopedEnvironment all("LC_ALL", std::nullopt);
    ScopedEnvironment numeric("LC_NUMERIC", std::nullopt);
    ScopedEnvironment lang("LANG", std::nullopt);
    EXPECT_EQ(Locale::currentIdentifier(), "en_US_POSIX");
    {
        ScopedEnvironment l("LANG", "de_DE.UTF-8");
        EXPECT_EQ(Locale::currentIdentifier(), "de_DE");
        // LC_NUMERIC outranks LANG, and LC_ALL outranks both. The codeset and @modifier are
        // dropped, and C maps to en_US_POSIX.
        ScopedEnvironment n("LC_NUMERIC", "fr_FR@euro");
        EXPECT_EQ(Locale::currentIdentifier(), "fr_FR");
        ScopedEnvironment a("LC_ALL", "C");
        EXPECT_EQ(Locale::currentIdentifier(), "en_US_POSIX");
    }
}
