#pragma once

#include "platform/runtime/MainExecutor.hpp"
#include "platform/runtime/ThreadChecker.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <concepts>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Asynchronous flows on the main thread; see README.md beside this file.
namespace platform::runtime {

template <class T = void>
class Task;
template <class T = void>
class TaskHandle;

namespace detail {

// What all coroutines of one spawned task share: the executor they resume
// on and whether the task was cancelled. Lives on the main thread.
class Flow : public std::enable_shared_from_this<Flow> {
public:
    explicit Flow(MainExecutor& executor) : executor_(executor) {}
    virtual ~Flow() = default;
    Flow(const Flow&) = delete;
    Flow& operator=(const Flow&) = delete;

    MainExecutor& executor() const { return executor_; }
    void checkThread() const { thread_.check(); }

    bool isCancelled() const { return cancelled_; }
    void cancel();
    std::uint64_t onCancel(std::function<void()> handler);
    void removeCancelHandler(std::uint64_t id);

    // While a worker runs a call for this flow, the flow owns itself instead
    // of the worker owning it, so that it is never destroyed off the main
    // thread. If the executor drops the way back, the flow is leaked.
    void holdWhileAway() { selfWhileAway_ = shared_from_this(); }
    std::shared_ptr<Flow> endAway() { return std::move(selfWhileAway_); }

    // The outermost coroutine returned or threw.
    virtual void rootFinished() = 0;
    // The flow can never continue, because the executor dropped the work
    // that would have resumed it.
    virtual void abandon() {}

private:
    MainExecutor& executor_;
    ThreadChecker thread_;
    bool cancelled_ = false;
    std::uint64_t nextHandlerId_ = 0;
    std::map<std::uint64_t, std::function<void()>> cancelHandlers_;
    std::shared_ptr<Flow> selfWhileAway_;
};

// The one permission to resume a suspended coroutine. Several events may
// race for it; the first to claim() it wins and post()s the resumption to
// the executor's next turn, the others do nothing. It keeps its flow alive
// until then, and reports the flow abandoned if it dies without resuming.
class Resumption : public std::enable_shared_from_this<Resumption> {
public:
    Resumption(std::shared_ptr<Flow> flow, std::coroutine_handle<> coroutine);
    ~Resumption();
    Resumption(const Resumption&) = delete;
    Resumption& operator=(const Resumption&) = delete;

    bool claim();
    // Only after a successful claim().
    void post();
    // Valid until the coroutine resumes.
    Flow& flow() const { return *flow_; }

private:
    void resume();

    std::shared_ptr<Flow> flow_;
    std::coroutine_handle<> coroutine_;
    bool claimed_ = false;
};

// The value or the exception a coroutine ended with.
template <class T>
class Outcome {
public:
    bool isReady() const { return state_.index() != pending; }

    template <class... Args>
    void setValue(Args&&... args) {
        state_.template emplace<value>(std::forward<Args>(args)...);
    }
    void setError(std::exception_ptr error) { state_.template emplace<failure>(std::move(error)); }

    T take() {
        throwIfNoValue();
        if constexpr (!std::is_void_v<T>) {
            return std::move(std::get<value>(state_));
        }
    }
    T get() const {
        throwIfNoValue();
        if constexpr (!std::is_void_v<T>) {
            return std::get<value>(state_);
        }
    }

private:
    static constexpr std::size_t pending = 0;
    static constexpr std::size_t value = 1;
    static constexpr std::size_t failure = 2;
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    void throwIfNoValue() const {
        if (state_.index() == failure) {
            std::rethrow_exception(std::get<failure>(state_));
        }
        if (state_.index() == pending) {
            throw std::logic_error("the task has not finished");
        }
    }

    std::variant<std::monostate, Stored, std::exception_ptr> state_;
};

struct PromiseBase {
    Flow* flow = nullptr;
    // The awaiting coroutine of the same flow; none for the outermost one.
    std::coroutine_handle<> continuation;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> finished) noexcept {
            PromiseBase& promise = finished.promise();
            if (promise.continuation) {
                return promise.continuation;
            }
            promise.flow->rootFinished();
            return std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

template <class T>
struct PromiseReturn {
    Outcome<T> outcome;
    void return_value(T result) { outcome.setValue(std::move(result)); }
};

template <>
struct PromiseReturn<void> {
    Outcome<void> outcome;
    void return_void() { outcome.setValue(); }
};

template <class T>
struct Promise : PromiseBase, PromiseReturn<T> {
    Task<T> get_return_object() noexcept;
    void unhandled_exception() noexcept { this->outcome.setError(std::current_exception()); }
};

template <class T>
class SpawnState;
template <class T, class Start>
class CompletionAwaiter;

}  // namespace detail

// A coroutine that runs as part of whichever task awaits it: it shares that
// task's executor and cancellation. It starts only when awaited (or spawned)
// and can be awaited once.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;

    Task(Task&& other) noexcept : coroutine_(std::exchange(other.coroutine_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            destroy();
            coroutine_ = std::exchange(other.coroutine_, {});
        }
        return *this;
    }
    ~Task() { destroy(); }

    auto operator co_await() && noexcept { return Awaiter{coroutine_}; }

private:
    friend promise_type;
    friend class detail::SpawnState<T>;

    struct Awaiter {
        std::coroutine_handle<promise_type> child;

        bool await_ready() const noexcept { return false; }
        template <detail::TaskPromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            child.promise().flow = parent.promise().flow;
            child.promise().continuation = parent;
            return child;
        }
        T await_resume() { return child.promise().outcome.take(); }
    };

    explicit Task(std::coroutine_handle<promise_type> coroutine) : coroutine_(coroutine) {}
    void destroy() {
        if (coroutine_) {
            std::exchange(coroutine_, {}).destroy();
        }
    }

    std::coroutine_handle<promise_type> coroutine_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

template <class T>
class SpawnState final : public Flow {
public:
    SpawnState(MainExecutor& executor, Task<T> root) : Flow(executor), root_(std::move(root)) {
        root_.coroutine_.promise().flow = this;
    }

    std::coroutine_handle<> rootCoroutine() const { return root_.coroutine_; }
    bool isFinished() const { return outcome_.isReady(); }
    const Outcome<T>& outcome() const { return outcome_; }
    void whenFinished(std::function<void()> waiter) { waiters_.push_back(std::move(waiter)); }

    void rootFinished() override {
        outcome_ = std::move(root_.coroutine_.promise().outcome);
        for (auto& waiter : std::exchange(waiters_, {})) {
            waiter();
        }
    }

    // Whoever waits for this task can never be resumed either.
    void abandon() override { std::exchange(waiters_, {}); }

private:
    Task<T> root_;
    Outcome<T> outcome_;
    std::vector<std::function<void()>> waiters_;
};

class SleepAwaiter {
public:
    SleepAwaiter(double seconds, bool countsThroughSuspend)
        : seconds_(seconds), countsThroughSuspend_(countsThroughSuspend) {}
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> coroutine) {
        return suspend(*coroutine.promise().flow, coroutine);
    }
    bool await_resume() const noexcept { return completed_; }

private:
    bool suspend(Flow& flow, std::coroutine_handle<> coroutine);

    double seconds_;
    bool countsThroughSuspend_;
    bool completed_ = false;
};

class CancellationCheck {
public:
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> coroutine) noexcept {
        cancelled_ = coroutine.promise().flow->isCancelled();
        return false;  // never suspends
    }
    bool await_resume() const noexcept { return cancelled_; }

private:
    bool cancelled_ = false;
};

template <class F>
class WorkerAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    WorkerAwaiter(ThreadPool& pool, F call) : pool_(pool), call_(std::move(call)) {}
    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> coroutine) {
        Flow& flow = *coroutine.promise().flow;
        flow.holdWhileAway();
        // The worker touches only this awaiter and posts the way back; it
        // holds no reference that could end the flow on its thread.
        (void)pool_.submit([this, &flow, coroutine] {
            compute();
            flow.executor().post([&flow, coroutine] {
                const auto keepAlive = flow.endAway();
                coroutine.resume();
            });
        });
    }
    Result await_resume() { return outcome_.take(); }

private:
    void compute() {
        try {
            if constexpr (std::is_void_v<Result>) {
                call_();
                outcome_.setValue();
            } else {
                outcome_.setValue(call_());
            }
        } catch (...) {
            outcome_.setError(std::current_exception());
        }
    }

    ThreadPool& pool_;
    F call_;
    Outcome<Result> outcome_;
};

template <class T>
class DeadlineAwaiter {
public:
    // Empty (or false for a task without a value) when the deadline won.
    using Result = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

    DeadlineAwaiter(double seconds, std::shared_ptr<SpawnState<T>> operation, bool countsThroughSuspend)
        : seconds_(seconds), operation_(std::move(operation)), countsThroughSuspend_(countsThroughSuspend) {}

    bool await_ready() const { return operation_->isFinished(); }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> coroutine) {
        Flow& flow = *coroutine.promise().flow;
        auto resumption = std::make_shared<Resumption>(flow.shared_from_this(), coroutine);
        operation_->whenFinished([resumption] {
            if (resumption->claim()) {
                resumption->post();
            }
        });
        auto expire = [resumption, this] {
            if (resumption->claim()) {
                expired_ = true;
                resumption->post();
            }
        };
        if (countsThroughSuspend_) {
            flow.executor().postAfterContinuous(seconds_, std::move(expire));
        } else {
            flow.executor().postAfter(seconds_, std::move(expire));
        }
    }
    Result await_resume() const {
        if (expired_) {
            return Result{};
        }
        if constexpr (std::is_void_v<T>) {
            operation_->outcome().get();
            return true;
        } else {
            return Result(operation_->outcome().get());
        }
    }

private:
    double seconds_;
    std::shared_ptr<SpawnState<T>> operation_;
    bool countsThroughSuspend_;
    bool expired_ = false;
};

// What an awaiting coroutine and the completion handles of its operation
// share. The first completion wins; it posts the coroutine's resumption.
template <class T>
class CompletionState {
public:
    CompletionState(Flow& flow, std::coroutine_handle<> coroutine) : flow_(flow), coroutine_(coroutine) {}

    template <class Set>
    void finish(Set set) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            finished_ = true;
            set(outcome_);
        }
        Flow& flow = flow_;
        flow.executor().post([&flow, coroutine = coroutine_] {
            const auto keepAlive = flow.endAway();
            coroutine.resume();
        });
    }
    void fail(std::exception_ptr error) {
        finish([&](Outcome<T>& outcome) { outcome.setError(std::move(error)); });
    }
    // Read only after the resumption, when no completion can write.
    Outcome<T>& outcome() { return outcome_; }

private:
    std::mutex mutex_;
    bool finished_ = false;
    Outcome<T> outcome_;
    Flow& flow_;
    std::coroutine_handle<> coroutine_;
};

// Shared by the copies of one Completion; when the last copy goes without
// having been called, the awaiting coroutine fails instead of hanging.
template <class T>
class CompletionLink {
public:
    explicit CompletionLink(std::shared_ptr<CompletionState<T>> state) : state(std::move(state)) {}
    ~CompletionLink() {
        state->fail(std::make_exception_ptr(std::runtime_error("the operation ended without completing")));
    }
    CompletionLink(const CompletionLink&) = delete;
    CompletionLink& operator=(const CompletionLink&) = delete;

    std::shared_ptr<CompletionState<T>> state;
};

}  // namespace detail

// The way back from an operation that finishes on another thread: call it
// once with the result, or fail() it, from any thread. Later calls are
// ignored. Copies share one completion.
template <class T = void>
class Completion {
public:
    template <class... Value>
    void operator()(Value&&... value) const {
        link_->state->finish([&](detail::Outcome<T>& outcome) { outcome.setValue(std::forward<Value>(value)...); });
    }
    void fail(std::exception_ptr error) const { link_->state->fail(std::move(error)); }

private:
    template <class U, class Start>
    friend class detail::CompletionAwaiter;

    explicit Completion(std::shared_ptr<detail::CompletionLink<T>> link) : link_(std::move(link)) {}

    std::shared_ptr<detail::CompletionLink<T>> link_;
};

namespace detail {

template <class T, class Start>
class CompletionAwaiter {
public:
    explicit CompletionAwaiter(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }
    template <TaskPromise P>
    void await_suspend(std::coroutine_handle<P> coroutine) {
        Flow& flow = *coroutine.promise().flow;
        state_ = std::make_shared<CompletionState<T>>(flow, coroutine);
        // Whoever completes may be on another thread: the flow owns itself
        // meanwhile, as for a worker call.
        flow.holdWhileAway();
        try {
            start_(Completion<T>(std::make_shared<CompletionLink<T>>(state_)));
        } catch (...) {
            state_->fail(std::current_exception());
        }
    }
    T await_resume() { return state_->outcome().take(); }

private:
    Start start_;
    std::shared_ptr<CompletionState<T>> state_;
};

}  // namespace detail

// A spawned task: copies share it. Awaiting it from any number of places
// gives each the same value or rethrows the same exception.
template <class T>
class TaskHandle {
public:
    // Sleeps in the task end early and report it; later sleeps return at
    // once. Everything else runs on. Cancelling again does nothing.
    void cancel() const {
        state_->checkThread();
        state_->cancel();
    }
    bool isCancelled() const {
        state_->checkThread();
        return state_->isCancelled();
    }
    bool isFinished() const {
        state_->checkThread();
        return state_->isFinished();
    }
    // The value, or the task's exception; std::logic_error before it ended.
    T result() const {
        state_->checkThread();
        return state_->outcome().get();
    }

    auto operator co_await() const { return Awaiter{state_}; }

private:
    template <class U>
    friend TaskHandle<U> spawn(MainExecutor& executor, Task<U> task);
    template <class U>
    friend detail::DeadlineAwaiter<U> withDeadline(double seconds, const TaskHandle<U>& operation);
    template <class U>
    friend detail::DeadlineAwaiter<U> withContinuousDeadline(double seconds, const TaskHandle<U>& operation);

    struct Awaiter {
        std::shared_ptr<detail::SpawnState<T>> state;

        bool await_ready() const { return state->isFinished(); }
        template <detail::TaskPromise P>
        void await_suspend(std::coroutine_handle<P> coroutine) {
            auto resumption = std::make_shared<detail::Resumption>(
                coroutine.promise().flow->shared_from_this(), coroutine);
            state->whenFinished([resumption] {
                if (resumption->claim()) {
                    resumption->post();
                }
            });
        }
        T await_resume() const { return state->outcome().get(); }
    };

    explicit TaskHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts `task` on the executor's next turn as a task of its own. It runs to
// its end even if every handle is dropped.
template <class T>
TaskHandle<T> spawn(MainExecutor& executor, Task<T> task) {
    auto state = std::make_shared<detail::SpawnState<T>>(executor, std::move(task));
    auto start = std::make_shared<detail::Resumption>(state, state->rootCoroutine());
    start->claim();
    start->post();
    return TaskHandle<T>(std::move(state));
}

// co_await sleepFor(s): true once s seconds of uptime have passed, false as
// soon as the task is cancelled (at once if it already was).
inline detail::SleepAwaiter sleepFor(double seconds) { return detail::SleepAwaiter(seconds, false); }

// sleepFor counted on the continuous clock: time the machine spends suspended counts.
inline detail::SleepAwaiter sleepForContinuous(double seconds) { return detail::SleepAwaiter(seconds, true); }

// co_await isCancelled(): whether the current task was cancelled.
inline detail::CancellationCheck isCancelled() { return {}; }

// co_await runOnWorker(pool, call): runs the blocking call on a worker and
// resumes on the main executor with its value or rethrows its exception.
// The executor must outlive the pool.
template <class F>
detail::WorkerAwaiter<F> runOnWorker(ThreadPool& pool, F call) {
    return detail::WorkerAwaiter<F>(pool, std::move(call));
}

// co_await withDeadline(s, operation): the operation's value if it ends
// first (its exception if it fails first), empty if s seconds pass first.
// Only the first of the two counts; the operation is not cancelled and its
// late result is ignored. The deadline is queued behind the work already
// queued, so with s <= 0 only an operation that ends without waiting for a
// later turn wins.
template <class T>
detail::DeadlineAwaiter<T> withDeadline(double seconds, const TaskHandle<T>& operation) {
    return detail::DeadlineAwaiter<T>(seconds, operation.state_, false);
}

// withDeadline counted on the continuous clock: time the machine spends
// suspended counts towards the deadline.
template <class T>
detail::DeadlineAwaiter<T> withContinuousDeadline(double seconds, const TaskHandle<T>& operation) {
    return detail::DeadlineAwaiter<T>(seconds, operation.state_, true);
}

// co_await awaitCompletion<T>(start): calls start(Completion<T>) at once and
// suspends until the completion is called (from any thread), resuming on the
// main executor with its value or rethrowing its error. If start throws, or
// every copy of the completion is dropped uncalled, the await fails.
template <class T = void, class Start>
detail::CompletionAwaiter<T, Start> awaitCompletion(Start start) {
    return detail::CompletionAwaiter<T, Start>(std::move(start));
}

}  // namespace platform::runtime
