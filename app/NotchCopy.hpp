#pragma once

#include <string>

namespace quenly {

// Texts of the notch bubble.
struct NotchCopy {
    // Whole minutes and two-digit seconds, the fraction dropped: "1:30". A negative or
    // undefined time reads "0:00"; a huge one is capped.
    static std::string elapsed(double seconds);
};

}  // namespace quenly
