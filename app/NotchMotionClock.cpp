/*
 * Remembers the previous frame time so that each advance hands the real gap to the envelope.
 */
#include "app/NotchMotionClock.hpp"

namespace quenly {

const NotchVoiceEnvelope& NotchMotionClock::advance(double time, double level, bool isListening) {
    const double elapsed = lastTime_ ? time - *lastTime_ : 0;
    lastTime_ = time;
    envelope_.advance(level, elapsed, isListening);
    return envelope_;
}

}  // namespace quenly
