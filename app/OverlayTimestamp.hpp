#pragma once

#include <string>

namespace quenly {

// The elapsed time under the pill's meter.
struct OverlayTimestamp {
    // Seconds with one decimal and no unit; "0.0" for a negative or undefined time.
    static std::string text(double seconds);
};

}  // namespace quenly
