/*
 * Tests PunctuationCommitLayer, which splits each partial transcript into committed text and a
 * ghost tail. Text through the last punctuation mark and the whitespace after it is committed; end
 * of utterance, manual commit and a quiet period commit the ghost; and reset clears both. The
 * fixture drives a ManualExecutor, so timers fire only when a test advances it, and it records
 * every update the callback reports, so tests can compare a returned update with the reported one.
 * Further tests cover settings validation, calls from inside the callback, threads, ill-formed
 * UTF-8 and the default engine timer.
 */
#include "engine/ASR/Shared/PunctuationCommitLayer.hpp"

#include "platform/runtime/ManualExecutor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <limits>
#include <thread>
#include <vector>

using tessaro::CommitLayerUpdate;
using tessaro::CommitReason;
using tessaro::PunctuationCommitLayer;
using Kind = CommitReason::Kind;

namespace {

class PunctuationCommitLayerTest : public ::testing::Test {
protected:
    // Builds a layer whose timer and clock both come from timer_; the aliasing shared_ptr hands
    // out the executor's clock while keeping the executor alive.
    std::shared_ptr<PunctuationCommitLayer> make(bool commitOnTimeout = true, double timeout = 1.5,
                                                 std::set<std::string> marks = {".", "?", "!"}) {
        auto layer = PunctuationCommitLayer::make(timeout, std::move(marks), commitOnTimeout, timer_,
                                                  std::shared_ptr<const platform::runtime::Clock>(timer_, &timer_->clock()));
        layer->setUpdateCallback([this](const CommitLayerUpdate& update) { reported_.push_back(update); });
        return layer;
    }

    std::shared_ptr<platform::runtime::ManualExecutor> timer_ = std::make_shared<platform::runtime::ManualExecutor>();
    std::vector<CommitLayerUpdate> reported_;
};

// One operation in a scripted sequence, with the texts and reason expected after it.
struct Step {
    enum Op { partial, eou, manual, reset, wait } op;
    std::string text;  // the partial text, or "" for the other operations
    std::string committed;
    std::string ghost;
    std::optional<CommitReason> reason;
    double seconds = 0;  // for `wait`: how long; the step's texts are then the last update reported
};

CommitReason mark(const std::string& character) { return {Kind::punctuation, character}; }
const CommitReason eouReason{Kind::endOfUtterance, {}};
const CommitReason manualReason{Kind::manualCommit, {}};
const CommitReason timeoutReason{Kind::debounceTimeout, {}};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST_F(PunctuationCommitLayerTest, CallSequencesGiveTheirUpdates) {
    // Each sequence runs on a fresh layer. The cases show that all whitespace after the last mark
    // is committed with it, and that a mark followed by a combining accent does not count. They
    // also show that a manual commit after end of utterance adds a space, while a mark-committed
    // partial after it follows with none.
    const Sequence sequences[] = {
        {"a mark commits through it and one space",
         {{Step::partial, "Hello world. How", "Hello world. ", "How", mark(".")}}},
        {"a partial ending in a mark leaves no ghost", {{Step::partial, "Done!", "Done! ", "", mark("!")}}},
        {"three spaces are the separator", {{Step::partial, "Hi.   there", "Hi.   ", "there", mark(".")}}},
        {"a newline is the separator", {{Step::partial, "Hi.\nthere", "Hi.\n", "there", mark(".")}}},
        {"CR LF is one separator character", {{Step::partial, "Hi.\r\nthere", "Hi.\r\n", "there", mark(".")}}},
        {"only the last mark counts", {{Step::partial, "A. B. C", "A. B. ", "C", mark(".")}}},
        {"a mark with a combining accent is no mark", {{Step::partial, "Hi.\u0301 x", "", "Hi.\u0301 x", std::nullopt}}},
        {"a partial without a mark replaces the ghost",
         {{Step::partial, "Hello. wor", "Hello. ", "wor", mark(".")},
          {Step::partial, "world", "Hello. ", "world", std::nullopt},
          {Step::partial, "", "Hello. ", "", std::nullopt}}},
        {"end of utterance and manual commit add one space",
         {{Step::partial, "Hello there", "", "Hello there", std::nullopt},
          {Step::eou, "", "Hello there", "", eouReason},
          {Step::partial, "how are", "Hello there", "how are", std::nullopt},
          {Step::manual, "", "Hello there how are", "", manualReason}}},
        {"after an utterance the next partial follows without a separator",
         {{Step::partial, "Hello there", "", "Hello there", std::nullopt},
          {Step::eou, "", "Hello there", "", eouReason},
          {Step::partial, "how are.", "Hello therehow are. ", "", mark(".")}}},
        {"a commit with an empty ghost still gives its reason",
         {{Step::eou, "", "", "", eouReason}, {Step::manual, "", "", "", manualReason}}},
        {"no space after committed white space",
         {{Step::partial, "Hi. x", "Hi. ", "x", mark(".")}, {Step::eou, "", "Hi. x", "", eouReason}}},
        {"reset empties both texts",
         {{Step::partial, "Hi. x", "Hi. ", "x", mark(".")}, {Step::reset, "", "", "", std::nullopt}}},
        {"a quiet period commits the ghost",
         {{Step::partial, "Hi. x", "Hi. ", "x", mark(".")},
          {Step::partial, "there", "Hi. ", "there", std::nullopt},
          {Step::wait, "", "Hi. there", "", timeoutReason, 1.5}}},
    };
    for (const auto& sequence : sequences) {
        reported_.clear();
        const auto layer = make();
        for (const auto& step : sequence.steps) {
            // Reset and wait return nothing, so for them the step checks the last reported update.
            // The other operations return their update, which must also be the last one reported.
            const CommitLayerUpdate update = [&] {
                switch (step.op) {
                    case Step::partial: return layer->processPartialText(step.text);
                    case Step::eou: return layer->processEOU();
                    case Step::manual: return layer->manualCommit();
                    case Step::reset: layer->reset(); break;
                    case Step::wait: timer_->advance(step.seconds); break;
                }
                return reported_.back();
            }();
            EXPECT_EQ(update.committedText(), step.committed) << sequence.name;
            EXPECT_EQ(update.ghostText(), step.ghost) << sequence.name;
            EXPECT_EQ(update.totalText(), step.committed + step.ghost) << sequence.name;
            EXPECT_EQ(update.lastCommitReason(), step.reason) << sequence.name;
            EXPECT_EQ(reported_.back(), update) << sequence.name << ": the callback saw another update";
        }
    }
}

TEST_F(PunctuationCommitLayerTest, TheQuietPeriodCommitsOnlyAfterTheLastPartial) {
    // Wall time 1000 makes the timeout update's timestamp 1000 + 1 + 1 + 0.5 = 1002.5.
    timer_->clock().setWallTime(1000);
    const auto layer = make();
    layer->processPartialText("one");
    timer_->advance(1.0);
    layer->processPartialText("one two");
    timer_->advance(1.0);  // the first partial's timer falls due here and does nothing
    EXPECT_EQ(reported_.size(), 2u);
    timer_->advance(0.5);  // exactly the timeout after the second partial
    ASSERT_EQ(reported_.size(), 3u);
    EXPECT_EQ(reported_.back().committedText(), "one two");
    EXPECT_EQ(reported_.back().lastCommitReason(), timeoutReason);
    EXPECT_EQ(reported_.back().timestamp(), 1002.5);
    // Once the ghost is committed, nothing more fires however far the clock runs.
    timer_->advance(10);
    EXPECT_EQ(reported_.size(), 3u);
}

TEST_F(PunctuationCommitLayerTest, TimersThatCannotCommitDoNothing) {
    {
        // With commitOnTimeout false the timer reports nothing, but the ghost still waits and a
        // manual commit takes it.
        const auto layer = make(false);
        layer->processPartialText("pending");
        timer_->advance(5);
        EXPECT_EQ(reported_.size(), 1u) << "commitOnTimeout false";
        EXPECT_EQ(layer->manualCommit().committedText(), "pending");
    }
    // Each operation here reports its own update after the partial's, reset included. The count
    // staying at two shows the earlier timer adds nothing.
    for (const auto& interrupt : {Step::eou, Step::manual, Step::reset}) {
        reported_.clear();
        const auto layer = make();
        layer->processPartialText("pending");
        if (interrupt == Step::eou) layer->processEOU();
        if (interrupt == Step::manual) layer->manualCommit();
        if (interrupt == Step::reset) layer->reset();
        timer_->advance(5);
        EXPECT_EQ(reported_.size(), 2u) << "an operation outdates the timer";
    }
    reported_.clear();
    // An empty partial starts no timed commit, and a timer left by a destroyed layer must not
    // report anything.
    auto layer = make();
    layer->processPartialText("");
    timer_->advance(5);
    EXPECT_EQ(reported_.size(), 1u) << "an empty ghost builds no update";
    layer->processPartialText("gone");
    layer.reset();
    timer_->advance(5);
    EXPECT_EQ(reported_.size(), 2u) << "a released layer's timer does nothing";
}

TEST_F(PunctuationCommitLayerTest, RefusesSettingsItCannotHonour) {
    // Negative, NaN, infinite and 9.3e9-second timeouts are refused, while 0 and 9.2e9 are
    // accepted. Each mark must be one character, where a letter with a combining accent counts as
    // one.
    for (const double timeout : {-0.5, std::nan(""), std::numeric_limits<double>::infinity(), 9.3e9}) {
        EXPECT_THROW(PunctuationCommitLayer::make(timeout, {"."}, true, timer_), std::invalid_argument) << timeout;
    }
    EXPECT_NO_THROW(PunctuationCommitLayer::make(0, {"."}, true, timer_));
    EXPECT_NO_THROW(PunctuationCommitLayer::make(9.2e9, {"."}, true, timer_));
    for (const char* marks : {"", "..", ".\u0301x"}) {
        EXPECT_THROW(PunctuationCommitLayer::make(1, {marks}, true, timer_), std::invalid_argument) << marks;
    }
    EXPECT_NO_THROW(PunctuationCommitLayer::make(1, {"\u3002", "e\u0301"}, true, timer_));
}

TEST_F(PunctuationCommitLayerTest, ACallbackCallingTheLayerIsALogicErrorNotADeadlock) {
    const auto layer = make();
    std::string caught;
    // The callback runs while the layer is busy, so calling back into it throws logic_error
    // instead of blocking. The final manual commit of x shows the layer is still usable
    // afterwards.
    layer->setUpdateCallback([&](const CommitLayerUpdate&) {
        try {
            layer->manualCommit();
        } catch (const std::logic_error& error) {
            caught = error.what();
        }
    });
    layer->processPartialText("x");
    EXPECT_EQ(caught, "A commit layer's update callback may not call the layer");
    EXPECT_EQ(layer->manualCommit().committedText(), "x");
}

TEST_F(PunctuationCommitLayerTest, ConcurrentCallersAreSerialised) {
    // Four threads each send 200 partials ending in a mark. 800 updates and a committed text of
    // 800 copies of "ab. " show no call was lost or interleaved.
    const auto layer = make(true, 1.0, {"."});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&layer] {
            for (int i = 0; i < 200; ++i) layer->processPartialText("ab.");
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(reported_.size(), 800u);
    std::string expected;
    for (int i = 0; i < 800; ++i) expected += "ab. ";
    EXPECT_EQ(reported_.back().committedText(), expected);
}

TEST_F(PunctuationCommitLayerTest, IllFormedTextIsSlicedFromTheCallersBytes) {
    const auto layer = make();
    // 0xFF and a lone trailing 0xC3 are not valid UTF-8; the layer still splits after the mark and
    // its space and returns the caller's bytes as they were.
    const auto update = layer->processPartialText("a\xFF. b\xC3");
    EXPECT_EQ(update.committedText(), "a\xFF. ");
    EXPECT_EQ(update.ghostText(), "b\xC3");
}

TEST(PunctuationCommitLayerTimerTest, WithoutATimerGivenTheEngineTimerThreadCommits) {
    // Given no executor, a zero timeout must still commit through the engine's own timer thread,
    // which the test awaits for up to 30 seconds; updates with other reasons are ignored.
    const auto layer = PunctuationCommitLayer::make(0, {"."}, true);
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommitLayerUpdate> committed;
    layer->setUpdateCallback([&](const CommitLayerUpdate& update) {
        if (update.lastCommitReason() != timeoutReason) return;
        const std::lock_guard lock(mutex);
        committed = update;
        changed.notify_all();
    });
    layer->processPartialText("soon");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return committed.has_value(); }));
    EXPECT_EQ(committed->committedText(), "soon");
}

TEST_F(PunctuationCommitLayerTest, AnUpdateKeepsItsTextWhileTheLayerGoesOn) {
    // Each update keeps its own texts: later partials, end of utterance and reset leave first and
    // second as they were. The third report is the end-of-utterance commit of "A. C. d".
    const auto layer = make();
    const auto first = layer->processPartialText("A. b");
    const auto second = layer->processPartialText("C. d");
    layer->processEOU();
    layer->reset();
    EXPECT_EQ(first.committedText(), "A. ");
    EXPECT_EQ(second.committedText(), "A. C. ");
    EXPECT_EQ(reported_[2].committedText(), "A. C. d");
}
