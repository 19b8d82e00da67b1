#pragma once

#include "app/Domain.hpp"

namespace quenly {

// How the notch bubble moves and glows in a phase.
struct NotchBlobStyle {
    enum class RimColors { live, accent };

    double amplitude = 0;  // the wobble
    double swell = 0;      // growth with the voice
    double rimIntensity = 0;
    RimColors rimColors = RimColors::live;
    double rimPeriod = 6;  // seconds per turn of the rim's colours

    // Nothing moves or glows until the bubble is revealed; Reduce Motion keeps only the glow.
    static NotchBlobStyle resolve(const DictationPhase& phase, bool isPaused, double voice, bool isRevealed,
                                  bool reducesMotion);
    // The rim gradient's start angle in degrees at `time` seconds; still under Reduce Motion.
    static double rimAngle(double time, double period, bool reducesMotion);
    // Blob frames a second: 60 while there is a voice or a transcription to follow, 30 otherwise,
    // none while the panel is off screen or under Reduce Motion.
    static int frameRate(const DictationPhase& phase, bool isPaused, bool isPanelVisible, bool reducesMotion);

    bool operator==(const NotchBlobStyle&) const = default;
};

}  // namespace quenly
