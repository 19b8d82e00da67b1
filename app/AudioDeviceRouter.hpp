#pragma once

#include "app/AudioDeviceRanking.hpp"
#include "platform/audio/AudioHardware.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/Published.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenly {

// Resolving a direction found no device to use.
class AudioRoutingError : public std::runtime_error {
public:
    enum class Kind { noneAllowed, noneConnected };

    AudioRoutingError(Kind kind, AudioDeviceDirection direction);
    static AudioRoutingError noneAllowed(AudioDeviceDirection direction) { return {Kind::noneAllowed, direction}; }
    static AudioRoutingError noneConnected(AudioDeviceDirection direction) { return {Kind::noneConnected, direction}; }

    Kind kind() const { return kind_; }
    AudioDeviceDirection direction() const { return direction_; }
    bool operator==(const AudioRoutingError& other) const {
        return kind_ == other.kind_ && direction_ == other.direction_;
    }

private:
    Kind kind_;
    AudioDeviceDirection direction_;
};

// The one place that knows which audio devices exist: the connected devices
// of each direction, and the two rankings merged with them and kept in the
// user defaults. Lives on the main thread; hardware reads for a refresh run
// on a serial hardware queue and come back to the main thread, where only the
// newest refresh is applied.
class AudioDeviceRouter : public std::enable_shared_from_this<AudioDeviceRouter> {
public:
    using DeviceIDResult = std::variant<std::uint32_t, AudioRoutingError>;

    static constexpr std::string_view inputRankingKey = "inputDeviceRanking";
    static constexpr std::string_view outputRankingKey = "outputDeviceRanking";

    // Loads both rankings. With `observesHardware`, takes a first snapshot on
    // this thread at once and then follows the hardware's changes. The main
    // executor must outlive the router.
    static std::shared_ptr<AudioDeviceRouter> create(
        std::shared_ptr<platform::foundation::UserDefaults> defaults,
        std::shared_ptr<platform::audio::AudioHardware> hardware, platform::runtime::MainExecutor& mainExecutor,
        bool observesHardware, std::shared_ptr<platform::runtime::MainExecutor> hardwareQueue = sharedHardwareQueue());
    ~AudioDeviceRouter();
    AudioDeviceRouter(const AudioDeviceRouter&) = delete;
    AudioDeviceRouter& operator=(const AudioDeviceRouter&) = delete;

    // One serial queue for the hardware reads of every router, made on first use.
    static std::shared_ptr<platform::runtime::MainExecutor> sharedHardwareQueue();

    // Written by the router only.
    platform::runtime::Published<std::vector<AudioDevice>>& connectedInputs() { return connectedInputs_; }
    platform::runtime::Published<std::vector<AudioDevice>>& connectedOutputs() { return connectedOutputs_; }
    platform::runtime::Published<AudioDeviceRanking>& inputRanking() { return inputRanking_; }
    platform::runtime::Published<AudioDeviceRanking>& outputRanking() { return outputRanking_; }

    const std::vector<AudioDevice>& connected(AudioDeviceDirection direction) const;
    const AudioDeviceRanking& ranking(AudioDeviceDirection direction) const;
    DeviceIDResult resolvedDeviceID(AudioDeviceDirection direction);

    // Starts a new read of the hardware; returns at once.
    void refresh();
    void move(std::string_view uid, std::int64_t offset, AudioDeviceDirection direction);
    void setAllowed(bool isAllowed, std::string_view uid, AudioDeviceDirection direction);
    // Refused while a connected device of the direction has the uid.
    void forget(std::string_view uid, AudioDeviceDirection direction);

private:
    struct HardwareSnapshot {
        std::vector<AudioDevice> inputs;
        std::vector<AudioDevice> outputs;
        std::optional<std::string> defaultInputUID;
        std::optional<std::string> defaultOutputUID;
    };

    AudioDeviceRouter(std::shared_ptr<platform::foundation::UserDefaults> defaults,
                      std::shared_ptr<platform::audio::AudioHardware> hardware,
                      platform::runtime::MainExecutor& mainExecutor,
                      std::shared_ptr<platform::runtime::MainExecutor> hardwareQueue);

    AudioDeviceRanking load(AudioDeviceDirection direction);
    void installListeners();
    static HardwareSnapshot takeSnapshot(platform::audio::AudioHardware& hardware);
    void apply(const HardwareSnapshot& snapshot);
    template <class Change>
    void edit(AudioDeviceDirection direction, Change change);
    void store(AudioDeviceDirection direction, const AudioDeviceRanking& ranking);

    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    std::shared_ptr<platform::audio::AudioHardware> hardware_;
    platform::runtime::MainExecutor& mainExecutor_;
    std::shared_ptr<platform::runtime::MainExecutor> hardwareQueue_;
    platform::runtime::Published<std::vector<AudioDevice>> connectedInputs_;
    platform::runtime::Published<std::vector<AudioDevice>> connectedOutputs_;
    platform::runtime::Published<AudioDeviceRanking> inputRanking_;
    platform::runtime::Published<AudioDeviceRanking> outputRanking_;
    bool listening_ = false;
    std::int64_t refreshGeneration_ = 0;
    // What a stored ranking held when it could not be read, kept until the
    // first write, which sets it aside under "<key>.unreadable" first.
    struct UnreadableValue {
        std::string bytes;
        bool isData = true;
    };
    std::optional<UnreadableValue>& unreadable(AudioDeviceDirection direction);
    std::optional<UnreadableValue> unreadableInput_;
    std::optional<UnreadableValue> unreadableOutput_;
};

}  // namespace quenly
