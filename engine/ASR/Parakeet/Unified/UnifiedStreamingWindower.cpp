/*
 * Computes one encoder window per call from how much audio has arrived and how much earlier
 * windows used. Each window ends chunkSamples past the previous end (plus rightSamples on the
 * first) and starts at most windowSamples earlier, rounded up to a frame boundary, and the call
 * moves consumedSamples to that end. A final call takes whatever tail remains, once, and every
 * call after that returns none.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"

#include <algorithm>

namespace tessaro {

std::optional<UnifiedStreamingWindower::WindowPlan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                         bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    // The first window also holds its look-ahead.
    const std::int64_t need = config.chunkSamples() + (consumedSamples == 0 ? config.rightSamples() : 0);
    std::int64_t end = consumedSamples + need;
    if (totalSamples < end) {
        // Example: with consumedSamples and totalSamples both 16000 no new audio is left, yet a
        // non-empty stream still gets one final window, whose hold-back is 0; an empty stream gets
        // none.
        const bool tailLeft = consumedSamples < totalSamples || (totalSamples > 0 && totalSamples == consumedSamples);
        if (!isFinal || !tailLeft) return std::nullopt;
        end = totalSamples;
    }
    const bool final = isFinal && end >= totalSamples;
    if (final) finalFlushEmitted = true;
    const std::int64_t frame = config.frameSamples();
    const std::int64_t earliest = std::max<std::int64_t>(0, end - config.windowSamples());
    // Example: with frame 160, end 40000 and windowSamples 35000, earliest is 5000, which rounds
    // up to 5120, giving startFrame 32.
    const std::int64_t start = (earliest + frame - 1) / frame * frame;
    consumedSamples = end;
    return WindowPlan{start, end, start / frame, final ? 0 : config.rightFrames()};
}

}  // namespace tessaro
