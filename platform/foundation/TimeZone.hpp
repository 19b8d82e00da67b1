#pragma once

#include "platform/foundation/Date.hpp"

#include <functional>

namespace platform::foundation {

// A time zone reduced to what calendar arithmetic needs: its offset from UTC at a moment.
class TimeZone {
public:
    using OffsetRule = std::function<int(Date)>;  // seconds east of UTC in effect at a moment

    explicit TimeZone(OffsetRule rule) : rule_(std::move(rule)) {}

    // The system's zone (TZ or /etc/localtime), looked up afresh at each call so that a
    // change of the user's zone shows at once.
    static TimeZone current();
    // The system's zone looked up once, now: its conversions use the last reading (this one
    // or a later lookup) without checking the zone's file again. For the many conversions of
    // one moment's figures, where a lookup each time costs a file check per conversion.
    static TimeZone currentAsReadNow();
    static TimeZone fixed(int secondsFromGMT);

    int secondsFromGMT(Date date) const { return rule_(date); }

private:
    OffsetRule rule_;
};

}  // namespace platform::foundation
