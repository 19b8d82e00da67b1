#include "platform/runtime/QtMainExecutor.hpp"

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/TimedWorkQueue.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

namespace platform::runtime {

namespace {

// QTimer counts whole milliseconds in an int; longer waits are taken in pieces.
constexpr double longestTimer = 86400;

// Marks the executor stopped when the application is told to quit, before the event loop
// would deliver anything else.
class QuitWatch final : public QObject {
public:
    explicit QuitWatch(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) onQuit_();
        return false;
    }

private:
    std::function<void()> onQuit_;
};

}  // namespace

namespace detail {

struct QtExecutorState {
    std::mutex mutex;
    std::atomic<bool> stopped = false;
    // Owned by the executor; lives on the main thread. Cleared under the mutex at destruction.
    QObject* receiver = nullptr;
    SystemClock clock;
    std::thread::id mainThread = std::this_thread::get_id();

    // Queues a call on the main thread; false when stopped or gone.
    bool queue(std::function<void()> call) {
        std::lock_guard lock(mutex);
        if (stopped || !receiver) return false;
        QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
        return true;
    }
};

}  // namespace detail

namespace {

// Which clock a timer counts on. Qt's timers count uptime; continuous work re-checks the
// continuous clock every quarter second, so that time spent suspended counts too.
enum class Counting { uptime, continuous };
constexpr double continuousRecheck = 0.25;

double now(const detail::QtExecutorState& state, Counting counting) {
    return counting == Counting::uptime ? state.clock.uptime() : state.clock.continuous();
}

// On the main thread: a timer for the rest of the wait, or the work itself once it is due.
void arm(const std::shared_ptr<detail::QtExecutorState>& state, double due, Counting counting, MainExecutor::Work work) {
    if (state->stopped) return;
    const double remaining = due - now(*state, counting);
    if (remaining <= 0) {
        work();
        return;
    }
    const double wait = std::min(remaining, counting == Counting::uptime ? longestTimer : continuousRecheck);
    // A child of the receiver, so that a pending timer and its work go with the executor.
    auto* timer = new QTimer(state->receiver);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [state, due, counting, timer, work = std::move(work)]() mutable {
        timer->deleteLater();
        arm(state, due, counting, std::move(work));
    });
    timer->start(static_cast<int>(std::ceil(wait * 1000)));
}

// Starts the wait on the main thread: at once from there, else by a queued call.
void schedule(const std::shared_ptr<detail::QtExecutorState>& state, double seconds, Counting counting,
              MainExecutor::Work work) {
    const double due = TimedWorkQueue::dueTime(now(*state, counting), seconds);
    auto start = [state, due, counting, work = std::move(work)]() mutable { arm(state, due, counting, std::move(work)); };
    if (std::this_thread::get_id() == state->mainThread && !state->stopped) {
        start();
        return;
    }
    state->queue(std::move(start));
}

}  // namespace

QtMainExecutor::QtMainExecutor() : state_(std::make_shared<detail::QtExecutorState>()) {
    state_->receiver = new QObject;
    auto* watch = new QuitWatch([state = state_] { state->stopped = true; });
    watch->setParent(state_->receiver);
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(watch);
}

QtMainExecutor::~QtMainExecutor() {
    stop();
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        receiver = std::exchange(state_->receiver, nullptr);
    }
    // Queued calls and timers for the receiver are destroyed with it, here on the main thread.
    delete receiver;
}

void QtMainExecutor::post(Work work) {
    state_->queue([state = state_, work = std::move(work)] {
        if (!state->stopped) work();
    });
}

void QtMainExecutor::postAfter(double seconds, Work work) {
    if (!(seconds > 0)) return post(std::move(work));
    schedule(state_, seconds, Counting::uptime, std::move(work));
}

void QtMainExecutor::postAfterContinuous(double seconds, Work work) {
    if (!(seconds > 0)) return post(std::move(work));
    schedule(state_, seconds, Counting::continuous, std::move(work));
}

void QtMainExecutor::stop() { state_->stopped = true; }

}  // namespace platform::runtime
