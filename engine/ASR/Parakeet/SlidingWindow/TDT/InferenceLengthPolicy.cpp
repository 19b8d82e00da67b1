/*
 * Names a length policy for logs: "actual" when empty, otherwise the set members in a fixed order
 * joined by "+". Raw value 5 gives "encoderFull+trimmedTail"; bits other than 1, 2 and 4 go
 * unnamed.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.hpp"

namespace tessaro {

std::string InferenceLengthPolicy::description() const {
    if (isEmpty()) return "actual";
    std::string text;
    const auto add = [&](InferenceLengthPolicy member, const char* name) {
        if (!contains(member)) return;
        if (!text.empty()) text += "+";
        text += name;
    };
    add(encoderFull, "encoderFull");
    add(preprocessorFull, "preprocessorFull");
    add(trimmedTail, "trimmedTail");
    return text;
}

}  // namespace tessaro
