/*
 * Puts text on the clipboard for a synthetic paste and later puts back what was there. begin
 * snapshots the clipboard and writes the text, restoreAfterPaste starts a coroutine that waits
 * restoreDelay and then, if no string request has been answered since the chord, up to
 * restoreBound. restore writes the snapshot back only while the change count still matches our
 * write. pending_ holds the single outstanding write and waiting_ the single running restoration;
 * a new call replaces each rather than queueing.
 */
#include "app/TemporaryPasteboardTransfer.hpp"

#include <utility>

namespace quenly {

using platform::pasteboard::PasteboardItem;
using platform::runtime::sleepFor;
using platform::runtime::Task;

// Construction goes through a shared_ptr because observeStringRequests needs weak_from_this, which
// is empty until an owning shared_ptr exists.
std::shared_ptr<TemporaryPasteboardTransfer> TemporaryPasteboardTransfer::create(
    platform::runtime::MainExecutor& executor, std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard) {
    std::shared_ptr<TemporaryPasteboardTransfer> transfer(
        new TemporaryPasteboardTransfer(executor, std::move(pasteboard)));
    transfer->observeStringRequests();
    return transfer;
}

TemporaryPasteboardTransfer::TemporaryPasteboardTransfer(platform::runtime::MainExecutor& executor,
                                                         std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard)
    : executor_(executor), pasteboard_(std::move(pasteboard)) {}

TemporaryPasteboardTransfer::~TemporaryPasteboardTransfer() { pasteboard_->setStringRequestObserver({}); }

void TemporaryPasteboardTransfer::observeStringRequests() {
    // The observer only posts to the executor; through the weak pointer, a post that arrives after
    // destruction does nothing.
    pasteboard_->setStringRequestObserver([weak = weak_from_this(), &executor = executor_] {
        executor.post([weak] {
            if (const auto self = weak.lock()) {
                self->stringRequestAnswered();
            }
        });
    });
}

std::optional<TemporaryPasteboardTransfer::Uuid> TemporaryPasteboardTransfer::begin(std::string_view text) {
    thread_.check();
    if (text.empty()) {
        return std::nullopt;
    }
    // Back-to-back pastes keep the content from before the first one.
    PasteboardSnapshot snapshot = pending_ && pasteboard_->changeCount() == pending_->changeCount
                                      ? pending_->snapshot
                                      : PasteboardSnapshot::capture(*pasteboard_);

    PasteboardItem item = PasteboardItem::string(text);
    // Beside the string, the item carries the history-exclusion types with empty values and a
    // concealed hint.
    for (const std::string_view type : historyExclusionTypes) {
        item.values.push_back({std::string(type), ""});
    }
    item.values.push_back({std::string(platform::pasteboard::concealedHintType),
                           std::string(platform::pasteboard::concealedHintValue)});

    // On a refused write the snapshot is put back and any earlier pending write is forgotten,
    // since the clipboard has been rewritten.
    if (!pasteboard_->replaceContents({std::move(item)})) {
        snapshot.restore(*pasteboard_);
        pending_.reset();
        return std::nullopt;
    }
    const Uuid id = Uuid::random();
    // The change count is read after our write, so restore can tell whether anyone else has
    // written since.
    pending_ = Pending{id, std::move(snapshot), pasteboard_->changeCount()};
    return id;
}

void TemporaryPasteboardTransfer::restore(const Uuid& id) {
    thread_.check();
    if (!pending_ || pending_->id != id) {
        return;
    }
    // Pending is cleared before restoring, so a second restore with the same id does nothing.
    const Pending pending = std::move(*pending_);
    pending_.reset();
    // If another writer changed the clipboard after ours, their content is left alone.
    if (pasteboard_->changeCount() == pending.changeCount) {
        pending.snapshot.restore(*pasteboard_);
    }
}

void TemporaryPasteboardTransfer::dropPending() {
    thread_.check();
    pending_.reset();
}

void TemporaryPasteboardTransfer::restoreAfterPaste(const Uuid& id, std::uint64_t answeredBeforeChord) {
    thread_.check();
    if (waiting_) {
        waiting_->task.cancel();  // its restoration finds a newer pending write and does nothing
    }
    waiting_ = Waiting{id, answeredBeforeChord, false, platform::runtime::spawn(executor_, restoration(weak_from_this(), id))};
}

void TemporaryPasteboardTransfer::restorePendingNow() {
    thread_.check();
    if (waiting_) {
        waiting_->task.cancel();
        waiting_.reset();
    }
    if (pending_) {
        restore(pending_->id);
    }
}

bool TemporaryPasteboardTransfer::answeredSinceChord(const Waiting& waiting) const {
    return pasteboard_->answeredStringRequests() > waiting.answeredBeforeChord;
}

void TemporaryPasteboardTransfer::stringRequestAnswered() {
    // Only after the first delay does an answered request cut the wait short; cancelling makes the
    // second sleep end early, and the coroutine then restores at once.
    if (waiting_ && waiting_->pastDelay && answeredSinceChord(*waiting_)) {
        waiting_->task.cancel();  // ends the restoration's wait
    }
}

Task<> TemporaryPasteboardTransfer::restoration(std::weak_ptr<TemporaryPasteboardTransfer> weak, Uuid id) {
    // A cancelled wait (the application quits, or the text was fetched) restores at once.
    const bool waited = co_await sleepFor(restoreDelay);
    if (waited) {
        bool awaitRequest = false;
        if (const auto self = weak.lock(); self && self->waiting_ && self->waiting_->id == id) {
            // If the text was fetched before the delay ended there is nothing to wait for;
            // otherwise the coroutine waits out the rest of restoreBound.
            awaitRequest = !self->answeredSinceChord(*self->waiting_);
            self->waiting_->pastDelay = true;
        }
        if (awaitRequest) {
            co_await sleepFor(restoreBound - restoreDelay);
        }
    }
    if (const auto self = weak.lock()) {
        if (self->waiting_ && self->waiting_->id == id) {
            // waiting_ is cleared only while it is still ours, so a newer restoration's record
            // survives; restore also ignores a stale id.
            self->waiting_.reset();
        }
        self->restore(id);
    }
}

}  // namespace quenly
