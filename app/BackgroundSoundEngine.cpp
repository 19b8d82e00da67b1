/*
 * Builds, starts and stops background-sound output engines away from the main thread. makeEngine
 * binds an output and feeds it either the pack's file format or a noise render block at the
 * device's rate. It then hooks up the spectrum tap and the configuration callback and starts the
 * engine silent. stopOffMain hands an engine to the queue to be stopped there.
 */
#include "app/BackgroundSoundEngine.hpp"

#include "app/NoiseRenderer.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include <mutex>

namespace quenly {

namespace {

constexpr double fallbackSampleRate = 48000;

const char* describe(PlayerError::Kind kind) {
    switch (kind) {
        case PlayerError::Kind::unsupportedFormat:
            return "This output device's format is not supported.";
        case PlayerError::Kind::packMissing:
            return "This pack is not downloaded.";
    }
    // Reached only for a kind outside the two listed.
    return "";
}

}  // namespace

PlayerError::PlayerError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}

std::unique_ptr<platform::audio::AudioOutput> bindPulseOutput(std::uint32_t deviceID, const std::string& uid) {
    return std::make_unique<platform::audio::OutputEngine>(deviceID, uid);
}

std::shared_ptr<platform::runtime::MainExecutor> sharedEngineQueue() {
    // The lock guards the lazy creation, so every caller on any thread gets the same queue.
    static std::mutex mutex;
    static std::shared_ptr<platform::runtime::MainExecutor> queue;
    std::lock_guard lock(mutex);
    if (!queue) queue = std::make_shared<platform::runtime::SerialQueue>("sounds");
    return queue;
}

BuiltEngine makeEngine(const EngineSource& source, std::uint32_t deviceID, const std::string& uid,
                       const OutputBinder& bind, SpectrumTapContext tap, std::function<void()> configurationChanged) {
    std::shared_ptr<platform::audio::AudioOutput> engine = bind(deviceID, uid);
    if (const auto* format = source.packFormat()) {
        engine->setFilePlayer(*format);
        attachSpectrumTap(*engine, format->sampleRate, std::move(tap));
    } else {
        // A reported 44100 is kept, while 0 or a negative becomes 48000; the stereo format at that
        // rate must still be valid.
        const double reported = engine->outputSampleRate();
        // Also a rate that is not a number.
        const double rate = reported > 0 ? reported : fallbackSampleRate;
        if (!platform::audio::AudioFormat::standard(rate, 2).isValid()) {
            throw PlayerError(PlayerError::Kind::unsupportedFormat);
        }
        engine->setSource(rate, makeRenderBlock(std::get<NoiseColor>(source.value)));
        attachSpectrumTap(*engine, rate, std::move(tap));
    }
    engine->onConfigurationChange(std::move(configurationChanged));
    // Starts silent so that the player's fade-in brings it up.
    engine->setGain(0);
    engine->start();
    return {std::move(engine), source.packFormat() != nullptr};
}

void stopOffMain(platform::runtime::MainExecutor& engineQueue, std::shared_ptr<platform::audio::AudioOutput> engine) {
    // The lambda holds this reference, so the stop and the release of this reference run on the
    // queue, not on the caller's thread.
    engineQueue.post([engine = std::move(engine)]() mutable {
        engine->stop();
        engine.reset();
    });
}

}  // namespace quenly
