/*
 * Builds the notes page's visible and spoken texts. NotesLocale holds a locale identifier, a time
 * zone and a fixed now, and formats dates with the platform DateFormatter. NotesPresentation joins
 * those strings with fixed English words, note counts and titles. Titles pass through shownTitle,
 * so headings and labels share the same one-line, non-blank form.
 */
#include "app/NotesPresentation.hpp"

#include "app/NoteText.hpp"
#include "platform/foundation/Locale.hpp"
#include "platform/text/DateFormatter.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <cctype>

namespace quenly {

namespace {

std::string lowerCased(std::string text) {
    // Lowers byte by byte. The unsigned char cast keeps bytes above 127 within tolower's defined
    // range. Here it is applied to the fixed English sort titles.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The title on one line, when it says anything.
std::optional<std::string> shownTitle(const DailyNoteDocument& document) {
    if (!document.title) return std::nullopt;
    std::string line = NoteText::singleLine(*document.title);
    // A title of only white space or line breaks counts as none, so the heading falls back to
    // Today or the weekday.
    if (NoteText::isBlank(line)) return std::nullopt;
    return line;
}

}  // namespace

NotesLocale NotesLocale::current() {
    // now is captured once, so a NotesLocale kept past midnight still judges Today by that
    // instant.
    return NotesLocale{platform::foundation::Locale::currentIdentifier(), platform::foundation::TimeZone::current(),
                       Date::now()};
}

platform::foundation::Calendar NotesLocale::calendar() const {
    return platform::foundation::Calendar(platform::foundation::Calendar::sunday, timeZone);
}

bool NotesLocale::isToday(Date date) const {
    const auto calendar = this->calendar();
    const auto day = calendar.dayComponents(date);
    // Both dates must split into components and match in this zone. For example, 23:30 and 00:10
    // the next day differ even if they share a UTC date.
    return day && day == calendar.dayComponents(now);
}

std::string NotesLocale::date(Date date) const {
    // Each call builds a formatter for the locale and zone with a pattern string. The formatter
    // produces the locale's own wording for that pattern.
    return platform::text::DateFormatter(identifier, timeZone).string(date, "yMMMMd");
}
std::string NotesLocale::weekday(Date date) const {
    return platform::text::DateFormatter(identifier, timeZone).string(date, "EEEE");
}
std::string NotesLocale::month(Date date) const {
    return platform::text::DateFormatter(identifier, timeZone).string(date, "MMMMy");
}
std::string NotesLocale::time(Date date) const {
    return platform::text::DateFormatter(identifier, timeZone).string(date, "jm");
}
// The weekday leads, as the tree reads down a week ("Fri 11"); a locale whose own pattern already
// leads with it keeps its separators ("Fr., 11.").
std::string NotesLocale::shortDay(Date date) const {
    const platform::text::DateFormatter formatter(identifier, timeZone);
    const std::string weekday = formatter.string(date, "EEE");
    std::string localized = formatter.string(date, "EEEd");
    // The prefix check tests whether the locale's own EEEd form begins with the abbreviated
    // weekday. If not, the fallback joins weekday, a space and the day number.
    if (localized.starts_with(weekday)) return localized;
    return weekday + " " + formatter.string(date, "d");
}

std::string NotesPresentation::noteCount(std::size_t count, const NotesLocale& locale) {
    // Only exactly one is singular. Zero and all other counts take the plural, so 0 gives "0
    // notes" and 1200 gives "1,200 notes" in US English.
    if (count == 1) return "1 note";
    return platform::text::NumberFormatter(locale.identifier).integer(static_cast<std::int64_t>(count)) + " notes";
}

std::optional<std::string> NotesPresentation::saveStatusAccessibilityLabel(const NotesSaveStatus& status) {
    switch (status.kind) {
        case NotesSaveStatus::Kind::idle:
            // Idle yields no label, so nothing is announced before a save starts.
            return std::nullopt;
        case NotesSaveStatus::Kind::saving:
            return "Saving\u2026";
        case NotesSaveStatus::Kind::saved:
            return "Saved to this computer";
        case NotesSaveStatus::Kind::failed:
            // reason carries the exception text the save loop caught.
            return "Couldn't save. " + status.reason;
    }
    // Reached only for a Kind value outside the four enumerators.
    return std::nullopt;
}

std::string NotesPresentation::dayAccessibilityLabel(const DailyNoteDocument& document, const NotesLocale& locale) {
    const std::string day = locale.weekday(document.date) + " " + locale.date(document.date) + ", " +
                            noteCount(document.entries.size(), locale);
    const auto title = shownTitle(document);
    // A shown title leads, so a day titled "Trip" reads "Trip, Friday December 11, 2026, 3 notes".
    return title ? *title + ", " + day : day;
}

std::string NotesPresentation::dayTitle(const DailyNoteDocument& document, const NotesLocale& locale) {
    if (const auto title = shownTitle(document)) return *title;
    // Without a title, the current day reads "Today" and any other day its full weekday name.
    return locale.isToday(document.date) ? "Today" : locale.weekday(document.date);
}

std::string NotesPresentation::dayRowTitle(const DailyNoteDocument& document, const NotesLocale& locale) {
    return locale.isToday(document.date) ? "Today" : locale.shortDay(document.date);
}

std::string NotesPresentation::monthAccessibilityLabel(const NotesMonthGroup& group, const NotesLocale& locale) {
    return locale.month(group.month) + ", " + noteCount(group.noteCount(), locale);
}

std::string NotesPresentation::sectionAccessibilityLabel(const DailyNoteSection& section, const NotesLocale& locale) {
    // For example, "Notes from 9:41 AM, 2 notes" for a section of two entries.
    return "Notes from " + locale.time(section.startedAt) + ", " + noteCount(section.entries.size(), locale);
}

std::string NotesPresentation::entryAccessibilityLabel(const DailyNoteEntry& entry, const NotesLocale& locale) {
    return locale.time(entry.createdAt) + ". " + entry.text;
}

std::string NotesPresentation::entryFieldTitle(const DailyNoteEntry& entry, const NotesLocale& locale) {
    return "Note dictated at " + locale.time(entry.createdAt);
}

std::string NotesPresentation::sortTitle(NotesEntryOrder order) {
    return order == NotesEntryOrder::newestFirst ? "Newest first" : "Oldest first";
}

std::string NotesPresentation::sortToolTip(NotesEntryOrder order) {
    // The tooltip names the order the button switches to, so newest first in force reads "Show
    // oldest first".
    return "Show " + lowerCased(sortTitle(NotesEntryOrdering::other(order)));
}

std::string NotesPresentation::sortAccessibilityLabel(NotesEntryOrder order) {
    return "Sort notes. Currently " + lowerCased(sortTitle(order));
}

std::string NotesPresentation::editAccessibilityLabel(const DailyNoteDocument& document, NotesReaderMode mode,
                                                      const NotesLocale& locale) {
    // The label names the action the button takes, so editing mode offers "Finish editing" with
    // the date.
    return (mode == NotesReaderMode::editing ? "Finish editing " : "Edit ") + locale.date(document.date);
}

}  // namespace quenly
