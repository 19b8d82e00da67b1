/*
 * Turns per-frame silence probabilities into speech segments in one pass. Each frame's speech flag
 * enters a 20-slot ring, and the ring's running sum opens a segment and keeps it alive. A segment
 * closes after a long silent run, at a length cap, or at the end of the input.
 */
#include "engine/VAD/Fsmn/FsmnVadDecision.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaro {

namespace {

constexpr std::size_t ringSize = 20;
constexpr int openSum = 14;
constexpr int keepTriggeredSum = 15;
constexpr std::int64_t lookBack = 35;
constexpr int endSilence = 80;
constexpr std::int64_t endShift = 70;
constexpr std::int64_t maxFrames = 6000;
constexpr float speechLimit = 0.2f;

int milliseconds(std::int64_t frame) { return static_cast<int>(frame * 10); }

}  // namespace

std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    std::array<int, ringSize> ring{};
    int sum = 0;
    bool open = false;
    bool triggered = false;
    std::int64_t start = 0;
    int silentFrames = 0;
    const auto frames = static_cast<std::int64_t>(silence.size());
    for (std::int64_t i = 0; i < frames; ++i) {
        // A frame counts as speech when its silence probability is at most 0.2.
        const int flag = silence[static_cast<std::size_t>(i)] <= speechLimit ? 1 : 0;
        // This slot held the flag of frame i−20, so subtracting it keeps sum equal to the speech
        // flags of the last 20 frames; the slots start at 0 for the first frames.
        int& oldest = ring[static_cast<std::size_t>(i) % ringSize];
        sum += flag - oldest;
        oldest = flag;
        if (!open) {
            if (sum > openSum) {
                open = true;
                // The start backs up 35 frames (350 ms) to catch speech onset, clamped at the
                // beginning of the audio.
                start = std::max<std::int64_t>(i - lookBack, 0);
                silentFrames = 0;
                triggered = true;
            }
            continue;
        }
        // After a speech frame, the sum must exceed 15 to count as speech; after a non-speech
        // frame, the bar drops to 14.
        if (sum > (triggered ? keepTriggeredSum : openSum)) {
            silentFrames = 0;
            triggered = true;
        } else {
            ++silentFrames;
            triggered = false;
            if (silentFrames >= endSilence) {
                // The end is moved back 70 frames into the silent run; for example, closing at
                // frame 500 gives an end of 4300 ms.
                segments.push_back({milliseconds(start), milliseconds(i - endShift)});
                open = false;
                continue;
            }
        }
        // At the cap the segment closes at the current frame, and the next frame can reopen at
        // once because the ring sum still holds.
        if (i - start >= maxFrames) {
            segments.push_back({milliseconds(start), milliseconds(i)});
            open = false;
            triggered = false;
        }
    }
    // A segment still open at the end runs to frames × 10 ms.
    if (open) segments.push_back({milliseconds(start), milliseconds(frames)});
    return segments;
}

}  // namespace tessaro
