#pragma once

#include "platform/runtime/Clock.hpp"
#include "platform/runtime/MainExecutor.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace tessaro {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind;
    std::string mark;  // the punctuation mark; empty for the other kinds

    bool operator==(const CommitReason&) const = default;
};

// One state of the layer. The committed text is shared with the layer until it
// next commits, so an hour of updates does not copy an hour of text each time;
// the total is built when asked for.
class CommitLayerUpdate {
public:
    CommitLayerUpdate(std::shared_ptr<const std::string> committedText, std::string ghostText,
                      std::optional<CommitReason> lastCommitReason, double timestamp)
        : committedText_(std::move(committedText)),
          ghostText_(std::move(ghostText)),
          lastCommitReason_(std::move(lastCommitReason)),
          timestamp_(timestamp) {}

    const std::string& committedText() const { return *committedText_; }
    const std::string& ghostText() const { return ghostText_; }
    // The committed text immediately followed by the ghost text.
    std::string totalText() const { return *committedText_ + ghostText_; }
    const std::optional<CommitReason>& lastCommitReason() const { return lastCommitReason_; }
    double timestamp() const { return timestamp_; }  // wall time, seconds since 1970

    bool operator==(const CommitLayerUpdate& other) const {
        return committedText() == other.committedText() && ghostText_ == other.ghostText_ &&
               lastCommitReason_ == other.lastCommitReason_ && timestamp_ == other.timestamp_;
    }

private:
    std::shared_ptr<const std::string> committedText_;
    std::string ghostText_;
    std::optional<CommitReason> lastCommitReason_;
    double timestamp_;
};

// Splits a streaming recogniser's partial text into committed text, which no
// longer changes, and a ghost tail the next partial may rewrite. Text commits
// through the last punctuation mark of a partial, after a quiet period (when
// enabled), at the end of an utterance or on request. Each partial holds only
// the text not yet committed. Operations run one at a time; every update goes
// to the callback, with the layer's lock held, before the operation returns.
class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // Marks are single characters. The quiet period runs on `timer` (by default
    // one engine-wide timer thread) and timestamps come from `clock`. Throws
    // std::invalid_argument for a timeout that is negative, not finite or beyond
    // 2^63 - 1 nanoseconds, and for a mark that is not exactly one character.
    static std::shared_ptr<PunctuationCommitLayer> make(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout,
                                                        std::shared_ptr<platform::runtime::MainExecutor> timer = nullptr,
                                                        std::shared_ptr<const platform::runtime::Clock> clock = nullptr);

    CommitLayerUpdate processPartialText(std::string_view text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();
    void setUpdateCallback(UpdateCallback callback);

    // A callback that calls back into the layer gets std::logic_error.

private:
    struct MadeByMake {};

public:
    PunctuationCommitLayer(MadeByMake, double debounceTimeout, std::set<std::string> punctuationMarks,
                           bool commitOnTimeout, std::shared_ptr<platform::runtime::MainExecutor> timer,
                           std::shared_ptr<const platform::runtime::Clock> clock);

private:
    std::unique_lock<std::mutex> enter();
    void invalidateDebounce();
    void startDebounceTimer();
    void commitOnTimer(std::uint64_t generation);
    CommitLayerUpdate commitAndReport(CommitReason::Kind kind);
    CommitLayerUpdate build(std::optional<CommitReason> reason) const;
    std::string& committedForAppend();
    void report(const CommitLayerUpdate& update);

    const double debounceTimeout_;
    const std::set<std::string> punctuationMarks_;  // in composed form
    const bool commitOnTimeout_;
    const std::shared_ptr<platform::runtime::MainExecutor> timer_;
    const std::shared_ptr<const platform::runtime::Clock> clock_;

    std::mutex mutex_;
    std::shared_ptr<std::string> committedText_ = std::make_shared<std::string>();
    std::string ghostText_;
    std::uint64_t debounceGeneration_ = 0;
    UpdateCallback updateCallback_;
    std::atomic<std::thread::id> reportingThread_{};
};

}  // namespace tessaro
