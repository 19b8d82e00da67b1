#pragma once

#include "platform/audio/RecordStream.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform::audio {

// A RecordStream over a PulseAudio source, on a loop thread of its own. It
// records the source at the source's own rate and channel count, as 32-bit
// float, and the server never moves it to another source. Every wait on the
// server is bounded; a wait that runs out is PA_ERR_TIMEOUT. The reader gets
// pieces of at most the maximum slice, skips holes and is called with the
// loop's lock held.
class PulseRecordStream final : public RecordStream {
public:
    struct Options {
        std::optional<std::string> server;  // none: the server libpulse finds
        double timeout = 10.0;              // longest wait for one answer
    };

    // Connects to the server; fails with its status (no stream) when it cannot.
    static RecordStreamCreation create(const Options& options);
    static RecordStreamFactory factory(Options options);
    static RecordStreamFactory factory() { return factory(Options{}); }

    ~PulseRecordStream() override;
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    int enableInput(bool enabled) override;
    int enableOutput(bool enabled) override;
    int selectDevice(std::uint32_t objectID, const std::optional<std::string>& expectedUID) override;
    std::optional<std::uint32_t> lookUpDevice(std::string_view uid) override;
    int readDeviceFormat(DeviceFormat& format) override;
    int setClientFormat(const DeviceFormat& format) override;
    int setMaximumFramesPerSlice(std::uint32_t frames) override;
    int setReader(RecordReader reader, void* context) override;
    int initialize() override;
    int uninitialize() override;
    int start() override;
    int stop() override;

private:
    class Impl;
    explicit PulseRecordStream(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
