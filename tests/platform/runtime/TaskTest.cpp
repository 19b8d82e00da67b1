/*
 * Drives Task coroutines on a ManualExecutor, whose clock moves only when the test calls advance
 * or suspend, so every wake time can be checked exactly. Tasks start through spawn on the
 * executor's next turn. The returned TaskHandle reports whether the task finished or was
 * cancelled, gives its result or stored exception, and can itself be awaited. The tests cover:
 * sleeps on the uptime and continuous clocks, cancellation reaching nested sleeps, exception
 * propagation, offloading to a ThreadPool with resumption on the executor's thread, racing an
 * operation against a deadline, stopping the executor, and callback completions.
 */
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/Task.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform::runtime;

namespace {

class TaskTest : public ::testing::Test {
protected:
    // Uptime counts only advance, not clock suspension; the continuous-deadline test relies on
    // this difference.
    double now() { return executor.clock().uptime(); }

    ManualExecutor executor;
};

Task<int> valueAfter(double seconds, int value) {
    co_await sleepFor(seconds);
    co_return value;
}

Task<int> failAfter(double seconds, std::string message) {
    co_await sleepFor(seconds);
    throw std::runtime_error(message);
}

// Finishes on its first turn without suspending, unlike valueAfter(0, ...), which still waits a
// turn for its zero sleep.
Task<int> valueAtOnce(int value) { co_return value; }

// Notes when it is destroyed, to show a suspended coroutine frame was freed.
struct FrameProbe {
    bool* destroyed;
    ~FrameProbe() { *destroyed = true; }
};

}  // namespace

TEST_F(TaskTest, SpawnStartsOnTheNextTurnAndTheHandleHoldsTheResult) {
    const auto handle = spawn(executor, valueAtOnce(4));
    EXPECT_FALSE(handle.isFinished());
    // result() on an unfinished task throws logic_error instead of blocking.
    EXPECT_THROW(handle.result(), std::logic_error);
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.result(), 4);
}

TEST_F(TaskTest, SleepReportsCompletionOnceItsTimeHasPassed) {
    std::vector<std::pair<bool, double>> wakes;
    auto sleeper = [](ManualExecutor& executor, std::vector<std::pair<bool, double>>& wakes) -> Task<> {
        // sleepFor yields true when its full time passed; the cancellation test shows a cancelled
        // sleep yields false.
        const bool first = co_await sleepFor(1.5);
        wakes.emplace_back(first, executor.clock().uptime());
        const bool second = co_await sleepFor(-3);  // negative runs as zero
        wakes.emplace_back(second, executor.clock().uptime());
    };
    spawn(executor, sleeper(executor, wakes));
    // 1.4 is short of 1.5, so nothing wakes. The next advance of 1.0 records 1.5, not 2.4, so
    // advance stops the clock at each due time. The zero sleep then wakes at that same 1.5.
    executor.advance(1.4);
    EXPECT_TRUE(wakes.empty());
    executor.advance(1.0);
    EXPECT_EQ(wakes, (std::vector<std::pair<bool, double>>{{true, 1.5}, {true, 1.5}}));
}

TEST_F(TaskTest, AContinuousSleepCountsTimeSpentSuspended) {
    std::vector<std::pair<bool, double>> wakes;
    auto sleeper = [](ManualExecutor& executor, std::vector<std::pair<bool, double>>& wakes) -> Task<> {
        wakes.emplace_back(co_await sleepForContinuous(0.7), executor.clock().uptime());
        wakes.emplace_back(co_await sleepForContinuous(0.7), executor.clock().uptime());
    };
    spawn(executor, sleeper(executor, wakes));
    executor.advance(0.5);
    EXPECT_TRUE(wakes.empty());
    executor.advance(0.2);
    executor.clock().suspend(5);  // the second sleep is overdue once the machine wakes
    // The first sleep woke at 0.7. The second is due at 1.4 on the continuous clock, which
    // suspend(5) pushed to 5.7 while uptime stayed 0.7. The overdue sleep therefore runs on the
    // first turn of this advance, before uptime moves, so both wakes read 0.7.
    executor.advance(0.1);
    EXPECT_EQ(wakes, (std::vector<std::pair<bool, double>>{{true, 0.7}, {true, 0.7}}));
}

TEST_F(TaskTest, ACancelledSleepEndsAtOnceAndReportsIt) {
    std::vector<std::pair<bool, double>> wakes;
    auto sleeper = [](ManualExecutor& executor, std::vector<std::pair<bool, double>>& wakes) -> Task<> {
        wakes.emplace_back(co_await sleepFor(5), executor.clock().uptime());
        wakes.emplace_back(co_await sleepFor(5), executor.clock().uptime());
        wakes.emplace_back(co_await isCancelled(), executor.clock().uptime());
    };
    const auto handle = spawn(executor, sleeper(executor, wakes));
    executor.advance(1);
    // The cancel ends the pending 5 s sleep at once with false. The following sleep also returns
    // false without waiting, and isCancelled then reads true, all at uptime 1.0.
    handle.cancel();
    handle.cancel();  // a second cancel changes nothing
    EXPECT_TRUE(handle.isCancelled());
    executor.runUntilIdle();
    EXPECT_EQ(wakes, (std::vector<std::pair<bool, double>>{{false, 1.0}, {false, 1.0}, {true, 1.0}}));
    EXPECT_TRUE(handle.isFinished());

    executor.advance(10);  // the old timer finds the sleep already over
    EXPECT_EQ(wakes.size(), 3u);
    // Cancelling an already finished task is expected to be harmless.
    handle.cancel();
}

TEST_F(TaskTest, CancellationReachesSleepsInAwaitedCoroutines) {
    auto outer = []() -> Task<int> {
        const int inner = co_await valueAfter(10, 1);
        co_return inner + (co_await isCancelled() ? 100 : 0);
    };
    // The cancel at 2 s cuts valueAfter's 10 s sleep short, so inner is 1 and the outer adds 100,
    // giving 101 while uptime is still 2.
    const auto handle = spawn(executor, outer());
    executor.advance(2);
    handle.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isFinished());
    EXPECT_EQ(handle.result(), 101);
    EXPECT_EQ(now(), 2.0);
}

TEST_F(TaskTest, ExceptionsPropagateThroughAwaitedCoroutines) {
    auto outer = []() -> Task<std::string> {
        try {
            co_await failAfter(1, "model missing");
        } catch (const std::runtime_error& error) {
            co_return std::string("caught: ") + error.what();
        }
        co_return "not reached";
    };
    const auto handle = spawn(executor, outer());
    executor.advance(1);
    EXPECT_EQ(handle.result(), "caught: model missing");
}

TEST_F(TaskTest, TwoAwaitersSeeTheSameException) {
    struct Seen {
        const void* exception = nullptr;
        std::string message;
    };
    // Each awaiter takes its own copy of the handle; both copies refer to the one spawned task.
    auto awaiter = [](TaskHandle<int> operation, Seen& seen) -> Task<> {
        try {
            co_await operation;
        } catch (const std::exception& error) {
            seen = {&error, error.what()};
        }
    };
    const auto operation = spawn(executor, failAfter(1, "transcription failed"));
    Seen first;
    Seen second;
    spawn(executor, awaiter(operation, first));
    spawn(executor, awaiter(operation, second));
    executor.advance(1);

    EXPECT_EQ(first.message, "transcription failed");
    EXPECT_EQ(second.message, "transcription failed");
    EXPECT_NE(first.exception, nullptr);
    // Equal addresses show both awaiters caught the one stored exception object, not copies of it.
    EXPECT_EQ(first.exception, second.exception);
    EXPECT_THROW(operation.result(), std::runtime_error);
}

TEST_F(TaskTest, AwaitersBeforeAndAfterTheEndSeeTheSameValue) {
    auto awaiter = [](TaskHandle<int> operation, std::vector<int>& seen) -> Task<> {
        seen.push_back(co_await operation);
    };
    std::vector<int> seen;
    const auto operation = spawn(executor, valueAfter(1, 42));
    spawn(executor, awaiter(operation, seen));
    // The first awaiter was waiting when the task ended at 1. The second is spawned after the end
    // and gets the stored value on its next turn.
    executor.advance(2);
    spawn(executor, awaiter(operation, seen));
    executor.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{42, 42}));
}

TEST_F(TaskTest, ADroppedHandleDoesNotStopTheTask) {
    bool done = false;
    auto work = [](bool& done) -> Task<> {
        co_await sleepFor(3);
        done = true;
    };
    { spawn(executor, work(done)); }
    executor.advance(3);
    EXPECT_TRUE(done);
}

TEST_F(TaskTest, BlockingCallsRunOnAWorkerAndResumeOnTheMainThread) {
    ThreadPool pool(2);
    struct Threads {
        std::thread::id call;
        std::thread::id resumed;
    };
    auto offload = [](ThreadPool& pool, Threads& threads) -> Task<int> {
        const int value = co_await runOnWorker(pool, [&threads] {
            threads.call = std::this_thread::get_id();
            return 6 * 7;
        });
        threads.resumed = std::this_thread::get_id();
        co_return value;
    };
    Threads threads;
    const auto handle = spawn(executor, offload(pool, threads));
    // runUntil keeps turning the executor until the predicate holds, which lets the worker's
    // result arrive from another thread.
    executor.runUntil([&] { return handle.isFinished(); });

    EXPECT_EQ(handle.result(), 42);
    EXPECT_NE(threads.call, std::this_thread::get_id());
    EXPECT_EQ(threads.resumed, std::this_thread::get_id());
}

// g++ 12 destroys a closure or a chosen task made inside a co_await expression twice (a
// double free under ASan, or a corrupted string when it is short). Made in statements of
// their own, the long captured strings reach the worker call and the awaited task intact.
TEST_F(TaskTest, ClosuresAndTasksMadeBeforeTheAwaitKeepTheirValues) {
    ThreadPool pool(1);
    auto lengths = [](ThreadPool& pool, bool chooseFirst) -> Task<std::string> {
        const std::string text = "a string well over the short string buffer";
        auto measure = [text] { return std::to_string(text.size()); };
        auto measuring = runOnWorker(pool, std::move(measure));
        const std::string measured = co_await std::move(measuring);
        auto echo = [](std::string value) -> Task<std::string> {
            co_await sleepFor(0);
            co_return value;
        };
        auto chosen = chooseFirst ? echo(text) : echo(text + " and more");
        const std::string echoed = co_await std::move(chosen);
        co_return measured + " " + echoed;
    };
    for (const bool chooseFirst : {true, false}) {
        const auto handle = spawn(executor, lengths(pool, chooseFirst));
        executor.runUntil([&] { return handle.isFinished(); });
        // 42 is the length of text, measured on the worker thread.
        const std::string expected = chooseFirst ? "42 a string well over the short string buffer"
                                                 : "42 a string well over the short string buffer and more";
        EXPECT_EQ(handle.result(), expected);
    }
}

TEST_F(TaskTest, AnExceptionFromAWorkerIsRethrownOnTheMainThread) {
    ThreadPool pool(1);
    auto offload = [](ThreadPool& pool) -> Task<std::string> {
        try {
            // A void worker call that throws; the exception must surface at this co_await on the
            // executor's thread.
            co_await runOnWorker(pool, [] { throw std::invalid_argument("bad audio"); });
        } catch (const std::invalid_argument& error) {
            co_return error.what();
        }
        co_return "no exception";
    };
    const auto handle = spawn(executor, offload(pool));
    executor.runUntil([&] { return handle.isFinished(); });
    EXPECT_EQ(handle.result(), "bad audio");
}

namespace {

enum class Operation { value, failure, valueAtOnce, alreadyFinished };

// An empty expectedError means no exception. expectedResumeTime is the uptime at which race
// resumes.
struct RaceCase {
    const char* name;
    Operation operation;
    double operationSeconds;
    double limit;
    std::optional<int> expectedValue;
    const char* expectedError;
    double expectedResumeTime;
};

struct RaceLog {
    int resumptions = 0;
    double resumedAt = -1;
    std::optional<int> value;
    std::string error;
};

// Catches every exception so that each case logs exactly one resumption. When the limit wins,
// withDeadline yields an empty optional instead of throwing.
Task<> race(TaskHandle<int> operation, double limit, ManualExecutor& executor, RaceLog& log) {
    try {
        log.value = co_await withDeadline(limit, operation);
    } catch (const std::exception& error) {
        log.error = error.what();
    }
    ++log.resumptions;
    log.resumedAt = executor.clock().uptime();
}

// alreadyFinished uses the same at-once operation; the test runs it to its end before the race is
// spawned.
Task<int> makeOperation(const RaceCase& c) {
    switch (c.operation) {
    case Operation::value:
        return valueAfter(c.operationSeconds, 7);
    case Operation::failure:
        return failAfter(c.operationSeconds, "engine failed");
    case Operation::valueAtOnce:
    case Operation::alreadyFinished:
        break;
    }
    return valueAtOnce(7);
}

}  // namespace

TEST_F(TaskTest, TheFirstOfOperationAndDeadlineWinsExactlyOnce) {
    // Worked case: the operation sleeps 3 and the limit is 2. The deadline wins at 2, both value
    // and error stay empty, and the value produced at 3 is discarded.
    const std::vector<RaceCase> cases = {
        {"operation first", Operation::value, 1, 2, 7, "", 1},
        {"deadline first, late value dropped", Operation::value, 3, 2, std::nullopt, "", 2},
        {"operation fails first", Operation::failure, 1, 2, std::nullopt, "engine failed", 1},
        {"operation fails after the deadline", Operation::failure, 3, 2, std::nullopt, "", 2},
        // Waking from its sleep takes the operation one more turn.
        {"same due time goes to the deadline", Operation::value, 2, 2, std::nullopt, "", 2},
        // A limit of zero fires on the next turn: an operation that ends
        // without waiting for a later turn still wins, one that waits loses.
        {"limit 0, operation ends without waiting", Operation::valueAtOnce, 0, 0, 7, "", 0},
        {"limit 0, operation sleeps zero", Operation::value, 0, 0, std::nullopt, "", 0},
        {"negative limit is zero", Operation::value, 0, -5, std::nullopt, "", 0},
        {"limit 0, operation already finished", Operation::alreadyFinished, 0, 0, 7, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        const auto operation = spawn(executor, makeOperation(c));
        // Finishing the operation first means withDeadline starts with a completed handle.
        if (c.operation == Operation::alreadyFinished) {
            executor.runUntilIdle();
        }
        RaceLog log;
        spawn(executor, race(operation, c.limit, executor, log));
        // runUntilIdle settles the zero-time cases. advance(10) then passes every due time of 1, 2
        // or 3.
        executor.runUntilIdle();
        executor.advance(10);

        EXPECT_EQ(log.resumptions, 1);
        EXPECT_EQ(log.resumedAt, c.expectedResumeTime);
        EXPECT_EQ(log.value, c.expectedValue);
        EXPECT_EQ(log.error, c.expectedError);
        // The loser is not cancelled: the operation always runs to its end.
        EXPECT_TRUE(operation.isFinished());
        EXPECT_FALSE(operation.isCancelled());
    }
}

TEST_F(TaskTest, ADeadlineOnATaskWithoutValueReportsWhetherItFinished) {
    auto pause = [](double seconds) -> Task<> { co_await sleepFor(seconds); };
    auto race = [](TaskHandle<> operation, std::vector<bool>& results) -> Task<> {
        // For Task<> the deadline yields a bool: true when the operation finished in time.
        results.push_back(co_await withDeadline(1.0, operation));
    };
    std::vector<bool> results;
    // A 0.5 s pause beats the 1.0 limit and a 1.5 s pause misses it. The results follow wake
    // order, 0.5 then 1.0.
    spawn(executor, race(spawn(executor, pause(0.5)), results));
    spawn(executor, race(spawn(executor, pause(1.5)), results));
    executor.advance(2);
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

TEST_F(TaskTest, AStoppedExecutorFreesSuspendedTasksWithoutRunningThem) {
    bool sleeperFreed = false;
    bool awaiterFreed = false;
    bool resumed = false;
    auto sleeper = [](bool& freed) -> Task<int> {
        const FrameProbe probe{&freed};
        co_await sleepFor(10);
        co_return 1;
    };
    auto awaiter = [](TaskHandle<int> operation, bool& freed, bool& resumed) -> Task<> {
        const FrameProbe probe{&freed};
        co_await operation;
        resumed = true;
    };
    {
        // The handles leave scope before stop, so only the executor still holds the suspended
        // frames. stop must destroy them, as the probes record, without resuming the awaiter.
        const auto operation = spawn(executor, sleeper(sleeperFreed));
        spawn(executor, awaiter(operation, awaiterFreed, resumed));
        executor.runUntilIdle();
    }
    executor.stop();
    EXPECT_TRUE(sleeperFreed);
    EXPECT_TRUE(awaiterFreed);
    EXPECT_FALSE(resumed);

    const auto late = spawn(executor, valueAtOnce(1));  // dropped: never starts
    executor.advance(1);
    EXPECT_FALSE(late.isFinished());
}

TEST_F(TaskTest, AContinuousDeadlineAlsoCountsTimeSpentSuspended) {
    auto race = [](TaskHandle<int> operation, std::vector<std::optional<int>>& results) -> Task<> {
        results.push_back(co_await withContinuousDeadline(2.5, operation));
    };
    std::vector<std::optional<int>> results;
    spawn(executor, race(spawn(executor, valueAfter(2.0, 1)), results));
    executor.advance(1.0);
    executor.clock().suspend(1.6);  // 2.6 s on the continuous clock, 1 s of uptime
    // The continuous deadline at 2.5 has passed at 2.6, while the 2.0 s uptime sleep has 1.0 left,
    // so the deadline wins.
    executor.runUntilIdle();
    ASSERT_EQ(results, (std::vector<std::optional<int>>{std::nullopt}));

    spawn(executor, race(spawn(executor, valueAfter(2.0, 2)), results));
    // Without suspension, the value at 2.0 beats the deadline at 2.5.
    executor.advance(2.5);
    EXPECT_EQ(results, (std::vector<std::optional<int>>{std::nullopt, 2}));
}

TEST_F(TaskTest, ACompletionCalledFromAnotherThreadResumesOnTheMainThread) {
    auto waiter = [](std::thread& worker) -> Task<int> {
        // awaitCompletion hands its start function a Completion callable. Calling it from the
        // worker thread resumes the coroutine on the executor's thread, and only the first call
        // counts.
        co_return co_await awaitCompletion<int>([&worker](Completion<int> done) {
            worker = std::thread([done] {
                done(42);
                done(7);  // ignored
            });
        });
    };
    std::thread worker;
    const auto handle = spawn(executor, waiter(worker));
    executor.runUntil([&] { return handle.isFinished(); });
    // Joined only after the handle finished, so both calls from the worker have been made.
    worker.join();
    EXPECT_EQ(handle.result(), 42);
}

TEST_F(TaskTest, ACompletionFailsWithItsErrorWhenStartThrowsOrWhenItIsDropped) {
    auto failing = []() -> Task<> {
        // Covers three endings: start throws and that exception is stored; the completion is
        // dropped uncalled and a runtime_error is stored; fail() stores the given exception.
        co_await awaitCompletion([](Completion<>) { throw std::runtime_error("could not start"); });
    };
    auto dropped = []() -> Task<std::string> {
        co_return co_await awaitCompletion<std::string>([](Completion<std::string>) {});
    };
    auto reported = []() -> Task<> {
        co_await awaitCompletion([](Completion<> done) {
            done.fail(std::make_exception_ptr(std::invalid_argument("bad input")));
        });
    };
    const auto first = spawn(executor, failing());
    const auto second = spawn(executor, dropped());
    const auto third = spawn(executor, reported());
    executor.runUntilIdle();
    EXPECT_THROW(first.result(), std::runtime_error);
    EXPECT_THROW(second.result(), std::runtime_error);
    EXPECT_THROW(third.result(), std::invalid_argument);
}
