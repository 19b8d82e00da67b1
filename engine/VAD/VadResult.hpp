#pragma once

#include <vector>

namespace tessaro {

// The Silero model's recurrent state between consecutive chunks.
struct VadState {
    static constexpr int contextLength = 64;
    static constexpr int stateLength = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    std::vector<float> context;  // the last samples of the previous (padded) chunk

    static VadState initial() {
        return {std::vector<float>(stateLength, 0.0f), std::vector<float>(stateLength, 0.0f),
                std::vector<float>(contextLength, 0.0f)};
    }
    bool operator==(const VadState&) const = default;
};

// The score of one chunk.
struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0;  // wall-clock seconds
    VadState outputState;
};

}  // namespace tessaro
