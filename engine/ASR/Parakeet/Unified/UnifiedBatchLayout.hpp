#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaro {

// The offline recogniser's windows: 15 s rounded down to whole encoder
// frames, overlapping by at most 2 s and at most half a window.
struct UnifiedBatchLayout {
    struct Window {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const Window&) const = default;
    };

    explicit UnifiedBatchLayout(UnifiedConfig config) : config(config) {}

    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }

    // Window starts, ascending; a later window only when it reaches past its overlap.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
    std::vector<Window> windows(std::int64_t totalSamples) const;
    // What the merge of each window is handed: none for the first window or
    // without seam realignment, else both windows' frame extents.
    std::vector<std::optional<ChunkProcessor::SeamWindows>> seams(std::int64_t totalSamples) const;

    UnifiedConfig config;
};

}  // namespace tessaro
