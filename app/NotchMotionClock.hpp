#pragma once

#include "app/NotchVoiceEnvelope.hpp"

#include <optional>

namespace quenly {

// Turns frame times into the envelope's elapsed times; the first frame counts 0.
class NotchMotionClock {
public:
    // `time` in seconds on a monotonic clock.
    const NotchVoiceEnvelope& advance(double time, double level, bool isListening);

    const NotchVoiceEnvelope& envelope() const { return envelope_; }

private:
    NotchVoiceEnvelope envelope_;
    std::optional<double> lastTime_;
};

}  // namespace quenly
