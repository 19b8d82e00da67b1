/*
 * Picks how the notch bubble wobbles, swells and glows from the dictation phase, then strips
 * motion when the bubble is hidden or Reduce Motion is on. It also gives the rim's rotation angle
 * and the redraw rate.
 */
#include "app/NotchBlobStyle.hpp"

#include <cmath>

namespace quenly {

namespace {

using Kind = DictationPhase::Kind;
using RimColors = NotchBlobStyle::RimColors;

// Fields in order are amplitude, swell, rimIntensity, rimColors and rimPeriod. Unpaused recording
// follows the voice: voice 0.5 gives amplitude 4.75, swell 0.5 and rim 0.8.
NotchBlobStyle byPhase(const DictationPhase& phase, bool isPaused, double voice) {
    switch (phase.kind()) {
        case Kind::preparing: return {0.5, 0, 0.3, RimColors::live, 6};
        case Kind::ready: return {0, 0, 0, RimColors::live, 6};
        case Kind::recording:
            if (isPaused) return {0.25, 0, 0.25, RimColors::live, 6};
            return {0.5 + 8.5 * voice, voice, 0.6 + 0.4 * voice, RimColors::live, 6};
        case Kind::transcribing: return {1.3, 0, 0.8, RimColors::live, 2.4};
        case Kind::cancelled: return {0.6, 0, 0.4, RimColors::accent, 6};
        case Kind::inserted:
        case Kind::copied:
        case Kind::noteSaved:
        case Kind::error: return {0.6, 0, 0.95, RimColors::accent, 6};
    }
    return {};
}

}  // namespace

NotchBlobStyle NotchBlobStyle::resolve(const DictationPhase& phase, bool isPaused, double voice, bool isRevealed,
                                       bool reducesMotion) {
    NotchBlobStyle style = byPhase(phase, isPaused, phase.kind() == Kind::recording ? voice : 0);
    // A hidden bubble loses both glow and motion, while Reduce Motion alone keeps the glow but
    // zeroes amplitude and swell.
    if (!isRevealed) style.rimIntensity = 0;
    if (!isRevealed || reducesMotion) style.amplitude = style.swell = 0;
    return style;
}

double NotchBlobStyle::rimAngle(double time, double period, bool reducesMotion) {
    if (reducesMotion) return 0;
    // For non-negative times the angle stays in 0...360. For example, time 7.5 with period 6 gives
    // 360 × 1.5 / 6 = 90 degrees.
    return 360 * std::fmod(time, period) / period;
}

int NotchBlobStyle::frameRate(const DictationPhase& phase, bool isPaused, bool isPanelVisible, bool reducesMotion) {
    if (!isPanelVisible || reducesMotion) return 0;
    // The faster rate covers unpaused recording and transcribing; a paused recording drops to 30.
    const bool following = (phase.kind() == Kind::recording && !isPaused) || phase.kind() == Kind::transcribing;
    return following ? 60 : 30;
}

}  // namespace quenly
