#pragma once

#include <optional>

namespace quenly {

// The notch bubble's smoothed audio level: how far the input rises above a running estimate of
// the background, and a motion phase that runs faster while it does.
struct NotchVoiceEnvelope {
    static constexpr double maximumStep = 0.1;

    std::optional<double> floor;
    double voice = 0;  // 0...1
    double phase = 0;  // seconds

    // One frame; a stall counts as `maximumStep`. A level that is not finite counts as 0.
    void advance(double level, double elapsed, bool isListening);

    bool operator==(const NotchVoiceEnvelope&) const = default;
};

}  // namespace quenly
