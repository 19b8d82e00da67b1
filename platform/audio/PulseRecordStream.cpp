/*
 * Drives PulseAudio recording through the step-by-step RecordStream interface, with all state in
 * Impl and each public method taking the loop's lock and forwarding to it. create connects the
 * context. selectDevice, lookUpDevice and readDeviceFormat query source info. The setters only
 * store values. initialize opens a paused record stream and start and stop cork and uncork it. The
 * readable callback, on the loop's thread, cuts each fragment into reader calls of at most the
 * maximum slice. A device identifier is a PulseAudio source index plus one, so 0 names no device.
 */
#include "platform/audio/PulseRecordStream.hpp"

#include "platform/audio/PulseLoop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::audio {
namespace {

// Filled by readSource; found stays false when no non-monitor source answered, and index starts
// invalid.
struct SourceLookup {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Runs once per matching source and then once more with eol set; that last call carries no info
// and is skipped.
void readSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // Monitors of outputs are never microphones.
    if (eol != 0 || info == nullptr || info->monitor_of_sink != PA_INVALID_INDEX || info->name == nullptr) return;
    auto* lookup = static_cast<SourceLookup*>(userdata);
    *lookup = {true, info->index, info->name, info->sample_spec, info->channel_map};
}

// Only rate and channel count decide a format change; the sample format is ignored, since the
// client always asks for float.
bool sameShape(const pa_sample_spec& a, const pa_sample_spec& b) {
    return a.rate == b.rate && a.channels == b.channels;
}

}  // namespace

class PulseRecordStream::Impl {
public:
    Impl(const Options& options) : loop_("Quenly", options.server), timeout_(options.timeout) {}
    // The stream is dropped under the lock so no callback can touch it, and only then is the loop
    // stopped, which must happen without the lock.
    ~Impl() {
        {
            PulseLoop::Lock lock(loop_);
            disconnectStream();
        }
        loop_.stop();
    }

    PulseLoop& loop() { return loop_; }

    int connect() {
        // The callback only wakes awaitReady; the ready-or-failed test is done there.
        const int status = loop_.beginConnect([this](pa_context_state_t) { loop_.signal(); });
        return status < 0 ? status : loop_.awaitReady(timeout_);
    }

    // Input is always on for a record stream, so both values are accepted.
    int enableInput(bool) { return 0; }
    int enableOutput(bool enabled) { return enabled ? -PA_ERR_NOTSUPPORTED : 0; }

    int selectDevice(std::uint32_t objectID, const std::optional<std::string>& expectedUID) {
        // Identifiers are source indices plus one: ID 3 asks for index 2, and 0 names nothing.
        if (objectID == 0) return -PA_ERR_NOENTITY;
        SourceLookup source;
        const int status = query([&](pa_context* context) {
            return pa_context_get_source_info_by_index(context, objectID - 1, readSource, &source);
        });
        if (status != 0) return status;
        // The uid is the source name, so an index now held by a renamed or different source is
        // refused.
        if (!source.found || (expectedUID && source.name != *expectedUID)) return -PA_ERR_NOENTITY;
        source_ = source;
        return 0;
    }

    std::optional<std::uint32_t> lookUpDevice(std::string_view uid) {
        const std::string name(uid);
        SourceLookup source;
        const int status = query([&](pa_context* context) {
            return pa_context_get_source_info_by_name(context, name.c_str(), readSource, &source);
        });
        if (status != 0 || !source.found) return std::nullopt;
        // Adds one to match the identifiers selectDevice takes, e.g. index 0 gives ID 1.
        return source.index + 1;
    }

    int readDeviceFormat(DeviceFormat& format) {
        SourceLookup current;
        if (const int status = currentSource(current); status != 0) return status;
        // The fresh spec becomes the baseline that checkFormatUnchanged compares against.
        source_ = current;
        format = {static_cast<double>(current.spec.rate), current.spec.channels};
        return 0;
    }

    int setClientFormat(const DeviceFormat& format) {
        const double rate = format.sampleRate;
        // The rate must be a whole number from 1 to PA_RATE_MAX; NaN fails the first test and
        // 44100.5 fails the second.
        if (!(rate >= 1 && rate <= PA_RATE_MAX) || rate != std::floor(rate)) return -PA_ERR_INVALID;
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate),
                                  static_cast<std::uint8_t>(std::min<std::uint32_t>(format.channelCount, 255))};
        if (format.channelCount > PA_CHANNELS_MAX || pa_sample_spec_valid(&spec) == 0) return -PA_ERR_INVALID;
        clientSpec_ = spec;
        return 0;
    }

    int setMaximumFramesPerSlice(std::uint32_t frames) {
        if (frames == 0) return -PA_ERR_INVALID;
        maximumFrames_ = frames;
        return 0;
    }

    int setReader(RecordReader reader, void* context) {
        reader_ = reader;
        readerContext_ = context;
        return 0;
    }

    int initialize() {
        // Needs a selected source and a client format, and refuses a second stream.
        if (!source_.found || clientSpec_.channels == 0 || stream_ != nullptr) return -PA_ERR_BADSTATE;
        if (const int status = checkFormatUnchanged(); status != 0) return status;
        pa_channel_map map = source_.map;
        // The source's map is kept when the counts match, else a default map for the client's
        // count is built.
        if (map.channels != clientSpec_.channels) {
            pa_channel_map_init_auto(&map, clientSpec_.channels, PA_CHANNEL_MAP_DEFAULT);
        }
        stream_ = pa_stream_new(loop_.context(), "Dictation", &clientSpec_, &map);
        if (stream_ == nullptr) return loop_.lastError();
        // Callbacks are set before connecting so no state change or data is missed.
        pa_stream_set_state_callback(stream_, streamStateChanged, this);
        pa_stream_set_read_callback(stream_, readable, this);
        const auto frameBytes = static_cast<std::uint32_t>(pa_frame_size(&clientSpec_));
        pa_buffer_attr attributes{};
        attributes.maxlength = std::numeric_limits<std::uint32_t>::max();
        // A value of all ones leaves these to the server's default.
        attributes.tlength = attributes.prebuf = attributes.minreq = std::numeric_limits<std::uint32_t>::max();
        // One fragment per maximum slice, e.g. 4096 frames of 2 float channels asks for 32768
        // bytes.
        attributes.fragsize = maximumFrames_ * frameBytes;
        // Corked so no data flows before start; DONT_MOVE keeps it on the chosen source.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                          PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, source_.name.c_str(), &attributes, flags) < 0) {
            return failInitialization(loop_.lastError());
        }
        // The state callback signals each change, which ends this wait once creation settles.
        const bool settled = loop_.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
                                             timeout_);
        if (!settled) return failInitialization(-PA_ERR_TIMEOUT);
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return failInitialization(loop_.lastError());
        // The server may grant a different spec; rate or channel drift is reported as
        // formatChanged.
        if (!sameShape(*pa_stream_get_sample_spec(stream_), clientSpec_)) {
            return failInitialization(recordStatus::formatChanged);
        }
        return 0;
    }

    int uninitialize() {
        disconnectStream();
        return 0;
    }

    int start() {
        if (stream_ == nullptr) return -PA_ERR_BADSTATE;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) return -PA_ERR_NOENTITY;
        if (const int status = checkFormatUnchanged(); status != 0) return status;
        // Set before uncorking so fragments arriving right after the cork lifts are delivered.
        delivering_ = true;
        if (!loop_.await(pa_stream_cork(stream_, 0, nullptr, nullptr), timeout_)) {
            delivering_ = false;
            // A time-out while the context is still up is reported as such; otherwise the
            // context's own error is returned.
            return loop_.isReady() ? -PA_ERR_TIMEOUT : loop_.lastError();
        }
        return 0;
    }

    int stop() {
        // Cleared first: readable runs under the same lock and checks this flag, so the reader
        // stays silent even if the cork below fails or times out.
        delivering_ = false;
        if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            loop_.await(pa_stream_cork(stream_, 1, nullptr, nullptr), timeout_);
        }
        return 0;
    }

private:
    template <class Start>
    int query(Start start) {
        if (!loop_.isReady()) return loop_.lastError();
        if (loop_.await(start(loop_.context()), timeout_)) return 0;
        return loop_.isReady() ? -PA_ERR_TIMEOUT : loop_.lastError();
    }

    int currentSource(SourceLookup& current) {
        if (!source_.found) return -PA_ERR_BADSTATE;
        const int status = query([&](pa_context* context) {
            // Looked up by name, not index, so a source that left or whose index changed is still
            // found or reported missing.
            return pa_context_get_source_info_by_name(context, source_.name.c_str(), readSource, &current);
        });
        if (status != 0) return status;
        return current.found ? 0 : -PA_ERR_NOENTITY;
    }

    // The device switched rate or channels since its format was read.
    int checkFormatUnchanged() {
        SourceLookup current;
        if (const int status = currentSource(current); status != 0) return status;
        // Compares against the spec saved by selectDevice or readDeviceFormat.
        return sameShape(current.spec, source_.spec) ? 0 : recordStatus::formatChanged;
    }

    int failInitialization(int status) {
        // Tears the half-made stream down so stream_ is null again and initialize can be retried.
        disconnectStream();
        return status;
    }

    void disconnectStream() {
        delivering_ = false;
        if (stream_ == nullptr) return;
        // Callbacks are cleared before disconnecting so none runs for a stream being released.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Wakes the wait in initialize on every stream state change.
    static void streamStateChanged(pa_stream*, void* userdata) { static_cast<Impl*>(userdata)->loop_.signal(); }

    // On the loop's thread: no allocation, no lock but the loop's own.
    static void readable(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Peeks until the buffer is empty; a hole comes back with a null pointer but a size, and
        // is dropped unread.
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            if (data != nullptr && self->delivering_ && self->reader_ != nullptr) {
                self->deliver(static_cast<const float*>(data), bytes);
            }
            pa_stream_drop(stream);  // also skips a hole, which has no data
        }
    }

    void deliver(const float* samples, std::size_t bytes) {
        const std::size_t channels = clientSpec_.channels;
        // For example, 40000 bytes of 2 channels is 5000 frames, delivered below as 4096 and 904
        // with the default slice.
        std::size_t frames = bytes / (channels * sizeof(float));
        while (frames > 0) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(frames, maximumFrames_));
            reader_(readerContext_, samples, piece);
            samples += std::size_t{piece} * channels;
            frames -= piece;
        }
    }

    PulseLoop loop_;
    double timeout_;
    SourceLookup source_;
    pa_sample_spec clientSpec_{};
    std::uint32_t maximumFrames_ = 4096;
    RecordReader reader_ = nullptr;
    void* readerContext_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool delivering_ = false;
};

RecordStreamCreation PulseRecordStream::create(const Options& options) {
    // Errors from building Impl become PA_ERR_INTERNAL rather than leaving create.
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(options);
    } catch (const std::exception&) {
        return {-PA_ERR_INTERNAL, nullptr};
    }
    int status = 0;
    {
        // The lock is released before a failed impl is destroyed, as ~Impl takes the lock itself
        // and then stops the loop without it.
        PulseLoop::Lock lock(impl->loop());
        status = impl->connect();
    }
    if (status != 0) return {status, nullptr};
    return {0, std::unique_ptr<RecordStream>(new PulseRecordStream(std::move(impl)))};
}

RecordStreamFactory PulseRecordStream::factory(Options options) {
    // Each call of the factory connects a new stream with its own copy of the options.
    return [options = std::move(options)] { return create(options); };
}

PulseRecordStream::PulseRecordStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseRecordStream::~PulseRecordStream() = default;

int PulseRecordStream::enableInput(bool enabled) {
    // Each forwarding method holds the loop's lock for the whole call, keeping it apart from
    // callbacks on the loop's thread.
    PulseLoop::Lock lock(impl_->loop());
    return impl_->enableInput(enabled);
}

int PulseRecordStream::enableOutput(bool enabled) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->enableOutput(enabled);
}

int PulseRecordStream::selectDevice(std::uint32_t objectID, const std::optional<std::string>& expectedUID) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->selectDevice(objectID, expectedUID);
}

std::optional<std::uint32_t> PulseRecordStream::lookUpDevice(std::string_view uid) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->lookUpDevice(uid);
}

int PulseRecordStream::readDeviceFormat(DeviceFormat& format) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->readDeviceFormat(format);
}

int PulseRecordStream::setClientFormat(const DeviceFormat& format) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->setClientFormat(format);
}

int PulseRecordStream::setMaximumFramesPerSlice(std::uint32_t frames) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->setMaximumFramesPerSlice(frames);
}

int PulseRecordStream::setReader(RecordReader reader, void* context) {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->setReader(reader, context);
}

int PulseRecordStream::initialize() {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->initialize();
}

int PulseRecordStream::uninitialize() {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->uninitialize();
}

int PulseRecordStream::start() {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->start();
}

int PulseRecordStream::stop() {
    PulseLoop::Lock lock(impl_->loop());
    return impl_->stop();
}

}  // namespace platform::audio
