#pragma once

#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>

namespace tessaro {

// Plans the streaming encoder's windows of left context, new chunk and
// look-ahead as audio arrives. Integer arithmetic only; the recogniser
// advances `decodedFrames` and, when a window fails, puts the counters back.
struct UnifiedStreamingWindower {
    // Global indices, counted from the start of the stream.
    struct WindowPlan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::int64_t startFrame = 0;
        std::int64_t holdBackFrames = 0;  // look-ahead frames left for a later window
        bool operator==(const WindowPlan&) const = default;
    };

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(config) {}

    // The next window to encode, or none while none is due (or the stream is over).
    std::optional<WindowPlan> nextWindow(std::int64_t totalSamples, bool isFinal);

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;
};

}  // namespace tessaro
