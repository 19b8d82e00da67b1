#include "platform/foundation/TimeZone.hpp"

#include <cmath>
#include <ctime>

namespace platform::foundation {

namespace {

// The offset of the zone localtime_r last read.
int lastReadOffset(Date date) {
    const double unixSeconds = std::floor(date.unixSeconds());
    // Converting a moment that time_t cannot hold would be undefined; no zone rule reaches it.
    if (!(std::fabs(unixSeconds) < 0x1p62)) return 0;
    const auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace

TimeZone TimeZone::current() {
    return TimeZone([](Date date) {
        tzset();  // localtime_r alone need not notice a changed zone
        return lastReadOffset(date);
    });
}

TimeZone TimeZone::currentAsReadNow() {
    tzset();
    return TimeZone(lastReadOffset);
}

TimeZone TimeZone::fixed(int secondsFromGMT) {
    return TimeZone([secondsFromGMT](Date) { return secondsFromGMT; });
}

}  // namespace platform::foundation
