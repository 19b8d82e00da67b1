#pragma once

// A fake hardware layer for the capture tests: a scripted record stream under
// HALMicrophoneInput, scripted microphone inputs under the worker and the
// service, and a device list with scripted hot-plug under the router.

#include "app/HALMicrophoneInput.hpp"
#include "platform/audio/AudioHardware.hpp"
#include "platform/audio/RecordStream.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenly::testing {

// ---- Record stream ----

// What a FakeRecordStream does and what was done to it; shared with the test.
struct FakeStreamState {
    // Status per step: "create", "enableInput", "enableOutput", "select", "read", "client", "slice", "reader",
    // "initialize", "start".
    std::map<std::string, int> failures;
    std::map<std::uint32_t, std::string> devices{{7, "mic"}};
    platform::audio::DeviceFormat format{48000, 2};
    bool makesNoStream = false;

    std::vector<std::uint32_t> selectAttempts;
    std::optional<std::uint32_t> selected;
    platform::audio::DeviceFormat clientFormat;
    std::uint32_t maximumFrames = 0;
    platform::audio::RecordReader reader = nullptr;
    void* readerContext = nullptr;
    bool initialized = false;
    bool running = false;
    int stops = 0;
    int uninitializations = 0;
    bool destroyed = false;

    int failure(const std::string& step) const {
        const auto it = failures.find(step);
        return it == failures.end() ? 0 : it->second;
    }
    // Hands interleaved frames to the installed reader, as the stream's thread would.
    int deliver(const std::vector<float>& interleaved, std::uint32_t frames) const {
        return reader(readerContext, interleaved.data(), frames);
    }
};

class FakeRecordStream final : public platform::audio::RecordStream {
public:
    explicit FakeRecordStream(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}
    ~FakeRecordStream() override { state_->destroyed = true; }

    static platform::audio::RecordStreamFactory factory(std::shared_ptr<FakeStreamState> state) {
        return [state] {
            if (state->makesNoStream) return platform::audio::RecordStreamCreation{state->failure("create"), nullptr};
            return platform::audio::RecordStreamCreation{state->failure("create"),
                                                         std::make_unique<FakeRecordStream>(state)};
        };
    }

    int enableInput(bool) override { return state_->failure("enableInput"); }
    int enableOutput(bool) override { return state_->failure("enableOutput"); }
    int selectDevice(std::uint32_t objectID, const std::optional<std::string>& expectedUID) override {
        state_->selectAttempts.push_back(objectID);
        const auto it = state_->devices.find(objectID);
        if (it == state_->devices.end() || (expectedUID && it->second != *expectedUID)) return -25;
        state_->selected = objectID;
        return state_->failure("select");
    }
    std::optional<std::uint32_t> lookUpDevice(std::string_view uid) override {
        for (const auto& [id, name] : state_->devices) {
            if (name == uid) return id;
        }
        return std::nullopt;
    }
    int readDeviceFormat(platform::audio::DeviceFormat& format) override {
        format = state_->format;
        return state_->failure("read");
    }
    int setClientFormat(const platform::audio::DeviceFormat& format) override {
        state_->clientFormat = format;
        return state_->failure("client");
    }
    int setMaximumFramesPerSlice(std::uint32_t frames) override {
        state_->maximumFrames = frames;
        return state_->failure("slice");
    }
    int setReader(platform::audio::RecordReader reader, void* context) override {
        state_->reader = reader;
        state_->readerContext = context;
        return state_->failure("reader");
    }
    int initialize() override {
        if (const int status = state_->failure("initialize")) return status;
        state_->initialized = true;
        return 0;
    }
    int uninitialize() override {
        ++state_->uninitializations;
        state_->initialized = false;
        return 0;
    }
    int start() override {
        if (const int status = state_->failure("start")) return status;
        state_->running = true;
        return 0;
    }
    int stop() override {
        ++state_->stops;
        state_->running = false;
        return 0;
    }

private:
    std::shared_ptr<FakeStreamState> state_;
};

// ---- Microphone inputs ----

// One scripted input: fails at a chosen step, hangs in configure until
// released, and delivers buffers pushed from any thread while it runs.
class FakeInputControl {
public:
    platform::audio::AudioFormat format{48000, 2, platform::audio::SampleType::float32, false};
    std::exception_ptr configureError;
    std::exception_ptr startError;
    std::exception_ptr resumeError;  // the second and later starts
    bool hangsInConfigure = false;
    // Buffers still arrive after stop(), as in the gap before a real input stops.
    bool deliversWhileStopped = false;

    // Blocks while configure hangs; returns at once otherwise.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // True once configure has been entered (and, if it hangs, is waiting).
    bool waitUntilConfiguring() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return configuring_; });
    }

    // Delivers one buffer of `frames` frames, every sample `value`; nothing
    // unless running. Safe from any thread.
    bool push(std::uint32_t frames, float value) {
        std::lock_guard lock(deliveryMutex_);
        if (!(running_ || deliversWhileStopped) || !receiver_) return false;
        auto buffer = platform::audio::PcmBuffer::create(format, std::max<std::uint32_t>(frames, 1));
        buffer->setFrameLength(frames);
        for (std::uint32_t c = 0; c < format.channelCount; ++c) std::fill_n(buffer->samples(c), frames, value);
        receiver_(*buffer);
        return true;
    }
    // Delivers a prepared buffer, as the real input hands over its one buffer.
    bool push(const platform::audio::PcmBuffer& buffer) {
        std::lock_guard lock(deliveryMutex_);
        if (!(running_ || deliversWhileStopped) || !receiver_) return false;
        receiver_(buffer);
        return true;
    }

    std::atomic<int> configures{0}, starts{0}, stops{0}, closes{0};
    std::optional<std::uint32_t> deviceID;
    std::optional<std::string> deviceUID;

private:
    friend class FakeMicrophoneInput;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool configuring_ = false;
    bool released_ = false;

    std::mutex deliveryMutex_;
    bool running_ = false;
    MicrophoneInput::Receiver receiver_;
};

class FakeMicrophoneInput final : public MicrophoneInput {
public:
    explicit FakeMicrophoneInput(std::shared_ptr<FakeInputControl> control) : control_(std::move(control)) {}

    platform::audio::AudioFormat configure(std::uint32_t deviceID, const std::optional<std::string>& deviceUID,
                                           Receiver receive) override {
        {
            std::unique_lock lock(control_->mutex_);
            ++control_->configures;
            control_->deviceID = deviceID;
            control_->deviceUID = deviceUID;
            control_->configuring_ = true;
            control_->changed_.notify_all();
            if (control_->hangsInConfigure) control_->changed_.wait(lock, [&] { return control_->released_; });
        }
        if (control_->configureError) std::rethrow_exception(control_->configureError);
        std::lock_guard lock(control_->deliveryMutex_);
        control_->receiver_ = std::move(receive);
        return control_->format;
    }
    void start() override {
        const int starts = ++control_->starts;
        if (starts == 1 && control_->startError) std::rethrow_exception(control_->startError);
        if (starts > 1 && control_->resumeError) std::rethrow_exception(control_->resumeError);
        std::lock_guard lock(control_->deliveryMutex_);
        control_->running_ = true;
    }
    void stop() override {
        ++control_->stops;
        std::lock_guard lock(control_->deliveryMutex_);
        control_->running_ = false;
    }
    void close() override {
        ++control_->closes;
        std::lock_guard lock(control_->deliveryMutex_);
        control_->running_ = false;
        control_->receiver_ = nullptr;
    }

private:
    std::shared_ptr<FakeInputControl> control_;
};

// Hands out inputs in order, each driven by the next control (a default one
// when the script runs out); keeps every control for the test.
class FakeInputs {
public:
    std::shared_ptr<FakeInputControl> next() {
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::make_shared<FakeInputControl>());
        return scripted_.back();
    }
    std::function<std::unique_ptr<MicrophoneInput>()> factory() {
        return [this] {
            std::lock_guard lock(mutex_);
            if (made_ >= scripted_.size()) scripted_.push_back(std::make_shared<FakeInputControl>());
            return std::make_unique<FakeMicrophoneInput>(scripted_[made_++]);
        };
    }
    std::size_t made() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    std::shared_ptr<FakeInputControl> control(std::size_t index) {
        std::lock_guard lock(mutex_);
        return scripted_.at(index);
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeInputControl>> scripted_;
    std::size_t made_ = 0;
};

// ---- Device list ----

class FakeAudioHardware final : public platform::audio::AudioHardware {
public:
    std::vector<platform::audio::DeviceInfo> inputs;
    std::vector<platform::audio::DeviceInfo> outputs;
    std::optional<std::string> defaultInput;
    std::optional<std::string> defaultOutput;
    std::map<std::string, std::uint32_t> lookups;  // deviceID answers by uid
    int snapshotsTaken = 0;                        // reads of the input list

    std::vector<platform::audio::DeviceInfo> devices(platform::audio::DeviceDirection direction) override {
        std::lock_guard lock(mutex_);
        if (direction == platform::audio::DeviceDirection::input) {
            ++snapshotsTaken;
            return inputs;
        }
        return outputs;
    }
    std::optional<std::string> defaultDeviceUID(platform::audio::DeviceDirection direction) override {
        std::lock_guard lock(mutex_);
        return direction == platform::audio::DeviceDirection::input ? defaultInput : defaultOutput;
    }
    std::optional<std::uint32_t> deviceID(platform::audio::DeviceDirection, std::string_view uid) override {
        std::lock_guard lock(mutex_);
        const auto it = lookups.find(std::string(uid));
        return it == lookups.end() ? std::nullopt : std::optional(it->second);
    }
    void setChangeHandler(std::function<void()> handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // Hot-plug: changes the lists, then tells the handler, as the server would.
    template <class Change>
    void change(Change change) {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            change(*this);
            handler = handler_;
        }
        if (handler) handler();
    }
    bool hasHandler() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }

private:
    std::mutex mutex_;
    std::function<void()> handler_;
};

}  // namespace quenly::testing
