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
    static TimeZone fixed(int secondsFromGMT);

    int secondsFromGMT(Date date) const { return rule_(date); }

private:
    OffsetRule rule_;
};

}  // namespace platform::foundation
