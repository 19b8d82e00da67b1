#include "app/PasteboardSnapshot.hpp"

namespace quenly {

PasteboardSnapshot PasteboardSnapshot::capture(platform::pasteboard::Pasteboard& pasteboard) {
    return PasteboardSnapshot{pasteboard.items()};
}

void PasteboardSnapshot::restore(platform::pasteboard::Pasteboard& pasteboard) const {
    // Nothing to do about a refusal: the caller has no better content to offer.
    (void)pasteboard.replaceContents(items);
}

}  // namespace quenly
