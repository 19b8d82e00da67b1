#pragma once

#include "app/BackgroundSoundEngine.hpp"
#include "app/BackgroundSounds.hpp"
#include "app/SoundPackPlaylist.hpp"
#include "platform/runtime/Clock.hpp"
#include "platform/runtime/Published.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadChecker.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::foundation {
class UserDefaults;
}

namespace quenly {

class AudioDeviceRouter;
struct AudioDevice;
class SoundPackLookup;
class SoundSpectrum;

// Plays generated noise or an installed pack without end on one engine at a
// time, bound to the output the user's ranking prefers: fades in and out,
// lowers the level while a dictation records, follows the output devices and
// shows what went wrong as `problem`. Main thread only; engines are built and
// stopped on the engine queue, and the main thread never waits for them.
class BackgroundSoundPlayer : public std::enable_shared_from_this<BackgroundSoundPlayer> {
public:
    static constexpr std::string_view volumeKey = "backgroundSoundVolume";
    static constexpr std::string_view selectionKey = "backgroundSoundSelection";
    static constexpr double defaultVolume = 0.5;
    static constexpr float duckingFactor = 0.25f;
    static constexpr int fadeSteps = 24;
    static constexpr double fadeInSeconds = 0.6;
    static constexpr double fadeOutSeconds = 0.25;
    static constexpr double duckSeconds = 0.3;
    static constexpr double unduckSeconds = 0.8;

    struct Services {
        platform::runtime::MainExecutor& main;
        std::shared_ptr<platform::runtime::MainExecutor> engineQueue = sharedEngineQueue();
        OutputBinder bind = bindPulseOutput;
        RandomIndex random = systemRandomIndex();
        // Paces the spectrum tap.
        std::shared_ptr<const platform::runtime::Clock> clock = std::make_shared<platform::runtime::SystemClock>();
    };

    // Restores the volume and the selection; plays nothing yet. The router,
    // the library and the main executor must outlive the player.
    static std::shared_ptr<BackgroundSoundPlayer> create(AudioDeviceRouter& devices, SoundPackLookup& library,
                                                         std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                                         Services services);
    // Stops a running engine on the engine queue.
    ~BackgroundSoundPlayer();
    BackgroundSoundPlayer(const BackgroundSoundPlayer&) = delete;
    BackgroundSoundPlayer& operator=(const BackgroundSoundPlayer&) = delete;

    // Makes the selection current, stores it and (re)starts playback.
    void play(const SoundSelection& selection);
    // Plays the pack beginning with that track, the others shuffled after it.
    void play(std::string_view packID, std::string_view startingAt);
    // Stops when playing, else plays the selection (brown noise without one).
    void togglePlayback();
    // Restarts the music pack at the track after the one heard.
    void skipToNextTrack();
    bool canSkip() const;
    // Fades out, then lets the engine go.
    void stop();
    void setDucked(bool ducked);
    // Clamped to 0 ... 1, applied and stored.
    void setVolume(double volume);

    const std::optional<SoundSelection>& selection() const { return selection_.value(); }
    bool isPlaying() const { return isPlaying_.value(); }
    const std::optional<SoundPackTrack>& currentTrack() const { return currentTrack_.value(); }
    const std::optional<std::string>& outputDeviceName() const { return outputDeviceName_.value(); }
    const std::optional<std::string>& problem() const { return problem_.value(); }
    double volume() const { return volume_.value(); }
    bool isDucked() const { return isDucked_.value(); }
    SoundSpectrum& spectrum() const { return *spectrum_; }
    // The volume as the engine plays it: a quarter while ducked.
    float effectiveVolume() const;

    // Observers are told before the value changes.
    template <class T>
    using Observer = std::function<void(const T&)>;
    platform::runtime::Subscription subscribeSelection(Observer<std::optional<SoundSelection>> observer,
                                                       platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeIsPlaying(Observer<bool> observer,
                                                       platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeCurrentTrack(Observer<std::optional<SoundPackTrack>> observer,
                                                          platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeOutputDeviceName(Observer<std::optional<std::string>> observer,
                                                              platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeProblem(Observer<std::optional<std::string>> observer,
                                                     platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeVolume(Observer<double> observer,
                                                    platform::runtime::SubscribeOptions options = {});
    platform::runtime::Subscription subscribeIsDucked(Observer<bool> observer,
                                                      platform::runtime::SubscribeOptions options = {});

private:
    using BuildResult = std::variant<BuiltEngine, std::exception_ptr>;
    using Engine = std::shared_ptr<platform::audio::AudioOutput>;

    BackgroundSoundPlayer(AudioDeviceRouter& devices, SoundPackLookup& library,
                          std::shared_ptr<platform::foundation::UserDefaults> defaults, Services services);
    void observeOutputs();

    void start();
    void build(const EngineSource& source, std::uint32_t deviceID, const AudioDevice& device);
    void finishStart(const BuildResult& result, const EngineSource& source, const AudioDevice& device,
                     std::int64_t token);
    void tearDown();
    void fade(float target, double seconds, std::function<void()> completion = {});
    static platform::runtime::Task<> runFade(std::weak_ptr<BackgroundSoundPlayer> player,
                                             std::weak_ptr<platform::audio::AudioOutput> engine, float from,
                                             float target, double seconds, std::function<void()> completion);
    void cancelFade();
    void outputsChanged();
    std::function<void()> configurationHandler(std::int64_t token);

    void scheduleNext(const Engine& engine, const platform::audio::AudioFormat& format, std::int64_t generation);
    std::function<void()> fileCompletion(const Engine& engine, const platform::audio::AudioFormat& format,
                                         std::int64_t generation);
    void advanceNowPlaying();

    platform::runtime::Published<std::optional<SoundSelection>> selection_;
    platform::runtime::Published<bool> isPlaying_{false};
    platform::runtime::Published<std::optional<SoundPackTrack>> currentTrack_;
    std::shared_ptr<SoundSpectrum> spectrum_;
    platform::runtime::Published<std::optional<std::string>> outputDeviceName_;
    platform::runtime::Published<std::optional<std::string>> problem_;
    platform::runtime::Published<double> volume_;
    platform::runtime::Published<bool> isDucked_{false};
    AudioDeviceRouter& devices_;
    SoundPackLookup& library_;
    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    Services services_;
    Engine engine_;
    std::optional<std::string> routedDeviceUID_;
    std::optional<platform::runtime::TaskHandle<>> fadeTask_;
    // Set while the current engine's configuration changes restart playback.
    bool observesConfiguration_ = false;
    platform::runtime::Subscription outputsObservation_;
    platform::runtime::Subscription rankingObservation_;
    std::vector<PlaylistEntry> playlist_;
    std::int64_t nextIndex_ = 0;
    // Every start and every tear-down moves it on; work begun under an older value is dropped.
    std::int64_t generation_ = 0;
    std::optional<std::vector<std::string>> requestedOrder_;
    platform::runtime::ThreadChecker thread_;
};

}  // namespace quenly
