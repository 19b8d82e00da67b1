/*
 * Keeps the published device lists and the two rankings in step with the audio hardware and with
 * user defaults. Rankings are loaded in the constructor. `create` can take a first snapshot at
 * once and install a hardware change handler that only posts `refresh` onto the main executor.
 * `refresh` enumerates on the hardware queue and posts the snapshot back to the main executor,
 * where `apply` publishes changed lists and merges them into both rankings. Every ranking change
 * goes through `edit`, which publishes and stores only real changes, and `store` sets aside an
 * undecodable stored value before overwriting it.
 */
#include "app/AudioDeviceRouter.hpp"

#include "platform/runtime/SerialQueue.hpp"

#include <algorithm>
#include <mutex>

namespace quenly {
namespace {

using platform::audio::DeviceDirection;
using platform::audio::DeviceTransport;

// A name the other system gives its own transient devices; never listed or kept.
constexpr std::string_view defaultAggregatePrefix = "CADefaultDeviceAggregate";

DeviceDirection hardwareDirection(AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::input ? DeviceDirection::input : DeviceDirection::output;
}

// DeviceTransport::other and any value outside the listed cases fall through to other.
AudioDeviceTransport transportOf(DeviceTransport transport) {
    switch (transport) {
    case DeviceTransport::builtIn:
        return AudioDeviceTransport::builtIn;
    case DeviceTransport::bluetooth:
        return AudioDeviceTransport::bluetooth;
    case DeviceTransport::usb:
        return AudioDeviceTransport::usb;
    case DeviceTransport::virtualDevice:
        return AudioDeviceTransport::virtual_;
    case DeviceTransport::other:
        break;
    }
    return AudioDeviceTransport::other;
}

// Devices whose uid has the aggregate prefix are dropped here, so they never reach the published
// lists or `merging`.
std::vector<AudioDevice> connectedDevices(platform::audio::AudioHardware& hardware, AudioDeviceDirection direction) {
    std::vector<AudioDevice> devices;
    for (const auto& info : hardware.devices(hardwareDirection(direction))) {
        if (info.uid.starts_with(defaultAggregatePrefix)) continue;
        devices.push_back({info.uid, info.name, transportOf(info.transport), info.objectID});
    }
    return devices;
}

std::string sentence(AudioRoutingError::Kind kind, AudioDeviceDirection direction) {
    const bool input = direction == AudioDeviceDirection::input;
    if (kind == AudioRoutingError::Kind::noneAllowed) {
        return input ? "No allowed microphone is connected. Check Settings, Devices."
                     : "No allowed speaker or headphones are connected. Check Settings, Devices.";
    }
    return input ? "No microphone is connected." : "No speaker or headphones are connected.";
}

std::string_view rankingKey(AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::input ? AudioDeviceRouter::inputRankingKey
                                                    : AudioDeviceRouter::outputRankingKey;
}

}  // namespace

AudioRoutingError::AudioRoutingError(Kind kind, AudioDeviceDirection direction)
    : std::runtime_error(sentence(kind, direction)), kind_(kind), direction_(direction) {}

// Function-local statics give one queue per process, created on first call under the mutex and
// shared by every caller.
std::shared_ptr<platform::runtime::MainExecutor> AudioDeviceRouter::sharedHardwareQueue() {
    static std::mutex mutex;
    static std::shared_ptr<platform::runtime::MainExecutor> queue;
    std::lock_guard lock(mutex);
    if (!queue) queue = std::make_shared<platform::runtime::SerialQueue>("audio-devices");
    return queue;
}

std::shared_ptr<AudioDeviceRouter> AudioDeviceRouter::create(
    std::shared_ptr<platform::foundation::UserDefaults> defaults,
    std::shared_ptr<platform::audio::AudioHardware> hardware, platform::runtime::MainExecutor& mainExecutor,
    bool observesHardware, std::shared_ptr<platform::runtime::MainExecutor> hardwareQueue) {
    // The router is owned by a shared_ptr before installListeners runs, because weak_from_this
    // gives an empty pointer for an object no shared_ptr owns.
    std::shared_ptr<AudioDeviceRouter> router(
        new AudioDeviceRouter(std::move(defaults), std::move(hardware), mainExecutor, std::move(hardwareQueue)));
    if (observesHardware) {
        // The first snapshot is taken synchronously on the calling thread, so lists and rankings
        // are current when create returns. Without observesHardware, no handler is installed and
        // the connected lists keep their initial values.
        router->apply(takeSnapshot(*router->hardware_));
        router->installListeners();
    }
    return router;
}

AudioDeviceRouter::AudioDeviceRouter(std::shared_ptr<platform::foundation::UserDefaults> defaults,
                                     std::shared_ptr<platform::audio::AudioHardware> hardware,
                                     platform::runtime::MainExecutor& mainExecutor,
                                     std::shared_ptr<platform::runtime::MainExecutor> hardwareQueue)
    : defaults_(std::move(defaults)),
      hardware_(std::move(hardware)),
      mainExecutor_(mainExecutor),
      hardwareQueue_(std::move(hardwareQueue)) {
    // Rankings are loaded before any snapshot, so the first apply merges into the stored order.
    inputRanking_.set(load(AudioDeviceDirection::input));
    outputRanking_.set(load(AudioDeviceDirection::output));
}

// The hardware's handler reaches this router's main executor: it goes first.
AudioDeviceRouter::~AudioDeviceRouter() {
    // Posts already queued hold only a weak pointer, so they do nothing once the router is gone.
    if (listening_) hardware_->setChangeHandler(nullptr);
}

std::optional<AudioDeviceRouter::UnreadableValue>& AudioDeviceRouter::unreadable(AudioDeviceDirection direction) {
    return direction == AudioDeviceDirection::input ? unreadableInput_ : unreadableOutput_;
}

// Undecodable data is remembered with isData true, and a string stored under the key with isData
// false; either way the ranking starts empty until store sets the old value aside.
AudioDeviceRanking AudioDeviceRouter::load(AudioDeviceDirection direction) {
    const std::string_view key = rankingKey(direction);
    AudioDeviceRanking ranking;
    if (const auto stored = defaults_->data(key)) {
        try {
            ranking = AudioDeviceRanking::decode(*stored);
        } catch (const DecodingError&) {
            unreadable(direction) = UnreadableValue{*stored, true};
        }
    } else if (const auto text = defaults_->string(key)) {
        unreadable(direction) = UnreadableValue{*text, false};
    }
    // Stored entries with the aggregate prefix are dropped too, so none survives loading.
    std::erase_if(ranking.preferences,
                  [](const AudioDevicePreference& p) { return p.uid.starts_with(defaultAggregatePrefix); });
    return ranking;
}

void AudioDeviceRouter::installListeners() {
    // The handler does no work itself; it hops to the main executor, and the weak pointer skips a
    // router that has since been destroyed.
    hardware_->setChangeHandler([weak = weak_from_this(), &executor = mainExecutor_] {
        executor.post([weak] {
            if (const auto router = weak.lock()) router->refresh();
        });
    });
    listening_ = true;
}

// Touches only the hardware and no router state, so refresh can run it on the hardware queue.
AudioDeviceRouter::HardwareSnapshot AudioDeviceRouter::takeSnapshot(platform::audio::AudioHardware& hardware) {
    HardwareSnapshot snapshot;
    snapshot.inputs = connectedDevices(hardware, AudioDeviceDirection::input);
    snapshot.outputs = connectedDevices(hardware, AudioDeviceDirection::output);
    snapshot.defaultInputUID = hardware.defaultDeviceUID(DeviceDirection::input);
    snapshot.defaultOutputUID = hardware.defaultDeviceUID(DeviceDirection::output);
    return snapshot;
}

const std::vector<AudioDevice>& AudioDeviceRouter::connected(AudioDeviceDirection direction) const {
    return direction == AudioDeviceDirection::input ? connectedInputs_.value() : connectedOutputs_.value();
}

const AudioDeviceRanking& AudioDeviceRouter::ranking(AudioDeviceDirection direction) const {
    return direction == AudioDeviceDirection::input ? inputRanking_.value() : outputRanking_.value();
}

// The result holds either a device ID or an AudioRoutingError.
AudioDeviceRouter::DeviceIDResult AudioDeviceRouter::resolvedDeviceID(AudioDeviceDirection direction) {
    const auto resolution = ranking(direction).resolve(connected(direction));
    switch (resolution.kind) {
    case AudioDeviceResolution::Kind::noneAllowed:
        return AudioRoutingError::noneAllowed(direction);
    case AudioDeviceResolution::Kind::noneConnected:
        return AudioRoutingError::noneConnected(direction);
    case AudioDeviceResolution::Kind::device:
        break;
    }
    // An objectID of 0 means none, so the chosen uid is looked up again; a uid the hardware no
    // longer finds is reported as noneConnected.
    if (resolution.chosen.objectID != 0) return resolution.chosen.objectID;
    if (const auto id = hardware_->deviceID(hardwareDirection(direction), resolution.chosen.uid)) return *id;
    return AudioRoutingError::noneConnected(direction);
}

// Only the newest refresh's snapshot is applied.
void AudioDeviceRouter::refresh() {
    // Example: refreshes 5 and 6 are queued and 5's snapshot arrives after 6 began, so
    // refreshGeneration_ is 6, not 5, and that snapshot is dropped. The counter is read and
    // written on the main executor only.
    const std::int64_t generation = ++refreshGeneration_;
    // The hardware is held by shared_ptr, so enumeration can finish even if the router is gone;
    // the result is then dropped when the weak lock fails.
    hardwareQueue_->post([weak = weak_from_this(), hardware = hardware_, &executor = mainExecutor_, generation] {
        auto snapshot = takeSnapshot(*hardware);
        executor.post([weak, generation, snapshot = std::move(snapshot)] {
            const auto router = weak.lock();
            if (router && router->refreshGeneration_ == generation) router->apply(snapshot);
        });
    });
}

void AudioDeviceRouter::apply(const HardwareSnapshot& snapshot) {
    // An identical enumeration leaves the published list untouched.
    if (snapshot.inputs != connectedInputs_.value()) connectedInputs_.set(snapshot.inputs);
    if (snapshot.outputs != connectedOutputs_.value()) connectedOutputs_.set(snapshot.outputs);
    // Through edit, a merge that changes no name, transport or entry is neither published nor
    // stored.
    edit(AudioDeviceDirection::input, [&](AudioDeviceRanking& ranking) {
        ranking = ranking.merging(snapshot.inputs, snapshot.defaultInputUID);
    });
    edit(AudioDeviceDirection::output, [&](AudioDeviceRanking& ranking) {
        ranking = ranking.merging(snapshot.outputs, snapshot.defaultOutputUID);
    });
}

void AudioDeviceRouter::move(std::string_view uid, std::int64_t offset, AudioDeviceDirection direction) {
    edit(direction, [&](AudioDeviceRanking& ranking) { ranking.move(uid, offset); });
}

void AudioDeviceRouter::setAllowed(bool isAllowed, std::string_view uid, AudioDeviceDirection direction) {
    edit(direction, [&](AudioDeviceRanking& ranking) { ranking.setAllowed(isAllowed, uid); });
}

void AudioDeviceRouter::forget(std::string_view uid, AudioDeviceDirection direction) {
    const auto& devices = connected(direction);
    // A connected device cannot be forgotten, because the next apply would add it back as a new
    // allowed entry at the end.
    if (std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.uid == uid; })) return;
    edit(direction, [&](AudioDeviceRanking& ranking) { ranking.forget(uid); });
}

// An edit that changes nothing publishes and writes nothing.
template <class Change>
void AudioDeviceRouter::edit(AudioDeviceDirection direction, Change change) {
    auto& published = direction == AudioDeviceDirection::input ? inputRanking_ : outputRanking_;
    // The change runs on a copy, so the published ranking never holds a half-applied edit.
    AudioDeviceRanking changed = published.value();
    change(changed);
    if (changed == published.value()) return;
    published.set(changed);
    store(direction, changed);
}

void AudioDeviceRouter::store(AudioDeviceDirection direction, const AudioDeviceRanking& ranking) {
    const std::string key(rankingKey(direction));
    // The first store after an unreadable load copies the old value, in its original form, to the
    // key plus ".unreadable". The reset runs even when that write throws, so this is tried only
    // once.
    if (auto& previous = unreadable(direction)) {
        try {
            if (previous->isData) {
                defaults_->setData(key + ".unreadable", previous->bytes);
            } else {
                defaults_->setString(key + ".unreadable", previous->bytes);
            }
        } catch (const std::invalid_argument&) {
            // Text the store cannot hold cannot be set aside either.
        }
        previous.reset();
    }
    // Written as data, which load reads first.
    defaults_->setData(key, ranking.encoded());
}

}  // namespace quenly
