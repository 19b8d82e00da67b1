#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/DailyNoteGrouping.hpp"
#include "platform/foundation/Calendar.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quenly {

// One month of the notes tree.
struct NotesMonthGroup {
    std::string id;  // "%04d-%02d"
    Date month;      // its first instant
    std::vector<DailyNoteDocument> documents;  // newest first

    std::size_t noteCount() const;
    bool operator==(const NotesMonthGroup&) const = default;
};

enum class NotesReaderMode { reading, editing };

// What the reader shows.
struct NotesReaderState {
    std::optional<DailyNoteDocument> document;
    NotesReaderMode mode = NotesReaderMode::reading;

    bool operator==(const NotesReaderState&) const = default;
};

// The title field or one entry's field: what holds the keyboard focus in editing.
struct NotesEditorField {
    std::optional<Uuid> entry;  // none: the title

    static NotesEditorField title() { return {}; }
    static NotesEditorField entryField(Uuid id) { return {id}; }
    bool operator==(const NotesEditorField&) const = default;
};

enum class NotesEntryOrder { oldestFirst, newestFirst };

// The order chosen with the sort button for one day.
struct NotesOrderOverride {
    std::string dayID;
    NotesEntryOrder order;
};

struct NotesEntryOrdering {
    // The sections (in time order) as the order shows them.
    static std::vector<DailyNoteSection> arrange(NotesEntryOrder order, std::vector<DailyNoteSection> sections);
    // The override when it names the day; else newest first for a day on `now`'s date.
    static NotesEntryOrder order(const DailyNoteDocument& document, const std::optional<NotesOrderOverride>& override,
                                 Date now, const platform::foundation::Calendar& calendar);
    static NotesEntryOrder other(NotesEntryOrder order);
};

struct NotesMonthGrouping {
    // Months newest first, days newest first within them; a date the calendar cannot split
    // goes under "0000-00".
    static std::vector<NotesMonthGroup> groups(const std::vector<DailyNoteDocument>& documents,
                                               const platform::foundation::Calendar& calendar);
    static std::vector<DailyNoteDocument> newestFirst(std::vector<DailyNoteDocument> documents);
};

struct NotesSelection {
    // The requested day when it exists, else the newest day.
    static std::optional<DailyNoteDocument> resolve(const std::optional<std::string>& requested,
                                                    const std::vector<DailyNoteDocument>& documents);
    static std::optional<DailyNoteDocument> newest(const std::vector<DailyNoteDocument>& documents);
};

struct NotesTreeRouting {
    static std::vector<std::string> visibleDayIDs(const std::vector<NotesMonthGroup>& groups,
                                                  const std::set<std::string>& collapsedMonths);
    // The day an arrow key moves to from the focused day (else the shown one); none when the
    // start is hidden or the move stays in place.
    static std::optional<std::string> destination(long offset, const std::vector<NotesMonthGroup>& groups,
                                                  const std::set<std::string>& collapsedMonths,
                                                  const std::optional<std::string>& focusedDay,
                                                  const std::optional<std::string>& shownDay);
};

}  // namespace quenly
