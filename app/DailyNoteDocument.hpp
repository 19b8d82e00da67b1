#pragma once

#include "app/Domain.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenly {

// One dictation in a day's note.
struct DailyNoteEntry {
    Uuid id;
    Date createdAt;
    std::string text;  // line breaks as LF
    Uuid transcriptID;

    bool operator==(const DailyNoteEntry&) const = default;

    // Earlier first; at equal times, the smaller identifier text first.
    static bool precedes(const DailyNoteEntry& a, const DailyNoteEntry& b);
    // Stable sort in entry order.
    static void sort(std::vector<DailyNoteEntry>& entries);
};

// One calendar day of notes.
struct DailyNoteDocument {
    std::string id;  // the day identifier, also the day file's name
    Date date;       // the start of the day
    std::optional<std::string> title;
    std::vector<DailyNoteEntry> entries;  // in entry order

    bool operator==(const DailyNoteDocument&) const = default;

    // Newest day first; at equal dates, the greater identifier first.
    static bool precedes(const DailyNoteDocument& a, const DailyNoteDocument& b);
    static void sort(std::vector<DailyNoteDocument>& documents);
};

// What one day file holds.
struct DailyNoteSnapshot {
    static constexpr std::int64_t currentSchemaVersion = 2;

    std::int64_t schemaVersion = currentSchemaVersion;
    DailyNoteDocument document;

    bool operator==(const DailyNoteSnapshot&) const = default;

    // Compact JSON, keys in the file format's order, no "title" key without a title. Throws
    // std::invalid_argument for a date that is not a finite number.
    std::string encoded() const;
    // Reads either key order and ignores unknown keys; a null title is no title. Throws
    // DecodingError for anything else that is not a day file of schema 1 or 2.
    static DailyNoteSnapshot decoded(std::string_view json);
};

}  // namespace quenly
