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

// On the main thread: a timer for the rest of the wait, or the work itself once it is due.
void arm(const std::shared_ptr<detail::QtExecutorState>& state, double due, MainExecutor::Work work) {
    if (state->stopped) return;
    const double remaining = due - state->clock.uptime();
    if (remaining <= 0) {
        work();
        return;
    }
    // A child of the receiver, so that a pending timer and its work go with the executor.
    auto* timer = new QTimer(state->receiver);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [state, due, timer, work = std::move(work)]() mutable {
        timer->deleteLater();
        arm(state, due, std::move(work));
    });
    timer->start(static_cast<int>(std::ceil(std::min(remaining, longestTimer) * 1000)));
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
    const double due = TimedWorkQueue::dueTime(state_->clock.uptime(), seconds);
    auto start = [state = state_, due, work = std::move(work)]() mutable { arm(state, due, std::move(work)); };
    if (std::this_thread::get_id() == state_->mainThread && !state_->stopped) {
        start();
        return;
    }
    state_->queue(std::move(start));
}

void QtMainExecutor::stop() { state_->stopped = true; }

}  // namespace platform::runtime
