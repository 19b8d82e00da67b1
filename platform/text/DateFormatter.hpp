#pragma once

#include "platform/foundation/Date.hpp"
#include "platform/foundation/TimeZone.hpp"

#include <string>
#include <string_view>

namespace platform::text {

// Dates for one locale (an ICU locale identifier, whose calendar it uses) in one time zone,
// by ICU skeletons: the locale picks the order, separators and day-period marker.
class DateFormatter {
public:
    DateFormatter(std::string localeIdentifier, foundation::TimeZone timeZone)
        : locale_(std::move(localeIdentifier)), timeZone_(std::move(timeZone)) {}

    // "dMMMjm" -> "12 Mar, 14:05" or "Mar 12, 2:05 PM"; "EEE" -> "Wed".
    std::string string(foundation::Date date, std::string_view skeleton) const;

private:
    std::string locale_;
    foundation::TimeZone timeZone_;
};

}  // namespace platform::text
