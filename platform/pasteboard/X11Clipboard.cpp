/*
 * Implements the Pasteboard interface for the X11 CLIPBOARD by pairing a selection owner, which
 * offers our content, with a selection reader, which fetches another client's content. Reads ask
 * the owner first and use the reader only when we do not hold the selection. Writes, the change
 * count, the string-request count, the observer and the clipboard-manager hand-off all go to the
 * owner.
 */
#include "platform/pasteboard/X11Clipboard.hpp"

#include "platform/pasteboard/X11SelectionOwner.hpp"
#include "platform/pasteboard/X11SelectionReader.hpp"

#include <algorithm>

namespace platform::pasteboard {

std::unique_ptr<X11Clipboard> X11Clipboard::open(const std::optional<std::string>& displayName,
                                                 X11ClipboardLimits limits) {
    // Both connections open the same display, and a null name lets Xlib take the default display.
    const char* name = displayName ? displayName->c_str() : nullptr;
    auto owner = X11SelectionOwner::open(name, limits.handOffTimeout);
    auto reader = X11SelectionReader::open(
        name, {limits.targetTimeout, limits.snapshotTimeout, limits.snapshotBytes});
    // Both halves are required; if one failed, the other's unique_ptr is destroyed on return,
    // which closes its connection.
    if (!owner || !reader) {
        return nullptr;
    }
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(owner), std::move(reader)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<X11SelectionOwner> owner, std::unique_ptr<X11SelectionReader> reader)
    : owner_(std::move(owner)), reader_(std::move(reader)) {}

X11Clipboard::~X11Clipboard() = default;

std::int64_t X11Clipboard::changeCount() const { return owner_->changeCount(); }

std::vector<PasteboardItem> X11Clipboard::items() {
    // While we own the selection, our own content is returned directly, with no round trip through
    // the server back to ourselves.
    if (auto own = owner_->ownedContent()) {
        return {PasteboardItem{std::move(*own)}};
    }
    // A nullopt from the reader means no client owns the CLIPBOARD, so the result is an empty list
    // rather than one empty item.
    auto values = reader_->read();
    if (!values) {
        return {};
    }
    return {PasteboardItem{std::move(*values)}};
}

// The X11 clipboard holds one item: later items add only the types the first lacks.
bool X11Clipboard::replaceContents(std::vector<PasteboardItem> items) {
    std::vector<PasteboardValue> values;
    for (auto& item : items) {
        for (auto& value : item.values) {
            // The first occurrence of a type wins: items [{text A, html B}, {text C, png D}] are
            // written as text A, html B, png D.
            const bool known = std::any_of(values.begin(), values.end(),
                                           [&](const PasteboardValue& kept) { return kept.type == value.type; });
            if (!known) {
                values.push_back(std::move(value));
            }
        }
    }
    return owner_->write(std::move(values));
}

std::uint64_t X11Clipboard::answeredStringRequests() const { return owner_->answeredStringRequests(); }

void X11Clipboard::setStringRequestObserver(std::function<void()> observer) {
    owner_->setStringRequestObserver(std::move(observer));
}

bool X11Clipboard::handOffToClipboardManager() { return owner_->handOffToClipboardManager(); }

}  // namespace platform::pasteboard
