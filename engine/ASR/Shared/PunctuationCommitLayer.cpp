/*
 * Turns each streaming partial into committed text and a ghost tail, under one mutex. When a
 * partial contains a punctuation mark, everything through its last mark moves into the committed
 * string. Otherwise the whole partial becomes the ghost and a debounce timer is armed. Every text
 * operation and reset bumps a generation counter, so a timer posted earlier finds its generation
 * stale and does nothing. The committed text sits in a shared_ptr handed to each update, and it is
 * copied only when an update still holds it at the next append. Updates reach the callback on the
 * calling thread, and that thread is recorded so that a reentrant call throws instead of
 * deadlocking.
 */
#include "engine/ASR/Shared/PunctuationCommitLayer.hpp"

#include "platform/runtime/RunLoopExecutor.hpp"
#include "platform/text/UnicodeText.hpp"

#include <cmath>
#include <stdexcept>

namespace tessaro {

namespace {

using platform::text::UnicodeText;

// One timer thread serves every layer of the process; it lives as long as the process.
std::shared_ptr<platform::runtime::MainExecutor> engineTimer() {
    // The executor is never deleted. The no-op deleter lets the detached thread keep running it
    // after every shared_ptr to it is gone.
    static const std::shared_ptr<platform::runtime::MainExecutor> timer = [] {
        auto* executor = new platform::runtime::RunLoopExecutor();
        std::thread([executor] { executor->run(); }).detach();
        return std::shared_ptr<platform::runtime::MainExecutor>(executor, [](platform::runtime::MainExecutor*) {});
    }();
    return timer;
}

double checkedTimeout(double seconds) {
    // The bound keeps the timeout expressible as signed 64-bit nanoseconds; 10 seconds is 1e10 and
    // passes.
    if (!std::isfinite(seconds) || seconds < 0 || seconds * 1e9 > 9223372036854775807.0) {
        throw std::invalid_argument("debounceTimeout must be finite, not negative and at most 2^63 - 1 nanoseconds");
    }
    return seconds;
}

std::set<std::string> composedMarks(const std::set<std::string>& marks) {
    std::set<std::string> composed;
    for (const auto& mark : marks) {
        // Boundaries include both ends, so exactly one grapheme gives two entries: its start and
        // its end.
        if (UnicodeText::graphemeBoundaries(mark).size() != 2) {
            throw std::invalid_argument("A punctuation mark must be exactly one character");
        }
        // Marks are stored in NFC, and processPartialText normalises each candidate character the
        // same way. This lets composed and decomposed forms of a mark match.
        composed.insert(UnicodeText::normalizeNfc(mark));
    }
    return composed;
}

bool isWhitespace(std::string_view character) {
    const auto scalars = UnicodeText::scalars(character);
    return !scalars.empty() && UnicodeText::isWhitespaceOrNewline(scalars.front());
}

std::string_view between(std::string_view text, std::size_t from, std::size_t to) { return text.substr(from, to - from); }

// Appends the ghost to the committed text with one space between, unless the
// committed text is empty or already ends in white space.
void appendGhost(std::string& committed, std::string& ghost) {
    if (ghost.empty()) return;
    if (!committed.empty()) {
        const auto boundaries = UnicodeText::graphemeBoundaries(committed);
        // This is the start of the last grapheme. The committed text is not empty here, so there
        // are at least two boundaries.
        const auto lastStart = boundaries[boundaries.size() - 2];
        if (!isWhitespace(between(committed, lastStart, committed.size()))) committed += ' ';
    }
    committed += ghost;
    ghost.clear();
}

}  // namespace

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::make(
    double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout,
    std::shared_ptr<platform::runtime::MainExecutor> timer, std::shared_ptr<const platform::runtime::Clock> clock) {
    return std::make_shared<PunctuationCommitLayer>(MadeByMake{}, debounceTimeout, std::move(punctuationMarks),
                                                    commitOnTimeout, std::move(timer), std::move(clock));
}

PunctuationCommitLayer::PunctuationCommitLayer(MadeByMake, double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout,
                                               std::shared_ptr<platform::runtime::MainExecutor> timer,
                                               std::shared_ptr<const platform::runtime::Clock> clock)
    : debounceTimeout_(checkedTimeout(debounceTimeout)),
      punctuationMarks_(composedMarks(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      timer_(timer ? std::move(timer) : engineTimer()),
      clock_(clock ? std::move(clock) : std::make_shared<platform::runtime::SystemClock>()) {}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(std::string_view text) {
    const auto lock = enter();
    // A new partial supersedes any pending timeout commit, whether or not it commits anything
    // itself.
    invalidateDebounce();
    const auto boundaries = UnicodeText::graphemeBoundaries(text);
    const std::size_t characters = boundaries.size() - 1;
    std::size_t mark = characters;
    // Scanning backwards makes the commit stop at the last mark in the partial.
    for (std::size_t k = characters; k-- > 0;) {
        if (punctuationMarks_.contains(UnicodeText::normalizeNfc(between(text, boundaries[k], boundaries[k + 1])))) {
            mark = k;
            break;
        }
    }
    // With no mark, the whole partial replaces the ghost and a fresh quiet period starts.
    if (mark == characters) {
        ghostText_ = std::string(text);
        startDebounceTimer();
        const auto update = build(std::nullopt);
        report(update);
        return update;
    }
    std::size_t tail = mark + 1;
    while (tail < characters && isWhitespace(between(text, boundaries[tail], boundaries[tail + 1]))) ++tail;
    const std::size_t afterMark = boundaries[mark + 1];
    const std::size_t ghostStart = boundaries[tail];
    auto& committed = committedForAppend();
    committed += text.substr(0, afterMark);
    // With no white space after the mark, one space is inserted, so "Hi.there" commits "Hi. " and
    // leaves the ghost "there". Existing white space is committed exactly as it is.
    committed += ghostStart == afterMark ? std::string_view(" ") : between(text, afterMark, ghostStart);
    ghostText_ = std::string(text.substr(ghostStart));
    const auto update = build(CommitReason{CommitReason::Kind::punctuation,
                                           std::string(between(text, boundaries[mark], afterMark))});
    report(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitAndReport(CommitReason::Kind::endOfUtterance); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitAndReport(CommitReason::Kind::manualCommit); }

void PunctuationCommitLayer::reset() {
    const auto lock = enter();
    invalidateDebounce();
    // Uses a fresh string rather than clear(), so updates already handed out keep their committed
    // text.
    committedText_ = std::make_shared<std::string>();
    ghostText_.clear();
    report(build(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    const auto lock = enter();
    updateCallback_ = std::move(callback);
}

std::unique_lock<std::mutex> PunctuationCommitLayer::enter() {
    // Only the thread running the callback matches here; other threads simply wait on the mutex
    // until the report ends.
    if (reportingThread_.load() == std::this_thread::get_id()) {
        throw std::logic_error("A commit layer's update callback may not call the layer");
    }
    return std::unique_lock(mutex_);
}

void PunctuationCommitLayer::invalidateDebounce() { ++debounceGeneration_; }

void PunctuationCommitLayer::startDebounceTimer() {
    invalidateDebounce();
    if (!commitOnTimeout_) return;
    // The weak pointer means a pending timer neither keeps the layer alive nor touches a destroyed
    // one. The captured generation lets the layer recognise a superseded timer.
    timer_->postAfter(debounceTimeout_, [layer = weak_from_this(), generation = debounceGeneration_] {
        if (const auto alive = layer.lock()) alive->commitOnTimer(generation);
    });
}

void PunctuationCommitLayer::commitOnTimer(std::uint64_t generation) {
    const std::lock_guard lock(mutex_);
    // Locks directly, without enter()'s reentry check. A stale generation or an empty ghost leaves
    // nothing to commit and nothing to report.
    if (debounceGeneration_ != generation || ghostText_.empty()) return;
    appendGhost(committedForAppend(), ghostText_);
    try {
        report(build(CommitReason{CommitReason::Kind::debounceTimeout, {}}));
    } catch (...) {
        // Nobody waits on a timeout commit to hear of a failing callback; the timer thread goes on.
    }
}

CommitLayerUpdate PunctuationCommitLayer::commitAndReport(CommitReason::Kind kind) {
    const auto lock = enter();
    invalidateDebounce();
    // The update is built and reported even when there was no ghost to commit.
    if (!ghostText_.empty()) appendGhost(committedForAppend(), ghostText_);
    const auto update = build(CommitReason{kind, {}});
    report(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::build(std::optional<CommitReason> reason) const {
    // The timestamp is read from the clock each time an update is built.
    return {committedText_, ghostText_, std::move(reason), clock_->wallTime()};
}

// Appends in place while no update shares the text, else to a copy.
std::string& PunctuationCommitLayer::committedForAppend() {
    // A count above 1 means an update still shares the string, and appending in place would change
    // text that was already reported.
    if (committedText_.use_count() > 1) committedText_ = std::make_shared<std::string>(*committedText_);
    return *committedText_;
}

void PunctuationCommitLayer::report(const CommitLayerUpdate& update) {
    if (!updateCallback_) return;
    // Records the reporting thread so that enter() can refuse reentry. It is cleared both on
    // return and when the callback throws, and the exception is then passed on to the caller.
    reportingThread_.store(std::this_thread::get_id());
    try {
        updateCallback_(update);
    } catch (...) {
        reportingThread_.store({});
        throw;
    }
    reportingThread_.store({});
}

}  // namespace tessaro
