/*
 * Tests for AudioDeadline::run, which races an operation task against a time limit on a
 * ManualExecutor. The bounded coroutine awaits the race and records into an Outcome either the
 * value or the error text, along with how many times the caller resumed and the clock time when it
 * did. Tests advance the manual clock to check success, timeout, a pass-through failure, a tie, a
 * zero limit, time spent asleep, cancellation of the caller, and operations that return no value.
 */
#include "app/AudioDeadline.hpp"
#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

using namespace quenly;
using platform::runtime::ManualExecutor;
using platform::runtime::Task;

namespace {

// resumptions proves the caller resumes exactly once; at stays −1 until that resumption records
// the executor's uptime.
struct Outcome {
    std::optional<std::string> value;
    std::string error;
    int resumptions = 0;
    double at = -1;
};

// finished counts operations that ran to completion, including ones whose result the deadline
// dropped.
Task<std::string> valueAfter(double seconds, std::string value, int& finished) {
    co_await platform::runtime::sleepFor(seconds);
    ++finished;
    co_return value;
}

// The unreachable co_return makes this a coroutine, so the throw surfaces through the task rather
// than at the call.
Task<std::string> failAtOnce() {
    throw std::invalid_argument("the device refused");
    co_return "";
}

Task<std::string> valueAtOnce() { co_return "at once"; }

Task<> bounded(ManualExecutor& executor, double limit, Task<std::string> operation, Outcome& outcome) {
    try {
        outcome.value = co_await AudioDeadline::run(executor, limit, std::move(operation));
    } catch (const AudioDeadline::Exceeded& error) {
        // The prefix tells a deadline failure apart from an error thrown by the operation.
        outcome.error = std::string("exceeded: ") + error.what();
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    ++outcome.resumptions;
    outcome.at = executor.clock().uptime();
}

class AudioDeadlineTest : public ::testing::Test {
protected:
    ManualExecutor executor;
    Outcome outcome;
    int finished = 0;
};

}  // namespace

TEST_F(AudioDeadlineTest, AnOperationThatEndsInTimeGivesItsValueAndNothingHappensAtTheLimit) {
    platform::runtime::spawn(executor, bounded(executor, 2.5, valueAfter(0.1, "file", finished), outcome));
    executor.advance(0.1);
    EXPECT_EQ(outcome.value, "file");
    // The value arrives at 0.1 s, not at the limit.
    EXPECT_EQ(outcome.at, 0.1);
    executor.advance(5);
    // Passing the limit later adds no second resumption.
    EXPECT_EQ(outcome.resumptions, 1);
    EXPECT_EQ(outcome.error, "");
}

TEST_F(AudioDeadlineTest, AHangingOperationExceedsTheLimitAndItsLateValueIsDropped) {
    platform::runtime::spawn(executor, bounded(executor, 2.5, valueAfter(10, "late", finished), outcome));
    executor.advance(2.4);
    EXPECT_EQ(outcome.resumptions, 0);
    executor.advance(0.1);
    EXPECT_EQ(outcome.error, "exceeded: This computer's audio isn't responding. Try again in a moment.");
    EXPECT_EQ(outcome.at, 2.5);
    executor.advance(10);
    // The losing operation still runs to its end at 10 s; its value is simply discarded.
    EXPECT_EQ(finished, 1);  // it ran on and finished
    EXPECT_EQ(outcome.resumptions, 1);
    EXPECT_FALSE(outcome.value.has_value());
}

TEST_F(AudioDeadlineTest, AnOperationThatFailsPassesItsOwnError) {
    platform::runtime::spawn(executor, bounded(executor, 2.5, failAtOnce(), outcome));
    executor.runUntilIdle();
    EXPECT_EQ(outcome.error, "the device refused");
    executor.advance(3);
    EXPECT_EQ(outcome.resumptions, 1);
}

TEST_F(AudioDeadlineTest, OperationAndDeadlineDueTogetherResumeTheCallerOnce) {
    platform::runtime::spawn(executor, bounded(executor, 2.5, valueAfter(2.5, "tie", finished), outcome));
    executor.advance(3);
    EXPECT_EQ(outcome.resumptions, 1);
    EXPECT_EQ(finished, 1);
    // Exactly one of value or error is set; which one wins the tie is left open.
    EXPECT_NE(outcome.value.has_value(), !outcome.error.empty());
}

TEST_F(AudioDeadlineTest, ALimitOfZeroLetsOnlyAnOperationThatNeedsNoLaterTurnWin) {
    platform::runtime::spawn(executor, bounded(executor, 0, valueAtOnce(), outcome));
    executor.runUntilIdle();
    EXPECT_EQ(outcome.value, "at once");

    Outcome waiting;
    // sleepFor(0) needs a later turn of the executor, so a zero limit fires first.
    platform::runtime::spawn(executor, bounded(executor, 0, valueAfter(0, "one turn later", finished), waiting));
    executor.runUntilIdle();
    EXPECT_EQ(waiting.error, "exceeded: This computer's audio isn't responding. Try again in a moment.");
}

TEST_F(AudioDeadlineTest, TimeSpentAsleepCountsTowardsTheLimit) {
    platform::runtime::spawn(executor, bounded(executor, 2.5, valueAfter(2, "after wake", finished), outcome));
    executor.advance(1);
    // The clock suspends for 3 s without moving uptime, so at stays 1, yet 1 + 3 > 2.5 fires the
    // deadline: slept time counts toward the limit.
    executor.clock().suspend(3);
    executor.runUntilIdle();
    EXPECT_EQ(outcome.error, "exceeded: This computer's audio isn't responding. Try again in a moment.");
    EXPECT_EQ(outcome.at, 1);
}

TEST_F(AudioDeadlineTest, CancellingTheCallerNeitherEndsTheWaitNorTheOperation) {
    const auto handle =
        platform::runtime::spawn(executor, bounded(executor, 2.5, valueAfter(1, "still delivered", finished), outcome));
    executor.advance(0.5);
    // Cancelling at 0.5 s does not stop the caller from resuming with the value at 1 s.
    handle.cancel();
    executor.advance(0.4);
    EXPECT_EQ(outcome.resumptions, 0);
    executor.advance(0.1);
    EXPECT_EQ(outcome.value, "still delivered");
}

TEST_F(AudioDeadlineTest, OperationsWithoutAValueReportOnlySuccessOrExceeded) {
    auto pause = [](double seconds) -> Task<> { co_await platform::runtime::sleepFor(seconds); };
    auto caller = [](ManualExecutor& executor, Task<> operation, std::string& result) -> Task<> {
        try {
            co_await AudioDeadline::run(executor, 2.5, std::move(operation));
            result = "paused";
        } catch (const AudioDeadline::Exceeded&) {
            result = "exceeded";
        }
    };
    std::string quick, slow;
    platform::runtime::spawn(executor, caller(executor, pause(1), quick));
    platform::runtime::spawn(executor, caller(executor, pause(4), slow));
    // The quick pause ends at 1 s; the slow one loses to the limit at 2.5 s.
    executor.advance(5);
    EXPECT_EQ(quick, "paused");
    EXPECT_EQ(slow, "exceeded");
}
