/*
 * Implements cancel handlers kept in an id-ordered map, and the claim-once Resumption that posts a
 * coroutine's continuation. The sleep awaiter races a timer against cancellation for one
 * Resumption.
 */
#include "platform/runtime/Task.hpp"

namespace platform::runtime::detail {

void Flow::cancel() {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    // Handlers are moved out first, so a handler that adds or removes handlers touches a fresh
    // map, and each handler runs once.
    for (auto& [id, handler] : std::exchange(cancelHandlers_, {})) {
        handler();
    }
}

std::uint64_t Flow::onCancel(std::function<void()> handler) {
    const auto id = nextHandlerId_++;
    cancelHandlers_.emplace(id, std::move(handler));
    return id;
}

void Flow::removeCancelHandler(std::uint64_t id) { cancelHandlers_.erase(id); }

Resumption::Resumption(std::shared_ptr<Flow> flow, std::coroutine_handle<> coroutine)
    : flow_(std::move(flow)), coroutine_(coroutine) {}

Resumption::~Resumption() {
    if (flow_) {
        flow_->abandon();
    }
}

bool Resumption::claim() { return !std::exchange(claimed_, true); }

void Resumption::post() {
    flow_->executor().post([self = shared_from_this()] { self->resume(); });
}

void Resumption::resume() {
    // Moving flow_ out keeps the flow alive through the resume and empties the member, so the
    // destructor reports no abandonment.
    const auto flow = std::move(flow_);
    coroutine_.resume();
}

bool SleepAwaiter::suspend(Flow& flow, std::coroutine_handle<> coroutine) {
    if (flow.isCancelled()) {
        // Returning false resumes at once with completed_ still false, so the sleep reports
        // cancellation.
        return false;
    }
    auto resumption = std::make_shared<Resumption>(flow.shared_from_this(), coroutine);
    // The cancel handler must not own the resumption: the flow owns the
    // handler, and that cycle would keep a dropped sleep alive forever.
    const auto handlerId = flow.onCancel([weak = std::weak_ptr(resumption)] {
        if (const auto resumption = weak.lock(); resumption && resumption->claim()) {
            resumption->post();
        }
    });
    // If the timer claims first, it unregisters the cancel handler and sets completed_. If
    // cancellation claimed first, it does nothing.
    auto wake = [resumption, handlerId, this] {
        if (resumption->claim()) {
            resumption->flow().removeCancelHandler(handlerId);
            completed_ = true;
            resumption->post();
        }
    };
    if (countsThroughSuspend_) {
        flow.executor().postAfterContinuous(seconds_, std::move(wake));
    } else {
        flow.executor().postAfter(seconds_, std::move(wake));
    }
    return true;
}

}  // namespace platform::runtime::detail
