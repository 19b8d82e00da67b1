#pragma once

#include "app/DailyNoteDocument.hpp"

#include <vector>

namespace quenly {

// A run of a day's entries without a pause of more than 15 minutes; for display only.
struct DailyNoteSection {
    Uuid id;        // of the first entry
    Date startedAt; // of the first entry
    std::vector<DailyNoteEntry> entries;

    bool operator==(const DailyNoteSection&) const = default;
};

class DailyNoteGrouping {
public:
    DailyNoteGrouping() = delete;

    // Entries in any order; each entry more than 900 s after the one before it opens a section.
    static std::vector<DailyNoteSection> sections(std::vector<DailyNoteEntry> entries);
};

}  // namespace quenly
