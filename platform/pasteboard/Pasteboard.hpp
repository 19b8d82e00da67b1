#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pasteboard {

// One representation of an item: its type (an X11 target name such as
// "UTF8_STRING" or "text/html") and its bytes.
struct PasteboardValue {
    std::string type;
    std::string data;

    bool operator==(const PasteboardValue&) const = default;
};

// One item on the pasteboard, its representations in the order it lists them.
struct PasteboardItem {
    std::vector<PasteboardValue> values;

    // The item that carries `text` as a string.
    static PasteboardItem string(std::string_view text);

    bool operator==(const PasteboardItem&) const = default;
};

// The types under which a string goes out, in this order.
inline constexpr std::string_view stringTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8"};

// Linux clipboard histories (Klipper, and those that follow it) skip content
// that carries this type with this value.
inline constexpr std::string_view concealedHintType = "x-kde-passwordManagerHint";
inline constexpr std::string_view concealedHintValue = "secret";

// The system clipboard. Every operation may be called from the main thread;
// reads and writes may block for their bounded time-outs.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Rises with each write through this object and whenever another client
    // becomes the owner.
    virtual std::int64_t changeCount() const = 0;

    // The current content; representations that cannot be read in time or
    // within the size cap are left out. An empty clipboard has no items.
    virtual std::vector<PasteboardItem> items() = 0;

    // Clears the clipboard and writes `items` in their place (none: the
    // clipboard stays empty). False when the write was refused.
    virtual bool replaceContents(std::vector<PasteboardItem> items) = 0;

    // How many requests of other clients for the string of our own content
    // have been answered so far.
    virtual std::uint64_t answeredStringRequests() const = 0;

    // Called, on any thread, after each such answer. An empty function removes it.
    virtual void setStringRequestObserver(std::function<void()> observer) = 0;
};

}  // namespace platform::pasteboard
