#pragma once

#include "platform/pasteboard/Pasteboard.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform::pasteboard {

class X11SelectionOwner;
class X11SelectionReader;

struct X11ClipboardLimits {
    double targetTimeout = 0.3;             // seconds for one representation
    double snapshotTimeout = 1.0;           // seconds for all of them
    std::size_t snapshotBytes = 32u << 20;  // bytes for all of them
    double handOffTimeout = 2.0;            // seconds for the clipboard manager
};

// The X11 CLIPBOARD. Our content is offered by a selection owner on its own
// connection and thread, so a paste never waits on the main loop; another
// client's content is read on a second connection within bounds.
class X11Clipboard final : public Pasteboard {
public:
    // Nothing when the display cannot be opened or lacks the XFIXES extension.
    static std::unique_ptr<X11Clipboard> open(const std::optional<std::string>& displayName = std::nullopt,
                                              X11ClipboardLimits limits = {});
    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::int64_t changeCount() const override;
    std::vector<PasteboardItem> items() override;
    bool replaceContents(std::vector<PasteboardItem> items) override;
    std::uint64_t answeredStringRequests() const override;
    void setStringRequestObserver(std::function<void()> observer) override;

    // At quit: while we own the clipboard, hands its content to a running
    // clipboard manager (SAVE_TARGETS). False when there is none or it did
    // not confirm in time.
    bool handOffToClipboardManager();

private:
    X11Clipboard(std::unique_ptr<X11SelectionOwner> owner, std::unique_ptr<X11SelectionReader> reader);

    std::unique_ptr<X11SelectionOwner> owner_;
    std::unique_ptr<X11SelectionReader> reader_;
};

}  // namespace platform::pasteboard
