/*
 * Turns SIGTERM, SIGINT and SIGHUP into executor tasks. A thread polls a signalfd for that set and
 * an eventfd used only to stop it, then posts each signal number to the main executor. A signalfd
 * receives only blocked signals, so blockInThisThread must run before any thread starts; otherwise
 * a signal takes its default action instead of reaching the fd.
 */
#include "platform/system/TerminationSignals.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

namespace platform::system {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

class TerminationSignals::Watcher {
public:
    Watcher(runtime::MainExecutor& executor, std::function<void(int)> onSignal)
        : executor_(executor), onSignal_(std::make_shared<std::function<void(int)>>(std::move(onSignal))) {
        const sigset_t set = terminationSet();
        signals_ = ::signalfd(-1, &set, SFD_CLOEXEC);
        if (signals_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
        wake_ = ::eventfd(0, EFD_CLOEXEC);
        if (wake_ < 0) {
            const int error = errno;
            ::close(signals_);
            throw std::system_error(error, std::generic_category(), "eventfd");
        }
        thread_ = std::thread([this] { watch(); });
    }

    ~Watcher() {
        *onSignal_ = nullptr;
        const std::uint64_t one = 1;
        // A single write wakes poll in watch(); its result is ignored because join follows either
        // way.
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
        ::close(signals_);
        ::close(wake_);
    }

private:
    void watch() {
        for (;;) {
            pollfd entries[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
            // EINTR restarts the wait; any other poll error ends the thread, and no signal is
            // posted after that.
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop request wins over a signal that arrives at the same moment.
            if (entries[1].revents) return;
            signalfd_siginfo info{};
            // A short or failed read skips this round rather than posting a bad number.
            if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            // Only the signal number is copied into the task; the callback itself runs on the
            // executor's thread.
            executor_.post([action = onSignal_, number = static_cast<int>(info.ssi_signo)] {
                if (*action) (*action)(number);
            });
        }
    }

    runtime::MainExecutor& executor_;
    std::shared_ptr<std::function<void(int)>> onSignal_;
    int signals_ = -1;
    int wake_ = -1;
    std::thread thread_;
};

void TerminationSignals::blockInThisThread() {
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(runtime::MainExecutor& executor, std::function<void(int)> onSignal)
    : watcher_(std::make_unique<Watcher>(executor, std::move(onSignal))) {}

TerminationSignals::~TerminationSignals() = default;

}  // namespace platform::system
