#pragma once

#include <cstdint>

namespace tessaro {

// One decoded token: vocabulary id, global encoder frame (0.08 s each),
// confidence and duration in frames (may be 0).
struct FrameToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;

    bool operator==(const FrameToken&) const = default;
};

}  // namespace tessaro
