/*
 * Runs the run-loop executor's cases against QtMainExecutor, which delivers posted work and timers
 * on the Qt main event loop. Each test builds a QCoreApplication, queues work, then enters
 * QCoreApplication::exec() until a quit from work or another thread ends it. The checks are:
 * per-thread post order holds, timers of both clocks run by due time after immediate work, work
 * left after quit or stop is dropped and freed on the main thread, and coroutine tasks resume on
 * the main thread.
 */
#include "platform/runtime/QtMainExecutor.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform::runtime;

// The run-loop executor's cases on Qt's event loop: real threads and real timers; only
// the order of events is checked, never how long anything took.

namespace {

// Keeps argc and argv alive as long as the QCoreApplication, which holds references to them.
// Members are built in declaration order, so both exist before application is constructed.
struct Application {
    int argc = 1;
    char name[16] = "qt_executor";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
};

void quitFromAnyThread() {
    // A queued invocation makes quit run on the application's thread through its event loop, so
    // any thread can end exec().
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Notes the thread that destroys it: dropped work may own tasks, which must not be freed on
// a foreign thread.
struct DestroyedOn {
    std::thread::id& thread;
    ~DestroyedOn() { thread = std::this_thread::get_id(); }
};

}  // namespace

TEST(QtMainExecutorTest, PostsFromEightThreadsRunInEachThreadsOrder) {
    Application app;
    constexpr int threads = 8;
    constexpr int postsPerThread = 500;
    std::vector<std::vector<int>> received(threads);
    {
        // The executor sits in an inner scope so it is destroyed, while app is still alive, before
        // received is checked.
        QtMainExecutor executor;
        std::thread coordinator([&] {
            std::vector<std::thread> posters;
            for (int t = 0; t < threads; ++t) {
                posters.emplace_back([&, t] {
                    for (int i = 0; i < postsPerThread; ++i) executor.post([&received, t, i] { received[t].push_back(i); });
                });
            }
            for (auto& poster : posters) poster.join();
            // Posted through the executor after every poster joined, so the quit runs behind all
            // queued posts.
            executor.post([] { QCoreApplication::quit(); });
        });
        QCoreApplication::exec();
        coordinator.join();
    }
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(received[t].size(), static_cast<std::size_t>(postsPerThread)) << "thread " << t;
        for (int i = 0; i < postsPerThread; ++i) ASSERT_EQ(received[t][i], i) << "thread " << t;
    }
}

TEST(QtMainExecutorTest, TimersRunInDueOrderAfterImmediateWork) {
    Application app;
    QtMainExecutor executor;
    std::vector<std::string> order;
    executor.postAfter(0.03, [&] {
        order.push_back("fourth");
        QCoreApplication::quit();
    });
    executor.postAfter(0.01, [&] { order.push_back("third"); });
    executor.postAfter(-1, [&] { order.push_back("first"); });
    // A plain post added after a negative-delay timer: the expected order shows the overdue timer,
    // posted earlier, runs before it.
    executor.post([&] { order.push_back("second"); });
    QCoreApplication::exec();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "fourth"}));
}

TEST(QtMainExecutorTest, ContinuousTimersRunInDueOrderAmongOtherTimers) {
    Application app;
    QtMainExecutor executor;
    std::vector<std::string> order;
    executor.postAfterContinuous(0.03, [&] { order.push_back("continuous"); });
    executor.postAfter(0.01, [&] { order.push_back("uptime"); });
    executor.postAfterContinuous(0.05, [&] {
        order.push_back("last");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    EXPECT_EQ(order, (std::vector<std::string>{"uptime", "continuous", "last"}));
}

TEST(QtMainExecutorTest, TimerPostedFromAnotherThreadRuns) {
    Application app;
    QtMainExecutor executor;
    std::thread::id ranOn;
    std::thread poster([&] {
        // A timer posted from a non-main thread is still expected to run on the main thread.
        executor.postAfter(0.005, [&] {
            ranOn = std::this_thread::get_id();
            QCoreApplication::quit();
        });
    });
    poster.join();
    QCoreApplication::exec();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtMainExecutorTest, QuitFromAnotherThreadEndsTheLoopAndDropsWorkOnTheMainThread) {
    Application app;
    auto owned = std::make_shared<int>(0);
    std::thread::id droppedOn;
    bool ranLater = false;
    bool ranAfterQuit = false;
    {
        QtMainExecutor executor;
        executor.postAfter(3600, [owned, probe = std::make_shared<DestroyedOn>(droppedOn)] {});
        std::thread quitter([&] {
            // The quit is queued before the post and both precede exec(). exec() is expected to
            // return on the quit without running the post.
            quitFromAnyThread();
            executor.post([&ranLater] { ranLater = true; });
        });
        quitter.join();
        QCoreApplication::exec();
        // A post made after exec() returned, then flushed by processEvents, must not run either.
        // Leaving the scope destroys the executor, which is expected to free the hour-long timer's
        // closure on this thread.
        executor.post([&ranAfterQuit] { ranAfterQuit = true; });
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(ranLater);
    EXPECT_FALSE(ranAfterQuit);
    EXPECT_EQ(owned.use_count(), 1);
    EXPECT_EQ(droppedOn, std::this_thread::get_id());
}

TEST(QtMainExecutorTest, StopDropsQueuedWork) {
    Application app;
    QtMainExecutor executor;
    bool ran = false;
    executor.post([&ran] { ran = true; });
    executor.postAfter(0.001, [&ran] { ran = true; });
    // Stop comes before any loop turn, so both queued items must be dropped. The quit goes through
    // Qt directly because the executor no longer runs work.
    executor.stop();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    QCoreApplication::exec();
    EXPECT_FALSE(ran);
}

TEST(QtMainExecutorTest, TasksSleepOffloadAndResumeOnTheMainThread) {
    Application app;
    QtMainExecutor executor;
    ThreadPool pool(1);
    std::vector<std::thread::id> resumedOn;
    // Takes no executor, because quitting uses Qt's static QCoreApplication::quit.
    auto flow = [](ThreadPool& pool, std::vector<std::thread::id>& resumedOn) -> Task<int> {
        co_await sleepFor(0.001);
        resumedOn.push_back(std::this_thread::get_id());
        const int value = co_await runOnWorker(pool, [] { return 5; });
        resumedOn.push_back(std::this_thread::get_id());
        QCoreApplication::quit();
        co_return value;
    };
    const auto handle = spawn(executor, flow(pool, resumedOn));
    QCoreApplication::exec();

    EXPECT_EQ(handle.result(), 5);
    EXPECT_EQ(resumedOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}
