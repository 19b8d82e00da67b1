/*
 * Builds the audio tap that feeds the spectrum: the callback throttles by uptime, analyses the
 * buffer on the calling thread and posts the levels to the main executor, where
 * SoundSpectrum::receive smooths them.
 */
#include "app/SpectrumTap.hpp"

#include "app/SoundSpectrum.hpp"
#include "platform/audio/AudioOutput.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"

namespace quenly {

platform::audio::TapCallback makeSpectrumTap(std::shared_ptr<SpectrumAnalyzer> analyzer, SpectrumTapContext context,
                                             double sampleRate) {
    auto throttle = std::make_shared<TapThrottle>();
    return [analyzer = std::move(analyzer), context = std::move(context), throttle, sampleRate](const float* samples,
                                                                                                std::uint32_t frames) {
        // Uptime in seconds is converted to nanoseconds to match the throttle.
        const auto now = static_cast<std::uint64_t>(context.clock->uptime() * 1e9);
        if (now - throttle->last < TapThrottle::interval) return;
        // The time is recorded before the null check, so a null buffer also starts a new 33 ms
        // interval.
        throttle->last = now;
        if (samples == nullptr) return;
        // The analysis runs on the tap's thread; only the resulting vector goes to the main
        // thread.
        context.main->post([spectrum = context.spectrum, levels = analyzer->bands(samples, frames, sampleRate)] {
            spectrum->receive(levels);
        });
    };
}

void attachSpectrumTap(platform::audio::AudioOutput& engine, double sampleRate, SpectrumTapContext context) {
    // The analyser gets SoundSpectrum::bandCount bands, the length that receive accepts.
    engine.installTap(SpectrumAnalyzer::size,
                      makeSpectrumTap(std::make_shared<SpectrumAnalyzer>(SoundSpectrum::bandCount), std::move(context),
                                      sampleRate));
}

}  // namespace quenly
