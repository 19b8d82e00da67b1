/*
 * Plays sound on one PulseAudio sink, from either a render callback or a queue of audio files, and
 * reports when the sink's format changes or its stream is lost. The constructor connects to the
 * server and binds the sink by index and name. start opens the playback stream, then starts a
 * worker thread and, in file mode, a decoder thread. The loop thread's write callback fills each
 * request through OutputWriter, taking file audio from fileRing_, which the decoder thread fills.
 * The end of each file passes between these threads as a frame count in boundaries_, so the worker
 * runs a file's completion only once its last frame has been taken.
 */
#include "platform/audio/OutputEngine.hpp"

#include "platform/audio/OutputWriter.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/audio/PulseLoop.hpp"
#include "platform/audio/SampleRing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::audio {
namespace {

// Frames per read on the decoder thread; also the size of the ring's headroom beyond one second.
constexpr std::uint32_t decodeFrames = 4096;
// At most this many finished files may wait for their last frame to play; beyond that the decoder
// waits.
constexpr std::size_t boundarySlots = 64;
// How long the worker sleeps between polls and the longest a decoder wait lasts.
constexpr auto pollInterval = std::chrono::milliseconds(5);
// Target latency in microseconds, 50 ms, turned into the stream's tlength in bytes for its spec.
constexpr pa_usec_t targetLatency = 50'000;

struct SinkLookup {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// Fills the lookup from the one sink entry; the final call, with eol set, leaves it alone.
void readSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol != 0 || info == nullptr || info->name == nullptr) return;
    *static_cast<SinkLookup*>(userdata) = {true, info->index, info->name, info->sample_spec, info->channel_map};
}

std::string deviceText(const std::string& uid) { return "the output device \"" + uid + "\""; }

}  // namespace

class OutputEngine::Impl {
public:
    Impl(std::uint32_t objectID, const std::string& uid, Options options)
        : loop_("Quenly", options.server), uid_(uid), timeout_(options.timeout), probe_(std::move(options.writeProbe)) {
        // The loop lock is held for the whole setup of connection, sink lookup and subscription. A
        // status is a negated PulseAudio error code, so a timeout becomes OutputEngineTimeout and
        // any other failure OutputEngineError with the server's text.
        PulseLoop::Lock lock(loop_);
        int status = loop_.beginConnect([this](pa_context_state_t state) { contextChanged(state); });
        if (status == 0) status = loop_.awaitReady(timeout_);
        if (status == -PA_ERR_TIMEOUT) throw OutputEngineTimeout("The sound server did not answer for " + deviceText(uid_) + ".");
        if (status != 0) throw OutputEngineError("Cannot reach the sound server for " + deviceText(uid_) + ": " +
                                                 pa_strerror(-status));
        bind(objectID);
    }

    ~Impl() { stop(); }

    // 0 when the spec read at bind time is not valid; the rate is the one read then and is not
    // refreshed later.
    double outputSampleRate() const { return pa_sample_spec_valid(&sink_.spec) != 0 ? sink_.spec.rate : 0.0; }

    void setSource(double sampleRate, RenderCallback render) {
        // Source mode always plays float32 stereo, at the given rate truncated to a whole number.
        spec_ = {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(sampleRate), 2};
        writer_.setSource(std::move(render));
    }

    void setFilePlayer(const AudioFormat& format) {
        fileFormat_ = format;
        spec_ = {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.sampleRate),
                 static_cast<std::uint8_t>(std::min<std::uint32_t>(format.channelCount, PA_CHANNELS_MAX))};
        // About a second ahead of the output.
        fileRing_ = std::make_unique<SampleRing>(std::size_t{spec_.rate} * spec_.channels + decodeFrames * spec_.channels);
    }

    void scheduleFile(std::unique_ptr<AudioFile> file, std::function<void()> dataConsumed) {
        {
            std::lock_guard guard(jobsMutex_);
            // A file and its completion are queued together under the lock, so the worker pops
            // completions in the order the decoder finishes files.
            jobs_.push_back(std::move(file));
            completions_.push_back(std::move(dataConsumed));
        }
        jobsChanged_.notify_all();
    }

    void installTap(std::uint32_t bufferSize, TapCallback tap) {
        // A size of 0 becomes 1, and the ring holds eight tap buffers.
        tapFrames_ = std::max<std::uint32_t>(bufferSize, 1);
        tap_ = std::move(tap);
        tapRing_ = std::make_unique<SampleRing>(std::size_t{tapFrames_} * 8);
        tapBuffer_.assign(tapFrames_, 0.0f);
        writer_.setTap(tapRing_.get());
    }

    void onConfigurationChange(std::function<void()> handler) { configurationHandler_ = std::move(handler); }

    void setGain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
    float gain() const { return gain_.load(std::memory_order_relaxed); }

    void start() {
        // Needs a valid spec from setSource or setFilePlayer, plus either a render source or a
        // file ring.
        if (pa_sample_spec_valid(&spec_) == 0 || (!writer_.hasSource() && !fileRing_)) {
            throw OutputEngineError("No valid sound to play on " + deviceText(uid_) + ".");
        }
        {
            PulseLoop::Lock lock(loop_);
            connectStream();
        }
        // The threads start only after the stream is ready; the decoder exists only in file mode.
        worker_ = std::thread([this] { runWorker(); });
        if (fileRing_) decoder_ = std::thread([this] { runDecoder(); });
    }

    void stop() {
        // The destructor calls stop too, so an explicit stop followed by destruction does the work
        // once.
        if (stopped_) return;
        stopped_ = true;
        {
            PulseLoop::Lock lock(loop_);
            // The stream is disconnected first, under the loop lock, so no write callback runs
            // afterwards. Setting stopping_ then wakes the decoder's waits and ends the worker's
            // polling.
            disconnectStream();
            if (loop_.context() != nullptr) pa_context_set_subscribe_callback(loop_.context(), nullptr, nullptr);
        }
        {
            std::lock_guard guard(jobsMutex_);
            stopping_ = true;
        }
        jobsChanged_.notify_all();
        if (decoder_.joinable()) decoder_.join();
        if (worker_.joinable()) worker_.join();
        // The loop stops last, after both threads have joined.
        loop_.stop();
    }

private:
    void bind(std::uint32_t objectID) {
        SinkLookup sink;
        // objectID is the sink index plus one, so 0 means no device and skips the lookup; for
        // example, objectID 3 queries sink index 2.
        if (objectID != 0) {
            query(pa_context_get_sink_info_by_index(loop_.context(), objectID - 1, readSink, &sink));
        }
        // The sink must also carry the expected name, so an index now held by another sink is
        // refused.
        if (!sink.found || sink.name != uid_) throw OutputEngineError("Cannot find " + deviceText(uid_) + ".");
        sink_ = sink;
        // The subscription sends this sink's change events to sinkEvent, which compares its format
        // with the one stored here.
        pa_context_set_subscribe_callback(loop_.context(), sinkEvent, this);
        query(pa_context_subscribe(loop_.context(), PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr));
    }

    void query(pa_operation* operation) {
        // An operation that could not be sent and one that did not finish in time are both treated
        // as the server not answering.
        if (operation == nullptr || !loop_.await(operation, timeout_)) {
            throw OutputEngineTimeout("The sound server did not answer for " + deviceText(uid_) + ".");
        }
    }

    void connectStream() {
        pa_channel_map map;
        if (spec_.channels == 1) {
            pa_channel_map_init_mono(&map);
        } else if (pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr) {
            throw OutputEngineError("Cannot play " + std::to_string(spec_.channels) + " channels on " + deviceText(uid_) + ".");
        }
        stream_ = pa_stream_new(loop_.context(), "Background sound", &spec_, &map);
        if (stream_ == nullptr) throw failure(loop_.lastError());
        pa_stream_set_state_callback(stream_, streamChanged, this);
        pa_stream_set_write_callback(stream_, writable, this);
        pa_buffer_attr attributes{};
        // -1 leaves those values to the server and only tlength is set. ADJUST_LATENCY asks the
        // server to size its buffers for that latency, and DONT_MOVE keeps the stream on this
        // sink.
        attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatency, &spec_));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, sink_.name.c_str(), &attributes, flags, nullptr, nullptr) < 0) {
            throw failure(loop_.lastError());
        }
        // Waits for the stream to leave CREATING. If it never does, the stream is torn down before
        // the timeout is thrown.
        const bool settled =
            loop_.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, timeout_);
        if (!settled) {
            disconnectStream();
            throw OutputEngineTimeout("The sound server did not answer for " + deviceText(uid_) + ".");
        }
        // Any settled state other than READY, such as failed or terminated, is an error carrying
        // the context's last error.
        if (pa_stream_get_state(stream_) != PA_STREAM_READY) throw failure(loop_.lastError());
        // Set only now, so state changes during setup are not reported as losses.
        streaming_ = true;
    }

    OutputEngineError failure(int status) {
        // Disconnects before the error is built, so a throw leaves no stream behind.
        disconnectStream();
        return OutputEngineError("Cannot start " + deviceText(uid_) + ": " + pa_strerror(-status));
    }

    void disconnectStream() {
        streaming_ = false;
        if (stream_ == nullptr) return;
        // Callbacks are cleared before disconnecting, so none reaches this object during or after
        // teardown.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Loop thread from here to runWorker.

    void contextChanged(pa_context_state_t state) {
        // Signals first, so waits in the constructor and in connectStream see every state change.
        // A failed or ended context counts as a change only while streaming.
        loop_.signal();
        if (streaming_ && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)) reportChange();
    }

    // A one-way flag: the worker calls the handler only the first time it sees it set.
    void reportChange() { configurationChanged_.store(true, std::memory_order_release); }

    static void streamChanged(pa_stream* stream, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->loop_.signal();
        const auto state = pa_stream_get_state(stream);
        if (!self->streaming_ || (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)) return;
        // A lost stream counts only while its sink is still there.
        pa_operation* lookup = self->loop_.isReady()
                                   ? pa_context_get_sink_info_by_name(self->loop_.context(), self->sink_.name.c_str(),
                                                                      sinkStillThere, self)
                                   : nullptr;
        // When no lookup could be sent, the loss is reported at once. Otherwise sinkStillThere
        // reports it only if the sink answers.
        if (lookup == nullptr) {
            self->reportChange();
        } else {
            // Only this reference is dropped; the request still runs and calls back.
            pa_operation_unref(lookup);
        }
    }

    static void sinkStillThere(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        if (eol == 0 && info != nullptr) static_cast<Impl*>(userdata)->reportChange();
    }

    static void sinkEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // Only change events of the sink facility for the bound index go on; other sinks and other
        // event types are ignored.
        const bool sinkChange = (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK &&
                                (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE;
        if (!sinkChange || index != self->sink_.index) return;
        if (pa_operation* lookup = pa_context_get_sink_info_by_index(context, index, compareSink, self)) {
            pa_operation_unref(lookup);
        }
    }

    static void compareSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (eol != 0 || info == nullptr) return;
        // Compared with the spec and map from bind time, which are never updated, so any sink
        // whose format differs from that state raises the flag.
        if (pa_sample_spec_equal(&info->sample_spec, &self->sink_.spec) == 0 ||
            pa_channel_map_equal(&info->channel_map, &self->sink_.map) == 0) {
            self->reportChange();
        }
    }

    static void writable(pa_stream* stream, std::size_t bytes, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        // The probe sees true before each write and false after it.
        if (self->probe_) self->probe_(true);
        self->write(stream, bytes);
        if (self->probe_) self->probe_(false);
    }

    // Real-time: no allocation, no lock but the loop's own, no logging.
    void write(pa_stream* stream, std::size_t requested) {
        // Each round asks the stream for a buffer of up to the remaining bytes, renders at most
        // OutputWriter::maximumFrames frames into it and writes them. For example, 8192 bytes of
        // float stereo (8-byte frames) are 1024 frames.
        const std::size_t frameBytes = pa_frame_size(&spec_);
        while (requested >= frameBytes) {
            void* data = nullptr;
            std::size_t bytes = requested;
            // If no buffer is available the callback just returns; nothing may throw or log here.
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
            const auto frames =
                static_cast<std::uint32_t>(std::min<std::size_t>(bytes / frameBytes, OutputWriter::maximumFrames));
            // With room for less than one frame, the buffer goes back unwritten.
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            auto* out = static_cast<float*>(data);
            const float gain = gain_.load(std::memory_order_relaxed);
            if (writer_.hasSource()) {
                writer_.writeSource(out, frames, gain);
            } else {
                playFilesInto(out, frames);
                // File audio is placed first, then OutputWriter handles the gain and the tap over
                // those same frames.
                writer_.writeFrames(out, frames, spec_.channels, gain);
            }
            const std::size_t samples = std::size_t{frames} * spec_.channels;
            pa_stream_write(stream, out, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            // Only what was actually written is subtracted, which may be less than the request if
            // the server gave a smaller buffer.
            requested -= samples * sizeof(float);
        }
    }

    void playFilesInto(float* out, std::uint32_t frames) {
        const std::size_t channels = spec_.channels;
        const std::size_t wanted = std::size_t{frames} * channels;
        const std::size_t got = fileRing_->read(out, wanted);
        // Any shortfall from the ring plays as silence, and only samples actually read count
        // toward framesTaken_.
        std::fill(out + got, out + wanted, 0.0f);
        framesTaken_ += got / channels;
        // Advances past every published file end that framesTaken_ has reached: with ends at 1000
        // and 5000 and 6000 frames taken, both files count as consumed. The acquire on
        // boundariesPublished_ makes the decoder's slot writes visible.
        std::uint64_t consumed = filesConsumed_.load(std::memory_order_relaxed);
        while (consumed < boundariesPublished_.load(std::memory_order_acquire) &&
               framesTaken_ >= boundaries_[consumed % boundarySlots]) {
            ++consumed;
        }
        filesConsumed_.store(consumed, std::memory_order_release);
    }

    // Worker thread: taps, completions and configuration changes, polled.
    void runWorker() {
        // Number of completions run so far, compared with filesConsumed_.
        std::uint64_t completed = 0;
        bool reported = false;
        while (!workerShouldStop()) {
            // Hands over only whole tap buffers; a partial one waits for the next poll.
            while (tapRing_ && tapRing_->readable() >= tapFrames_) {
                tapRing_->read(tapBuffer_.data(), tapFrames_);
                tap_(tapBuffer_.data(), tapFrames_);
            }
            // Runs one completion per newly consumed file. Each is popped under the lock but
            // called outside it, so a completion may schedule another file.
            for (const auto consumed = filesConsumed_.load(std::memory_order_acquire); completed < consumed; ++completed) {
                std::function<void()> completion;
                {
                    std::lock_guard guard(jobsMutex_);
                    completion = std::move(completions_.front());
                    completions_.pop_front();
                }
                if (completion) completion();
            }
            if (!reported && configurationChanged_.load(std::memory_order_acquire)) {
                reported = true;
                if (configurationHandler_) configurationHandler_();
            }
            std::this_thread::sleep_for(pollInterval);
        }
    }

    bool workerShouldStop() {
        std::lock_guard guard(jobsMutex_);
        return stopping_;
    }

    // Decoder thread: queued files, in order, into the file ring.
    void runDecoder() {
        // Scratch space for one decode block of interleaved samples.
        std::vector<float> interleaved(std::size_t{decodeFrames} * fileFormat_.channelCount);
        std::uint64_t published = 0;
        while (true) {
            std::unique_ptr<AudioFile> file;
            {
                std::unique_lock guard(jobsMutex_);
                // Wakes on a new job or on stop. Stop wins even when jobs remain, so those files
                // are never decoded.
                jobsChanged_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                file = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!decode(*file, interleaved)) return;
            // Waits while boundarySlots ends are unconsumed, so the slot about to be written is
            // not one the loop thread may still read.
            while (published - filesConsumed_.load(std::memory_order_acquire) >= boundarySlots) {
                if (!pause()) return;
            }
            // The boundary is the total frame count at this file's end, written before the release
            // store that publishes it.
            boundaries_[published % boundarySlots] = framesPushed_;
            boundariesPublished_.store(++published, std::memory_order_release);
        }
    }

    // False once the engine stops.
    bool decode(AudioFile& file, std::vector<float>& interleaved) {
        const AudioFormat format = file.processingFormat();
        // A file whose rate or channel count differs from the player's adds no frames, yet still
        // gets a boundary, so its completion still runs.
        if (format.sampleRate != fileFormat_.sampleRate || format.channelCount != fileFormat_.channelCount) return true;
        const std::uint32_t channels = fileFormat_.channelCount;
        while (true) {
            std::uint32_t frames = 0;
            try {
                frames = file.readInterleaved(interleaved.data(), decodeFrames);
            } catch (const AudioFileError&) {
                // A read error ends the file early; what was already queued still plays.
                return true;
            }
            if (frames == 0) return true;
            std::size_t written = 0;
            const std::size_t total = std::size_t{frames} * channels;
            // Writes as much as the ring accepts and pauses while the loop thread drains it;
            // written accumulates until all frames × channels samples are in.
            while ((written += fileRing_->write(interleaved.data() + written, total - written)) < total) {
                if (!pause()) return false;
            }
            framesPushed_ += frames;
        }
    }

    bool pause() {
        std::unique_lock guard(jobsMutex_);
        // Sleeps up to one poll interval, or until stop; returns true while the engine still runs.
        return !jobsChanged_.wait_for(guard, pollInterval, [this] { return stopping_; });
    }

    PulseLoop loop_;
    std::string uid_;
    double timeout_;
    std::function<void(bool)> probe_;
    SinkLookup sink_;
    pa_sample_spec spec_{};
    pa_stream* stream_ = nullptr;
    // True only from a ready stream until its disconnect; loss reports depend on it.
    bool streaming_ = false;
    bool stopped_ = false;
    // 0 until setGain, so playback starts silent.
    std::atomic<float> gain_{0.0f};
    std::atomic<bool> configurationChanged_{false};
    std::function<void()> configurationHandler_;

    OutputWriter writer_;

    AudioFormat fileFormat_;
    std::unique_ptr<SampleRing> fileRing_;
    std::uint64_t framesTaken_ = 0;   // loop thread
    std::uint64_t framesPushed_ = 0;  // decoder thread
    // The frame counts at file ends, indexed by file number modulo boundarySlots.
    std::array<std::uint64_t, boundarySlots> boundaries_{};
    std::atomic<std::uint64_t> boundariesPublished_{0};
    std::atomic<std::uint64_t> filesConsumed_{0};

    std::uint32_t tapFrames_ = 0;
    TapCallback tap_;
    std::unique_ptr<SampleRing> tapRing_;
    std::vector<float> tapBuffer_;

    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    bool stopping_ = false;
    std::deque<std::unique_ptr<AudioFile>> jobs_;
    std::deque<std::function<void()>> completions_;
    std::thread worker_;
    std::thread decoder_;
};

OutputEngine::OutputEngine(std::uint32_t objectID, const std::string& uid, Options options)
    : impl_(std::make_unique<Impl>(objectID, uid, std::move(options))) {}

// Runs with default Options.
OutputEngine::OutputEngine(std::uint32_t objectID, const std::string& uid) : OutputEngine(objectID, uid, Options{}) {}

OutputEngine::~OutputEngine() = default;

double OutputEngine::outputSampleRate() const { return impl_->outputSampleRate(); }
void OutputEngine::setSource(double sampleRate, RenderCallback render) { impl_->setSource(sampleRate, std::move(render)); }
void OutputEngine::setFilePlayer(const AudioFormat& format) { impl_->setFilePlayer(format); }
void OutputEngine::scheduleFile(std::unique_ptr<AudioFile> file, std::function<void()> dataConsumed) {
    impl_->scheduleFile(std::move(file), std::move(dataConsumed));
}
void OutputEngine::installTap(std::uint32_t bufferSize, TapCallback tap) { impl_->installTap(bufferSize, std::move(tap)); }
void OutputEngine::onConfigurationChange(std::function<void()> handler) {
    impl_->onConfigurationChange(std::move(handler));
}
void OutputEngine::setGain(float gain) { impl_->setGain(gain); }
float OutputEngine::gain() const { return impl_->gain(); }
void OutputEngine::start() { impl_->start(); }
void OutputEngine::stop() { impl_->stop(); }

}  // namespace platform::audio
