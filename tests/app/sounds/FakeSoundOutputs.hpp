/*
 * Supplies an OutputBinder that gives the player in-memory outputs, each writing into a
 * FakeOutputRecord held by a shared pointer in FakeOutputs, so a test can still inspect an output
 * after the player drops it. Binding and starting run the failure hooks under the owner's mutex,
 * so a test can make them throw. Access to the record list is locked, but the fields inside a
 * record are written without a lock, apart from the atomic stop count.
 */
#pragma once

// Outputs that stand in for the sound server's: each records what the player
// asked of it (with the thread and, for the gain, the virtual time), can fail
// to bind or start, and lets the test fire file completions and
// configuration changes.

#include "app/BackgroundSoundEngine.hpp"
#include "platform/audio/AudioOutput.hpp"
#include "platform/runtime/Clock.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quenly::testing {

// What happened to one output; outlives the output itself.
struct FakeOutputRecord {
    // One setGain call, stamped with the clock's uptime so fades can be checked against virtual
    // time.
    struct Gain {
        double time;
        float gain;
        bool operator==(const Gain&) const = default;
    };
    // Files are told apart by their length.
    struct Scheduled {
        // The scheduled file's length, which is what tells the files apart.
        std::int64_t frames;
        // The player's completion callback, kept so consume can fire it later.
        std::function<void()> dataConsumed;
    };

    std::uint32_t deviceID = 0;
    std::string uid;
    std::thread::id boundOn, startedOn, stoppedOn;
    // Set by setSource; with playerFormat, it decides the rate the tap reports.
    std::optional<double> sourceRate;
    std::optional<platform::audio::AudioFormat> playerFormat;
    std::optional<double> tapRate;
    bool started = false;
    // Atomic, since stop may come from a thread other than the test's.
    std::atomic<int> stops{0};
    float gain = 0;
    std::vector<Gain> gains;
    std::vector<Scheduled> scheduled;
    // The player's handler, kept so the test can call it to act out a device configuration change.
    std::function<void()> configurationChanged;
    platform::audio::TapCallback tap;

    // Fires the completion of the n-th scheduled file, as the engine's thread would.
    void consume(std::size_t n) { scheduled.at(n).dataConsumed(); }
    // Lengths come back in scheduling order, so a test can compare the whole queue at once.
    std::vector<std::int64_t> scheduledLengths() const {
        std::vector<std::int64_t> lengths;
        for (const auto& entry : scheduled) lengths.push_back(entry.frames);
        return lengths;
    }
};

class FakeOutputs {
public:
    explicit FakeOutputs(const platform::runtime::Clock& clock) : clock_(clock) {}

    // Read live by every output, so changing it affects outputs that are already bound.
    double sampleRate = 48000;
    // Thrown by the next binds or starts while set.
    std::function<void()> bindFailure;
    std::function<void()> startFailure;

    // The bind failure runs before any record is made, so a failed bind leaves count() unchanged.
    OutputBinder binder() {
        return [this](std::uint32_t deviceID, const std::string& uid) -> std::unique_ptr<platform::audio::AudioOutput> {
            std::lock_guard lock(mutex_);
            if (bindFailure) bindFailure();
            // Shared ownership lets the record outlive the Output that the player owns.
            auto record = std::make_shared<FakeOutputRecord>();
            record->deviceID = deviceID;
            record->uid = uid;
            record->boundOn = std::this_thread::get_id();
            records_.push_back(record);
            return std::make_unique<Output>(*this, record);
        };
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return records_.size();
    }
    // The reference is returned after the lock is released; it stays valid because each record
    // sits behind its own shared pointer while the vector grows.
    FakeOutputRecord& operator[](std::size_t n) {
        std::lock_guard lock(mutex_);
        return *records_.at(n);
    }
    FakeOutputRecord& last() {
        std::lock_guard lock(mutex_);
        return *records_.back();
    }

private:
    class Output final : public platform::audio::AudioOutput {
    public:
        Output(FakeOutputs& owner, std::shared_ptr<FakeOutputRecord> record) : owner_(owner), record_(std::move(record)) {}

        double outputSampleRate() const override { return owner_.sampleRate; }
        void setSource(double sampleRate, platform::audio::RenderCallback) override { record_->sourceRate = sampleRate; }
        void setFilePlayer(const platform::audio::AudioFormat& format) override { record_->playerFormat = format; }
        void scheduleFile(std::unique_ptr<platform::audio::AudioFile> file, std::function<void()> dataConsumed) override {
            record_->scheduled.push_back({file->length(), std::move(dataConsumed)});
        }
        void installTap(std::uint32_t, platform::audio::TapCallback tap) override {
            record_->tap = std::move(tap);
            // The source rate wins when set; otherwise the file player's rate is used, and with
            // neither one value() throws std::bad_optional_access.
            record_->tapRate = record_->sourceRate ? record_->sourceRate
                                                   : std::optional(record_->playerFormat.value().sampleRate);
        }
        void onConfigurationChange(std::function<void()> handler) override {
            record_->configurationChanged = std::move(handler);
        }
        void setGain(float gain) override {
            record_->gain = gain;
            // Both the latest gain and a time-stamped history are kept, so a test can check the
            // end value and the ramp.
            record_->gains.push_back({owner_.clock_.uptime(), gain});
        }
        float gain() const override { return record_->gain; }
        void start() override {
            {
                // If startFailure throws, started stays false and startedOn stays unset.
                std::lock_guard lock(owner_.mutex_);
                if (owner_.startFailure) owner_.startFailure();
            }
            record_->started = true;
            record_->startedOn = std::this_thread::get_id();
        }
        void stop() override {
            ++record_->stops;
            record_->stoppedOn = std::this_thread::get_id();
        }

    private:
        FakeOutputs& owner_;
        std::shared_ptr<FakeOutputRecord> record_;
    };

    const platform::runtime::Clock& clock_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeOutputRecord>> records_;
};

}  // namespace quenly::testing
