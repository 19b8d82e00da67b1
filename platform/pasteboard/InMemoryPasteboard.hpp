#pragma once

#include "platform/pasteboard/Pasteboard.hpp"

namespace platform::pasteboard {

// A pasteboard held in memory, for tests and for programs without a display.
// Use it from one thread.
class InMemoryPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return changeCount_; }
    std::vector<PasteboardItem> items() override { return items_; }
    bool replaceContents(std::vector<PasteboardItem> items) override;
    std::uint64_t answeredStringRequests() const override { return answered_; }
    void setStringRequestObserver(std::function<void()> observer) override { observer_ = std::move(observer); }

    // Another client takes the clipboard with `items`.
    void copyFromOtherClient(std::vector<PasteboardItem> items);
    // Another client asks for the string of our content; unanswered (false)
    // when our content has no string or another client owns the clipboard.
    bool requestString();
    // Refuses the next `count` writes; the content stays as it was.
    void refuseNextWrites(int count) { refusals_ = count; }
    // Writes made through replaceContents(), refused ones included.
    int writeAttempts() const { return writeAttempts_; }

private:
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
    std::uint64_t answered_ = 0;
    std::function<void()> observer_;
    bool ownedByUs_ = false;
    int refusals_ = 0;
    int writeAttempts_ = 0;
};

}  // namespace platform::pasteboard
