/*
 * Cuts a recording's sample count into the offline recogniser's windows. windowSamples and
 * overlapSamples fix the geometry from the config, and chunkStarts steps by their difference.
 * windows clamps each start's extent to the audio, and seams turns neighbouring windows into frame
 * ranges for the merge. Nothing is cached, so every call recomputes from the config.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"

#include <algorithm>

namespace tessaro {

std::int64_t UnifiedBatchLayout::windowSamples() const {
    const std::int64_t frame = config.frameSamples();
    // Integer division rounds down to whole frames: at 16000 Hz with 1280-sample frames, 240000 /
    // 1280 = 187, so a window is 239360 samples.
    return 15 * config.sampleRate() / frame * frame;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    const std::int64_t frame = config.frameSamples();
    return std::min(windowSamples() / 2, 2 * config.sampleRate()) / frame * frame;
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1) return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    // A window of at most one frame has no stride; it covers the audio alone when the audio fits.
    if (stride < 1) return starts;
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        // A start whose audio would end inside the previous window's overlap is skipped. With
        // stride 207360 and overlap 32000, 240000 samples get a second window at 207360, while
        // 239000 samples fit the first window alone.
        if (start + overlapSamples() < totalSamples) starts.push_back(start);
    }
    return starts;
}

std::vector<UnifiedBatchLayout::Window> UnifiedBatchLayout::windows(std::int64_t totalSamples) const {
    std::vector<Window> result;
    for (const std::int64_t start : chunkStarts(totalSamples)) {
        result.push_back({start, std::min(start + windowSamples(), totalSamples)});
    }
    return result;
}

std::vector<std::optional<ChunkProcessor::SeamWindows>> UnifiedBatchLayout::seams(std::int64_t totalSamples) const {
    const auto all = windows(totalSamples);
    const std::int64_t frame = config.frameSamples();
    std::vector<std::optional<ChunkProcessor::SeamWindows>> result;
    for (std::size_t index = 0; index < all.size(); ++index) {
        if (index == 0 || !config.seamTimingRealignment()) {
            result.emplace_back();
            continue;
        }
        const Window& left = all[index - 1];
        const Window& right = all[index];
        result.push_back(ChunkProcessor::SeamWindows{{left.start / frame, left.end / frame},
                                                     {right.start / frame, right.end / frame}});
    }
    return result;
}

}  // namespace tessaro
