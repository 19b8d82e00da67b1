/*
 * Stands in for the system clipboard in memory. A write bumps changeCount and marks the content as
 * ours, copyFromOtherClient hands ownership to another client, and requestString plays another
 * client asking for our string.
 */
#include "platform/pasteboard/InMemoryPasteboard.hpp"

#include <algorithm>

namespace platform::pasteboard {

bool InMemoryPasteboard::replaceContents(std::vector<PasteboardItem> items) {
    // Counted before the refusal check, so refused writes also show up in writeAttempts.
    ++writeAttempts_;
    if (refusals_ > 0) {
        --refusals_;
        return false;
    }
    items_ = std::move(items);
    ownedByUs_ = true;
    ++changeCount_;
    return true;
}

void InMemoryPasteboard::copyFromOtherClient(std::vector<PasteboardItem> items) {
    items_ = std::move(items);
    ownedByUs_ = false;
    ++changeCount_;
}

bool InMemoryPasteboard::requestString() {
    if (!ownedByUs_ || items_.empty()) {
        return false;
    }
    const auto& values = items_.front().values;
    // Only the first item is examined, and only for the first string type.
    const bool hasString = std::any_of(values.begin(), values.end(), [](const PasteboardValue& value) {
        return value.type == stringTypes[0];
    });
    if (!hasString) {
        return false;
    }
    ++answered_;
    // The observer runs on the calling thread, after the count has gone up.
    if (observer_) {
        observer_();
    }
    return true;
}

}  // namespace platform::pasteboard
