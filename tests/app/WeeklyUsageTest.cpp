/*
 * Checks weeklyUsage, which pairs current-week and previous-week daily word counts by position
 * into rows numbered from 0 and labelled with weekday abbreviations. The fixture pins the language
 * to US English and the time zone to Berlin, so labels and day boundaries do not depend on the
 * machine. Weeks are built from a Monday in steps of one day.
 */
#include "app/WeeklyUsage.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace quenly;
using namespace quenly::testing;

namespace {

std::vector<DailyWordUsage> week(Date monday, std::vector<std::int64_t> words) {
    std::vector<DailyWordUsage> days;
    // Day i is monday plus i·86400 s. The flag is true only for a positive word count.
    for (std::size_t i = 0; i < words.size(); ++i) days.push_back({monday.adding(86400.0 * i), words[i], words[i] > 0});
    return days;
}

// The process's own zone, which the system's time functions read.
struct ZoneForTest {
    // tzset makes the C time functions reread TZ at once. The destructor unsets TZ and rereads it,
    // returning to the system zone.
    explicit ZoneForTest(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneForTest() {
        unsetenv("TZ");
        tzset();
    }
};

class WeeklyUsageTest : public ::testing::Test {
protected:
    platform::foundation::ScopedEnvironment language{"LANG", "en_US.UTF-8"};
    platform::foundation::ScopedEnvironment all{"LC_ALL", std::nullopt};
    platform::foundation::ScopedEnvironment numeric{"LC_NUMERIC", std::nullopt};
    // Declared last, so the zone is set after the locale variables and undone before them.
    ZoneForTest zone{"Europe/Berlin"};
};

}  // namespace

TEST_F(WeeklyUsageTest, PairsTheWeeksByPositionWithTheCurrentWeeksLabels) {
    // Monday 2026-03-23 and 2026-03-30, midnight in Berlin (the second after summer time began).
    const Date previousMonday = Date::fromUnixSeconds(1774220400);
    // The two Mondays are 601200 s apart, which is 7×86400 less 3600, because that week loses an
    // hour.
    const Date currentMonday = Date::fromUnixSeconds(1774821600);
    WordUsageSummary summary;
    summary.currentWeekDays = week(currentMonday, {5, 0, 1, 0, 0, 0, 0});
    summary.previousWeekDays = week(previousMonday, {3, 4, 0, 7, 0, 2, 9});
    const auto days = weeklyUsage(summary);
    ASSERT_EQ(days.size(), 7U);
    const std::vector<std::string> labels{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(days[i].id, static_cast<int>(i));
        EXPECT_EQ(days[i].weekdayLabel, labels[i]);
    }
    // Fields are id, label, current-week words and previous-week words. Wednesday pairs the
    // current 1 with the previous 0, and Sunday pairs a current 0 with the previous 9.
    EXPECT_EQ(days[2], (WeeklyUsageDay{2, "Wed", 1, 0}));
    EXPECT_EQ(days[6], (WeeklyUsageDay{6, "Sun", 0, 9}));
}

TEST_F(WeeklyUsageTest, UnevenAndEmptyWeeks) {
    const Date monday = Date::fromUnixSeconds(1774821600);
    WordUsageSummary summary;
    summary.previousWeekDays = week(monday, {1, 2});
    const auto days = weeklyUsage(summary);
    // With two previous days and no current week there are two rows, with current counts of 0.
    // With neither week there are none.
    EXPECT_EQ(days, (std::vector<WeeklyUsageDay>{{0, "Mon", 0, 1}, {1, "Tue", 0, 2}}));
    EXPECT_TRUE(weeklyUsage(WordUsageSummary{}).empty());
}
