#pragma once

#include "app/DailyNoteDocument.hpp"
#include "app/DailyNoteGrouping.hpp"
#include "app/NotesDayDraftEditor.hpp"
#include "app/NotesPageModel.hpp"
#include "platform/foundation/Calendar.hpp"
#include "platform/foundation/TimeZone.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace quenly {

// The locale and time zone the notes page formats in, and its idea of now.
struct NotesLocale {
    std::string identifier;  // an ICU locale identifier
    platform::foundation::TimeZone timeZone;
    Date now;

    // The user's locale and zone at this moment.
    static NotesLocale current();
    platform::foundation::Calendar calendar() const;
    bool isToday(Date date) const;
    // "December 11, 2026", "Friday", "December 2026", "9:41 AM", "Fri 11" in US English.
    std::string date(Date date) const;
    std::string weekday(Date date) const;
    std::string month(Date date) const;
    std::string time(Date date) const;
    std::string shortDay(Date date) const;
};

// The texts of the notes page.
struct NotesPresentation {
    // "1 note", otherwise the count with the locale's grouping and " notes".
    static std::string noteCount(std::size_t count, const NotesLocale& locale);
    static std::optional<std::string> saveStatusAccessibilityLabel(const NotesSaveStatus& status);
    // "Friday December 11, 2026, 3 notes", after the title when the day has one.
    static std::string dayAccessibilityLabel(const DailyNoteDocument& document, const NotesLocale& locale);
    // The heading in reading mode: the title on one line, else "Today", else the weekday.
    static std::string dayTitle(const DailyNoteDocument& document, const NotesLocale& locale);
    // The tree's day row: "Today", else the short weekday and day.
    static std::string dayRowTitle(const DailyNoteDocument& document, const NotesLocale& locale);
    static std::string monthAccessibilityLabel(const NotesMonthGroup& group, const NotesLocale& locale);
    static std::string sectionAccessibilityLabel(const DailyNoteSection& section, const NotesLocale& locale);
    static std::string entryAccessibilityLabel(const DailyNoteEntry& entry, const NotesLocale& locale);
    static std::string entryFieldTitle(const DailyNoteEntry& entry, const NotesLocale& locale);

    // The sort button names the order in force.
    static std::string sortTitle(NotesEntryOrder order);
    static std::string sortToolTip(NotesEntryOrder order);
    static std::string sortAccessibilityLabel(NotesEntryOrder order);
    static std::string editAccessibilityLabel(const DailyNoteDocument& document, NotesReaderMode mode,
                                              const NotesLocale& locale);
};

}  // namespace quenly
