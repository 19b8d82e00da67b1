#include "platform/system/TerminationSignals.hpp"

#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <vector>

using platform::runtime::ManualExecutor;
using platform::system::TerminationSignals;

namespace {

// Before main, while this is the only thread: every thread of the test program inherits
// the block, so a signal sent to the process waits for the watcher.
const bool blocked = [] {
    TerminationSignals::blockInThisThread();
    return true;
}();

}  // namespace

TEST(TerminationSignalsTest, EachSignalReachesTheExecutorAsAnEvent) {
    ASSERT_TRUE(blocked);
    ManualExecutor executor;
    std::vector<int> received;
    TerminationSignals signals(executor, [&](int number) { received.push_back(number); });
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::kill(::getpid(), number), 0);
        executor.runUntil([&] { return !received.empty() && received.back() == number; });
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

TEST(TerminationSignalsTest, NothingArrivesOnceTheWatcherIsGone) {
    ManualExecutor executor;
    int received = 0;
    {
        TerminationSignals signals(executor, [&](int) { ++received; });
        ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        // The signal is read and posted, but the watcher goes before the executor runs it.
        for (int i = 0; i < 1000 && executor.pendingCount() == 0; ++i) ::usleep(1000);
    }
    executor.runUntilIdle();
    EXPECT_EQ(received, 0);
}
