/*
 * Plays one background sound at a time. play and skip choose a selection or a track order, and
 * start resolves the ranked output and posts a build to the engine queue. On the main thread,
 * finishStart installs the engine, queues two pack files and fades in. Each build and each
 * tear-down moves generation_ on, and every posted callback carries the value it began under. A
 * stale build is stopped off the main thread, and stale file completions or configuration changes
 * do nothing. Router changes and engine configuration changes lead back to start or stop.
 */
#include "app/BackgroundSoundPlayer.hpp"

#include "app/AudioDeviceRouter.hpp"
#include "app/SoundPackLookup.hpp"
#include "app/SoundSpectrum.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioOutput.hpp"
#include "platform/audio/OutputEngine.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <algorithm>
#include <cmath>

namespace quenly {

using platform::runtime::Subscription;
using platform::runtime::SubscribeOptions;

namespace {

constexpr auto output = AudioDeviceDirection::output;
constexpr const char* couldNotStart = "The sound could not start.";
constexpr const char* deviceDisconnected = "Stopped because the output device disconnected.";

// What a failed build shows: a platform error's own text, except a time-out's.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PlayerError& failure) {
        return failure.what();
    } catch (const platform::audio::OutputEngineTimeout&) {
        return couldNotStart;
    } catch (const platform::audio::OutputEngineError& failure) {
        return failure.what();
    } catch (...) {
        return couldNotStart;
    }
}

// A missing key gives the 0.5 default, unlike a key that is present but unreadable.
double restoredVolume(const platform::foundation::UserDefaults& defaults) {
    if (!defaults.object(BackgroundSoundPlayer::volumeKey)) return BackgroundSoundPlayer::defaultVolume;
    // Any other value reads as 0, as a number that is not one does.
    return defaults.doubleValue(BackgroundSoundPlayer::volumeKey).value_or(0.0);
}

// Missing or undecodable data leaves no selection, so togglePlayback falls back to brown noise.
std::optional<SoundSelection> restoredSelection(const platform::foundation::UserDefaults& defaults) {
    const auto data = defaults.data(BackgroundSoundPlayer::selectionKey);
    if (!data) return std::nullopt;
    try {
        return decodeSoundSelection(*data);
    } catch (const SoundDecodingError&) {
        return std::nullopt;
    }
}

// Null when the file cannot be opened or its processing format differs from the pack's;
// scheduleNext then moves past it.
std::unique_ptr<platform::audio::AudioFile> openWithFormat(const std::filesystem::path& url,
                                                           const platform::audio::AudioFormat& format) {
    try {
        auto file = platform::audio::AudioFile::open(url);
        if (file->processingFormat() == format) return file;
    } catch (const std::exception&) {
    }
    return nullptr;
}

}  // namespace

// A shared_ptr must own the player before observeOutputs runs, because weak_from_this is empty
// inside the constructor.
std::shared_ptr<BackgroundSoundPlayer> BackgroundSoundPlayer::create(
    AudioDeviceRouter& devices, SoundPackLookup& library, std::shared_ptr<platform::foundation::UserDefaults> defaults,
    Services services) {
    std::shared_ptr<BackgroundSoundPlayer> player(
        new BackgroundSoundPlayer(devices, library, std::move(defaults), std::move(services)));
    player->observeOutputs();
    return player;
}

BackgroundSoundPlayer::BackgroundSoundPlayer(AudioDeviceRouter& devices, SoundPackLookup& library,
                                             std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                             Services services)
    : selection_(restoredSelection(*defaults)),
      spectrum_(std::make_shared<SoundSpectrum>()),
      volume_(restoredVolume(*defaults)),
      devices_(devices),
      library_(library),
      defaults_(std::move(defaults)),
      services_(std::move(services)) {}

// Hands any engine to the engine queue, so destruction never waits for it to stop.
BackgroundSoundPlayer::~BackgroundSoundPlayer() {
    cancelFade();
    if (engine_) stopOffMain(*services_.engineQueue, std::move(engine_));
}

// Changes arrive before the router holds them; the reaction runs on a later turn.
void BackgroundSoundPlayer::observeOutputs() {
    // Both subscriptions share this reaction, which ignores the value; the weak pointer makes a
    // reaction posted after the player is gone do nothing.
    const auto react = [weak = weak_from_this(), &main = services_.main](const auto&) {
        main.post([weak] {
            if (const auto self = weak.lock()) self->outputsChanged();
        });
    };
    outputsObservation_ = devices_.connectedOutputs().subscribe(react);
    rankingObservation_ = devices_.outputRanking().subscribe(react);
}

// ---- Operations ----

void BackgroundSoundPlayer::play(const SoundSelection& selection) {
    thread_.check();
    selection_.set(selection);
    try {
        defaults_->setData(selectionKey, encodeSoundSelection(selection));
    } catch (const std::exception&) {
        // A selection that cannot be written (an id that is not UTF-8) still plays.
    }
    start();
}

void BackgroundSoundPlayer::play(std::string_view packID, std::string_view startingAt) {
    // An unknown pack id does nothing: the selection stays and no problem is shown.
    const auto pack = library_.pack(packID);
    if (!pack) return;
    std::vector<std::string> others;
    for (const auto& track : pack->tracks) {
        if (track.id != startingAt) others.push_back(track.id);
    }
    shuffle(others, services_.random);
    // Tracks a, b, c starting at b give b first, then a and c in random order; start passes this
    // order to prepare.
    std::vector<std::string> order{std::string(startingAt)};
    order.insert(order.end(), others.begin(), others.end());
    requestedOrder_ = std::move(order);
    play(SoundSelection::pack(std::string(packID)));
}

void BackgroundSoundPlayer::togglePlayback() {
    if (isPlaying()) {
        stop();
    } else {
        play(selection().value_or(SoundSelection::noise(NoiseColor::brown)));
    }
}

void BackgroundSoundPlayer::skipToNextTrack() {
    // Only a music pack sets currentTrack, so noise and other packs cannot skip.
    if (!isPlaying() || !currentTrack()) return;
    const auto heard = std::find_if(playlist_.begin(), playlist_.end(),
                                    [this](const PlaylistEntry& entry) { return entry.track.id == currentTrack()->id; });
    if (heard == playlist_.end()) return;
    // The playlist is rotated to begin after the heard track: with 3 entries and the heard one at
    // index 2, the order is 0, 1, 2; heard at 0 gives 1, 2, 0.
    const auto next = static_cast<std::size_t>(heard - playlist_.begin() + 1) % playlist_.size();
    std::vector<std::string> order;
    for (std::size_t i = 0; i < playlist_.size(); ++i) order.push_back(playlist_[(next + i) % playlist_.size()].track.id);
    requestedOrder_ = std::move(order);
    start();
}

bool BackgroundSoundPlayer::canSkip() const { return isPlaying() && currentTrack() && playlist_.size() > 1; }

void BackgroundSoundPlayer::stop() {
    thread_.check();
    // Without an engine a build may still be pending; tearDown moves generation_ on, so that
    // build's engine is stopped when it arrives.
    if (!engine_) {
        tearDown();
        isPlaying_.set(false);
        currentTrack_.set(std::nullopt);
        return;
    }
    // State turns off at once while the sound fades out; a later start cancels this fade in
    // tearDown, so its completion never tears down a newer engine.
    isPlaying_.set(false);
    outputDeviceName_.set(std::nullopt);
    currentTrack_.set(std::nullopt);
    cancelFade();
    fade(0, fadeOutSeconds, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->tearDown();
    });
}

void BackgroundSoundPlayer::setDucked(bool ducked) {
    thread_.check();
    // The duck state is published even when nothing plays, and finishStart fades in to
    // effectiveVolume, so it applies from the next start.
    if (ducked == isDucked()) return;
    isDucked_.set(ducked);
    if (!isPlaying() || !engine_) return;
    cancelFade();
    // Volume 0.8 ducks to 0.2 over 0.3 s and comes back to 0.8 over 0.8 s.
    fade(effectiveVolume(), ducked ? duckSeconds : unduckSeconds);
}

void BackgroundSoundPlayer::setVolume(double volume) {
    thread_.check();
    // The raw value is published first; an out-of-range one then recurses with the clamped value,
    // which is published again and is the only one stored, e.g. 1.4 publishes 1.4 and then 1.0.
    volume_.set(volume);
    // Not a number counts as 0.
    const double clamped = std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
    if (clamped != volume || std::isnan(volume)) {
        setVolume(clamped);
        return;
    }
    // While a fade runs, the gain is left to it, and its target was fixed when it began.
    if (isPlaying() && !fadeTask_ && engine_) engine_->setGain(effectiveVolume());
    defaults_->setDouble(volumeKey, volume);
}

float BackgroundSoundPlayer::effectiveVolume() const {
    return static_cast<float>(volume()) * (isDucked() ? duckingFactor : 1.0f);
}

// ---- Starting and tearing down ----

void BackgroundSoundPlayer::start() {
    // Tearing down first stops the old engine and moves generation_ on; the old problem is cleared
    // before a new one may be set.
    tearDown();
    problem_.set(std::nullopt);
    if (!selection()) return;
    const auto deviceID = devices_.resolvedDeviceID(output);
    if (const auto* error = std::get_if<AudioRoutingError>(&deviceID)) {
        problem_.set(error->what());
        return;
    }
    // The device the number belongs to: the engine binds by both, and the player names and watches it.
    const auto resolution = devices_.ranking(output).resolve(devices_.connected(output));
    if (const auto color = selection()->noiseColor()) {
        currentTrack_.set(std::nullopt);
        build(EngineSource::noise(*color), std::get<std::uint32_t>(deviceID), resolution.chosen);
        return;
    }
    // prepare gets the requested order, if any; the order is cleared only after a successful
    // prepare.
    auto prepared = SoundPackPlaylist::prepare(library_, *selection()->packID(), requestedOrder_, services_.random);
    if (!prepared) {
        problem_.set(PlayerError(PlayerError::Kind::packMissing).what());
        return;
    }
    playlist_ = std::move(prepared->entries);
    nextIndex_ = 0;
    requestedOrder_.reset();
    // Only a music pack with entries names its first track.
    const bool music = prepared->kind == SoundPack::Kind::music && !playlist_.empty();
    currentTrack_.set(music ? std::optional(playlist_.front().track) : std::nullopt);
    build(EngineSource::pack(prepared->format), std::get<std::uint32_t>(deviceID), resolution.chosen);
}

void BackgroundSoundPlayer::build(const EngineSource& source, std::uint32_t deviceID, const AudioDevice& device) {
    // The token is this build's generation; any start or tear-down before the result returns makes
    // it stale.
    const std::int64_t token = ++generation_;
    // The tap posts to the main executor, which outlives every engine.
    SpectrumTapContext tap{spectrum_, std::shared_ptr<platform::runtime::MainExecutor>(std::shared_ptr<void>(), &services_.main),
                           services_.clock};
    // Everything the queue needs is captured by value, with only a weak pointer to the player, so
    // the build reads no player state off the main thread.
    services_.engineQueue->post([weak = weak_from_this(), &main = services_.main, queue = services_.engineQueue,
                                 bind = services_.bind, tap = std::move(tap), changed = configurationHandler(token),
                                 source, deviceID, device, token] {
        BuildResult result;
        try {
            result = makeEngine(source, deviceID, device.uid, bind, tap, changed);
        } catch (...) {
            result = std::current_exception();
        }
        main.post([weak, queue, result = std::move(result), source, device, token] {
            const auto self = weak.lock();
            // A result for a gone or superseded player is not installed; a built engine is stopped
            // on the queue rather than left playing.
            if (self && self->generation_ == token) {
                self->thread_.check();
                self->finishStart(result, source, device, token);
            } else if (const auto* built = std::get_if<BuiltEngine>(&result)) {
                stopOffMain(*queue, built->engine);
            }
        });
    });
}

void BackgroundSoundPlayer::finishStart(const BuildResult& result, const EngineSource& source,
                                        const AudioDevice& device, std::int64_t token) {
    // A failed build shows its message and clears the pack state.
    if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
        problem_.set(describe(*error));
        playlist_.clear();
        currentTrack_.set(std::nullopt);
        return;
    }
    const auto& built = std::get<BuiltEngine>(result);
    engine_ = built.engine;
    // Two files are scheduled so that one waits behind the playing one; each completion schedules
    // one more, keeping that lead. With entries 0, 1, 2, nextIndex_ is 2 afterwards.
    if (const auto* format = source.packFormat(); format && built.hasPlayer) {
        scheduleNext(engine_, *format, token);
        scheduleNext(engine_, *format, token);
    }
    routedDeviceUID_ = device.uid;
    outputDeviceName_.set(device.name);
    isPlaying_.set(true);
    // Configuration changes restart playback only from here on.
    observesConfiguration_ = true;
    cancelFade();
    fade(effectiveVolume(), fadeInSeconds);
}

void BackgroundSoundPlayer::tearDown() {
    cancelFade();
    // Clearing the flag and moving generation_ on make the old engine's pending file completions
    // and configuration callbacks do nothing.
    observesConfiguration_ = false;
    ++generation_;
    if (engine_) stopOffMain(*services_.engineQueue, std::move(engine_));
    routedDeviceUID_.reset();
    playlist_.clear();
    // The meter drops to silence instead of holding the last bands.
    spectrum_->setBands(std::vector<float>(SoundSpectrum::bandCount, 0.0f));
}

// ---- Fades ----

void BackgroundSoundPlayer::fade(float target, double seconds, std::function<void()> completion) {
    // Starts from the engine's current gain, so a fade that replaces another continues from where
    // that one stopped; every caller has an engine.
    fadeTask_ = platform::runtime::spawn(
        services_.main, runFade(weak_from_this(), engine_, engine_->gain(), target, seconds, std::move(completion)));
}

platform::runtime::Task<> BackgroundSoundPlayer::runFade(std::weak_ptr<BackgroundSoundPlayer> player,
                                                         std::weak_ptr<platform::audio::AudioOutput> engine, float from,
                                                         float target, double seconds,
                                                         std::function<void()> completion) {
    // Each of the 24 steps sleeps seconds / 24 and sets a linear gain: a 0.6 s fade from 0 to 0.5
    // waits 25 ms per step and sets 0.25 at step 12.
    for (int step = 1; step <= fadeSteps; ++step) {
        co_await platform::runtime::sleepFor(seconds / fadeSteps);
        // A cancelled fade returns before its completion runs.
        if (co_await platform::runtime::isCancelled()) co_return;
        // The engine is held weakly, so a fade never keeps a released engine alive.
        if (const auto output = engine.lock()) {
            output->setGain(from + ((target - from) * static_cast<float>(step)) / static_cast<float>(fadeSteps));
        }
    }
    // Cleared before the completion runs, so setVolume may again set the gain directly.
    if (const auto self = player.lock()) self->fadeTask_.reset();
    if (completion) completion();
}

void BackgroundSoundPlayer::cancelFade() {
    if (fadeTask_) std::exchange(fadeTask_, std::nullopt)->cancel();
}

// ---- Hardware changes ----

void BackgroundSoundPlayer::outputsChanged() {
    // Acts only while playing on a known device, so a fade-out in progress ignores changes.
    if (!isPlaying() || !routedDeviceUID_) return;
    const auto& connected = devices_.connected(output);
    const bool routedConnected = std::any_of(connected.begin(), connected.end(),
                                             [this](const AudioDevice& device) { return device.uid == *routedDeviceUID_; });
    if (!routedConnected) {
        stop();
        problem_.set(deviceDisconnected);
        return;
    }
    const auto resolution = devices_.ranking(output).resolve(connected);
    // A different connected device now ranked first restarts playback on it; the same device
    // leaves playback alone.
    if (resolution.kind == AudioDeviceResolution::Kind::device && resolution.chosen.uid != *routedDeviceUID_) {
        start();
    } else if (resolution.kind == AudioDeviceResolution::Kind::noneAllowed) {
        stop();
        problem_.set(AudioRoutingError::noneAllowed(output).what());
    }
}

// Touches the player only from the posted main-thread task, and restarts only while it is playing
// the engine of that token and still observing.
std::function<void()> BackgroundSoundPlayer::configurationHandler(std::int64_t token) {
    return [weak = weak_from_this(), &main = services_.main, token] {
        main.post([weak, token] {
            const auto self = weak.lock();
            if (self && self->observesConfiguration_ && self->generation_ == token && self->isPlaying()) self->start();
        });
    };
}

// ---- The pack playlist ----

void BackgroundSoundPlayer::scheduleNext(const Engine& engine, const platform::audio::AudioFormat& format,
                                         std::int64_t generation) {
    if (generation != generation_ || playlist_.empty()) return;
    const auto count = static_cast<std::int64_t>(playlist_.size());
    // Tries each entry at most once, wrapping: with 3 entries and nextIndex_ 4 it starts at entry
    // 1. If no entry opens, nothing is scheduled and no completion follows.
    for (auto attempts = count; attempts > 0; --attempts) {
        const auto& entry = playlist_[static_cast<std::size_t>(nextIndex_ % count)];
        ++nextIndex_;
        if (auto file = openWithFormat(entry.url, format)) {
            engine->scheduleFile(std::move(file), fileCompletion(engine, format, generation));
            return;
        }
    }
}

std::function<void()> BackgroundSoundPlayer::fileCompletion(const Engine& engine,
                                                            const platform::audio::AudioFormat& format,
                                                            std::int64_t generation) {
    // The engine is held weakly; the next file is scheduled only for a live engine of the current
    // generation.
    return [weak = weak_from_this(), node = std::weak_ptr(engine), &main = services_.main, format, generation] {
        main.post([weak, node, format, generation] {
            const auto self = weak.lock();
            if (!self || generation != self->generation_) return;
            if (const auto engine = node.lock()) {
                self->advanceNowPlaying();
                self->scheduleNext(engine, format, generation);
            }
        });
    };
}

void BackgroundSoundPlayer::advanceNowPlaying() {
    if (!currentTrack() || playlist_.empty()) return;
    const auto count = static_cast<std::int64_t>(playlist_.size());
    // After entries 0 and 1 are scheduled and 0 ends, nextIndex_ is 2 and entry 1 becomes current;
    // the double modulo keeps the index non-negative.
    currentTrack_.set(playlist_[static_cast<std::size_t>(((nextIndex_ - 1) % count + count) % count)].track);
}

// ---- Observation ----

Subscription BackgroundSoundPlayer::subscribeSelection(Observer<std::optional<SoundSelection>> observer,
                                                       SubscribeOptions options) {
    return selection_.subscribe(std::move(observer), options);
}
Subscription BackgroundSoundPlayer::subscribeIsPlaying(Observer<bool> observer, SubscribeOptions options) {
    return isPlaying_.subscribe(std::move(observer), options);
}
Subscription BackgroundSoundPlayer::subscribeCurrentTrack(Observer<std::optional<SoundPackTrack>> observer,
                                                          SubscribeOptions options) {
    return currentTrack_.subscribe(std::move(observer), options);
}
Subscription BackgroundSoundPlayer::subscribeOutputDeviceName(Observer<std::optional<std::string>> observer,
                                                              SubscribeOptions options) {
    return outputDeviceName_.subscribe(std::move(observer), options);
}
Subscription BackgroundSoundPlayer::subscribeProblem(Observer<std::optional<std::string>> observer,
                                                     SubscribeOptions options) {
    return problem_.subscribe(std::move(observer), options);
}
// Observers may see an out-of-range volume before its clamped value, since setVolume publishes
// both.
Subscription BackgroundSoundPlayer::subscribeVolume(Observer<double> observer, SubscribeOptions options) {
    return volume_.subscribe(std::move(observer), options);
}
Subscription BackgroundSoundPlayer::subscribeIsDucked(Observer<bool> observer, SubscribeOptions options) {
    return isDucked_.subscribe(std::move(observer), options);
}

}  // namespace quenly
