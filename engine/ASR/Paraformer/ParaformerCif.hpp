#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaro {

// Continuous integrate-and-fire over encoder frames: one acoustic embedding each
// time the accumulated firing weight reaches 1.
struct ParaformerCif {
    struct Result {
        std::vector<std::vector<float>> embeds;
        // The frame each embedding fired at; the frame count for the tail step.
        std::vector<std::int64_t> fireFrames;
    };

    // Rows share the first row's width (512 with none); `alphas` holds at least
    // one weight per row.
    static Result integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                                 std::span<const float> alphas);
};

}  // namespace tessaro
