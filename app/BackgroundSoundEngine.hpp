#pragma once

#include "app/BackgroundSounds.hpp"
#include "app/SpectrumTap.hpp"
#include "platform/audio/AudioFormat.hpp"
#include "platform/audio/AudioOutput.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace quenly {

// A failure of the background sound player that it shows as its problem.
class PlayerError : public std::runtime_error {
public:
    enum class Kind { unsupportedFormat, packMissing };

    explicit PlayerError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const PlayerError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// What one engine plays: live noise, or pack files of one format.
struct EngineSource {
    std::variant<NoiseColor, platform::audio::AudioFormat> value;

    static EngineSource noise(NoiseColor color) { return {color}; }
    static EngineSource pack(const platform::audio::AudioFormat& format) { return {format}; }
    const platform::audio::AudioFormat* packFormat() const { return std::get_if<platform::audio::AudioFormat>(&value); }
};

// A started engine; `hasPlayer` when it plays queued files.
struct BuiltEngine {
    std::shared_ptr<platform::audio::AudioOutput> engine;
    bool hasPlayer = false;
};

// Binds an output to the device of that number and uid; throws when it cannot.
using OutputBinder =
    std::function<std::unique_ptr<platform::audio::AudioOutput>(std::uint32_t deviceID, const std::string& uid)>;

// Binds a PulseAudio output engine.
std::unique_ptr<platform::audio::AudioOutput> bindPulseOutput(std::uint32_t deviceID, const std::string& uid);

// The one serial queue on which every background-sound engine is built and
// stopped, away from the main thread; made on first use.
std::shared_ptr<platform::runtime::MainExecutor> sharedEngineQueue();

// On the engine queue: binds, builds the graph for `source` with the spectrum
// tap before the gain, sets the gain to 0 and starts. `configurationChanged`
// is told of the engine's configuration changes. Throws what binding or
// starting throws, or PlayerError::unsupportedFormat.
BuiltEngine makeEngine(const EngineSource& source, std::uint32_t deviceID, const std::string& uid,
                       const OutputBinder& bind, SpectrumTapContext tap, std::function<void()> configurationChanged);

// Stops the engine on the queue and lets it go there.
void stopOffMain(platform::runtime::MainExecutor& engineQueue, std::shared_ptr<platform::audio::AudioOutput> engine);

}  // namespace quenly
