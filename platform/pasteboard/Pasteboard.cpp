/*
 * Builds a string item that holds the same text under each string type, in stringTypes order.
 */
#include "platform/pasteboard/Pasteboard.hpp"

namespace platform::pasteboard {

PasteboardItem PasteboardItem::string(std::string_view text) {
    PasteboardItem item;
    for (const std::string_view type : stringTypes) {
        item.values.push_back({std::string(type), std::string(text)});
    }
    return item;
}

}  // namespace platform::pasteboard
