#pragma once

#include "app/SpectrumAnalyzer.hpp"
#include "platform/audio/OutputCallbacks.hpp"

#include <cstdint>
#include <memory>

namespace platform::audio {
class AudioOutput;
}

namespace platform::runtime {
class Clock;
class MainExecutor;
}  // namespace platform::runtime

namespace quenly {

class SoundSpectrum;

// When the tap last analysed a buffer, in nanoseconds of uptime.
struct TapThrottle {
    static constexpr std::uint64_t interval = 33'000'000;
    std::uint64_t last = 0;
};

// Where a tap's levels go: the clock of its throttle and the main thread on
// which the spectrum receives them.
struct SpectrumTapContext {
    std::shared_ptr<SoundSpectrum> spectrum;
    std::shared_ptr<platform::runtime::MainExecutor> main;
    std::shared_ptr<const platform::runtime::Clock> clock;
};

// A tap callback that analyses at most one buffer per 33 ms and posts the
// levels to the spectrum; it owns the analyser and a throttle of its own.
platform::audio::TapCallback makeSpectrumTap(std::shared_ptr<SpectrumAnalyzer> analyzer, SpectrumTapContext context,
                                             double sampleRate);

// Taps channel 0 of the engine's sound, before its gain, in 1024-frame buffers
// at `sampleRate` into the spectrum.
void attachSpectrumTap(platform::audio::AudioOutput& engine, double sampleRate, SpectrumTapContext context);

}  // namespace quenly
