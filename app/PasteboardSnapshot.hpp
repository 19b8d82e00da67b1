#pragma once

#include "platform/pasteboard/Pasteboard.hpp"

#include <vector>

namespace quenly {

// The whole content of a pasteboard, to put back later.
struct PasteboardSnapshot {
    using Item = platform::pasteboard::PasteboardItem;

    std::vector<Item> items;

    static PasteboardSnapshot capture(platform::pasteboard::Pasteboard& pasteboard);
    // Clears the pasteboard and writes the saved items; an empty snapshot
    // leaves it cleared.
    void restore(platform::pasteboard::Pasteboard& pasteboard) const;

    bool operator==(const PasteboardSnapshot&) const = default;
};

}  // namespace quenly
