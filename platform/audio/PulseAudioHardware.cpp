/*
 * Answers device queries against a PulseAudio server through one Connection, which owns the loop
 * thread. Each public method takes the loop's lock and runs one introspection request through
 * query(), while loop callbacks fill a Listing or Defaults that lives on the caller's stack; an
 * unanswered query yields an empty list or nullopt. Once ready, the Connection subscribes to
 * source, sink and server events and passes them, readiness and probe answers to the change
 * handler. Failed connections are retried on a doubling delay, and a query that times out makes
 * later ones fail at once until a probe is answered.
 */
#include "platform/audio/PulseAudioHardware.hpp"

#include "platform/audio/PulseLoop.hpp"

#include <algorithm>
#include <cstring>

namespace platform::audio {
namespace {

// Retry delays in seconds run 1, 2, 4, 8, 16, then 30 from then on.
constexpr double firstRetryDelay = 1;
constexpr double longestRetryDelay = 30;

std::optional<std::string> property(const pa_proplist* properties, const char* key) {
    const char* value = properties != nullptr ? pa_proplist_gets(properties, key) : nullptr;
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

DeviceTransport transportOf(const pa_proplist* properties) {
    const auto bus = property(properties, PA_PROP_DEVICE_BUS);
    const auto formFactor = property(properties, PA_PROP_DEVICE_FORM_FACTOR);
    // The bus is checked first, so a USB device whose form factor says internal is still reported
    // as usb.
    if (bus == "bluetooth") return DeviceTransport::bluetooth;
    if (bus == "usb") return DeviceTransport::usb;
    if (formFactor == "internal") return DeviceTransport::builtIn;
    // The server's own null, sine and pipe devices carry neither property.
    if (!bus && !formFactor) return DeviceTransport::virtualDevice;
    return DeviceTransport::other;
}

template <class Info>
DeviceInfo deviceOf(const Info& info) {
    // objectID is the server index plus one, so index 0 becomes 1.
    return {info.name != nullptr ? info.name : "", info.description != nullptr ? info.description : "",
            transportOf(info.proplist), info.index + 1};
}

struct Listing {
    std::vector<DeviceInfo> devices;
};

void addSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // Monitor sources are skipped; only a source that monitors no sink counts as an input. The
    // call with a nonzero eol marks the end of the list and carries no device.
    if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX && info->name != nullptr) {
        static_cast<Listing*>(userdata)->devices.push_back(deviceOf(*info));
    }
}

void addSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol == 0 && info != nullptr && info->name != nullptr) {
        static_cast<Listing*>(userdata)->devices.push_back(deviceOf(*info));
    }
}

struct Defaults {
    std::optional<std::string> input;
    std::optional<std::string> output;
};

// A default name the server does not give leaves its optional empty, and defaultDeviceUID returns
// it as is.
void readDefaults(pa_context*, const pa_server_info* info, void* userdata) {
    auto* defaults = static_cast<Defaults*>(userdata);
    if (info == nullptr) return;
    if (info->default_source_name != nullptr) defaults->input = info->default_source_name;
    if (info->default_sink_name != nullptr) defaults->output = info->default_sink_name;
}

}  // namespace

// The connection and its recovery. Every member is used with the loop's lock held.
class PulseAudioHardware::Connection {
public:
    explicit Connection(const Options& options) : loop_("Quenly", options.server), timeout_(options.timeout) {
        PulseLoop::Lock lock(loop_);
        // Connecting needs the loop's lock, like every other use of this class's members.
        connect();
    }
    // Stopping drops the context and ends the loop thread, so no callback reaches this object
    // after it is destroyed.
    ~Connection() { loop_.stop(); }

    PulseLoop& loop() { return loop_; }

    // Runs one query; false when the server is absent or does not answer in time.
    template <class Start>
    bool query(Start start) {
        if (!usable()) return false;
        if (loop_.await(start(loop_.context()), timeout_)) return true;
        // Only a timeout on a ready connection marks the server unresponsive. A failure while not
        // ready is left to the reconnect path.
        if (loop_.isReady()) markUnresponsive();
        return false;
    }

    void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

private:
    void connect() {
        // An immediate failure, such as a context that cannot be created, is retried the same way
        // as a later loss.
        if (loop_.beginConnect([this](pa_context_state_t state) { stateChanged(state); }) < 0) scheduleRetry();
    }

    void stateChanged(pa_context_state_t state) {
        // Wakes any awaitReady that is waiting on the state.
        loop_.signal();
        if (state == PA_CONTEXT_READY) {
            unresponsive_ = false;
            probing_ = false;
            retryDelay_ = firstRetryDelay;
            pa_context_set_subscribe_callback(loop_.context(), eventArrived, this);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                  PA_SUBSCRIPTION_MASK_SINK |
                                                                  PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* operation = pa_context_subscribe(loop_.context(), mask, nullptr, nullptr)) {
                pa_operation_unref(operation);
            }
            // A new or remade connection counts as a change.
            notifyChange();
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // Failed or terminated states lead to a scheduled reconnect.
            scheduleRetry();
        }
    }

    static void eventArrived(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* userdata) {
        static_cast<Connection*>(userdata)->notifyChange();
    }

    void notifyChange() {
        if (changeHandler_) changeHandler_();
    }

    void scheduleRetry() {
        // At most one retry is pending at a time; another failure before it fires adds none.
        if (retry_ != nullptr) return;
        retry_ = loop_.schedule(retryDelay_, [this] {
            retry_ = nullptr;
            connect();
        });
        // The delay doubles after each scheduled retry, up to 30 s. A ready state resets it to 1
        // s.
        retryDelay_ = std::min(retryDelay_ * 2, longestRetryDelay);
    }

    // Ready and answering. A connection still being made is waited for,
    // unless an earlier wait already found the server silent.
    bool usable() {
        if (loop_.isReady()) return !unresponsive_;
        if (!loop_.isConnecting() || unresponsive_) return false;
        // With the default timeout of 1.0, a connection still in progress gets up to 1 s to become
        // ready.
        if (loop_.awaitReady(timeout_) == 0) return true;
        // Only a wait that ran out of time marks the server unresponsive; a connection that failed
        // is left to the retry.
        if (loop_.isConnecting()) unresponsive_ = true;  // cleared once it becomes ready
        return false;
    }

    // Further queries fail at once until the server answers a probe.
    void markUnresponsive() {
        unresponsive_ = true;
        if (probing_) return;
        // When the probe's server info arrives, queries are allowed again and the change handler
        // is told. probing_ keeps a second probe from being sent meanwhile.
        if (pa_operation* probe = pa_context_get_server_info(loop_.context(), probeAnswered, this)) {
            probing_ = true;
            pa_operation_unref(probe);
        }
    }

    static void probeAnswered(pa_context*, const pa_server_info*, void* userdata) {
        auto* self = static_cast<Connection*>(userdata);
        self->probing_ = false;
        self->unresponsive_ = false;
        self->notifyChange();
    }

    PulseLoop loop_;
    double timeout_;
    bool unresponsive_ = false;
    bool probing_ = false;
    pa_time_event* retry_ = nullptr;
    double retryDelay_ = firstRetryDelay;
    std::function<void()> changeHandler_;
};

PulseAudioHardware::PulseAudioHardware(Options options) : connection_(std::make_unique<Connection>(options)) {}

PulseAudioHardware::~PulseAudioHardware() = default;

std::vector<DeviceInfo> PulseAudioHardware::devices(DeviceDirection direction) {
    PulseLoop::Lock lock(connection_->loop());
    Listing listing;
    const bool answered = connection_->query([&](pa_context* context) {
        return direction == DeviceDirection::input ? pa_context_get_source_info_list(context, addSource, &listing)
                                                   : pa_context_get_sink_info_list(context, addSink, &listing);
    });
    // A partial list from a query that did not complete is discarded.
    return answered ? std::move(listing.devices) : std::vector<DeviceInfo>{};
}

std::optional<std::string> PulseAudioHardware::defaultDeviceUID(DeviceDirection direction) {
    PulseLoop::Lock lock(connection_->loop());
    Defaults defaults;
    const bool answered = connection_->query(
        [&](pa_context* context) { return pa_context_get_server_info(context, readDefaults, &defaults); });
    if (!answered) return std::nullopt;
    return direction == DeviceDirection::input ? defaults.input : defaults.output;
}

std::optional<std::uint32_t> PulseAudioHardware::deviceID(DeviceDirection direction, std::string_view uid) {
    PulseLoop::Lock lock(connection_->loop());
    // The name is copied so the C call gets a null-terminated string.
    const std::string name(uid);
    Listing listing;
    const bool answered = connection_->query([&](pa_context* context) {
        return direction == DeviceDirection::input
                   ? pa_context_get_source_info_by_name(context, name.c_str(), addSource, &listing)
                   : pa_context_get_sink_info_by_name(context, name.c_str(), addSink, &listing);
    });
    // When no device matches, the listing stays empty and the result is nullopt.
    if (!answered || listing.devices.empty()) return std::nullopt;
    // addSource adds nothing for a monitor, so a monitor's name finds no ID.
    return listing.devices.front().objectID;
}

void PulseAudioHardware::setChangeHandler(std::function<void()> handler) {
    PulseLoop::Lock lock(connection_->loop());
    connection_->setChangeHandler(std::move(handler));
}

}  // namespace platform::audio
