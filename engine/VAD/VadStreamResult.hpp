#pragma once

#include "engine/VAD/VadResult.hpp"

#include <cstdint>
#include <optional>

namespace tessaro {

// What a streaming caller carries from one chunk to the next.
struct VadStreamState {
    VadState modelState;
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;  // end of the chunk where a pending silence began
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {VadState::initial(), false, std::nullopt, 0}; }
    bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };

    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;  // seconds, only when asked for

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

}  // namespace tessaro
