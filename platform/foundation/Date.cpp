/*
 * Reads the system clock as fractional Unix seconds and shifts them to the 2001 reference.
 */
#include "platform/foundation/Date.hpp"

#include <chrono>

namespace platform::foundation {

Date Date::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

}  // namespace platform::foundation
