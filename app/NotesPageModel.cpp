/*
 * Stateless rules behind the notes tree and reader: ordering a day's sections, grouping days into
 * months, choosing the shown day, and moving through visible days with arrow keys. groups feeds
 * every document through newestFirst, so month groups appear in the order of their first day.
 * visibleDayIDs flattens that result for arrow-key routing.
 */
#include "app/NotesPageModel.hpp"

#include "app/SelectorRouting.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace quenly {

using platform::foundation::Calendar;

std::size_t NotesMonthGroup::noteCount() const {
    std::size_t count = 0;
    for (const auto& document : documents) count += document.entries.size();
    return count;
}

std::vector<DailyNoteSection> NotesEntryOrdering::arrange(NotesEntryOrder order, std::vector<DailyNoteSection> sections) {
    // Oldest first is the order the sections arrive in, so it is returned as is. Newest first
    // reverses both the sections and each section's entries.
    if (order == NotesEntryOrder::oldestFirst) return sections;
    std::reverse(sections.begin(), sections.end());
    for (auto& section : sections) std::reverse(section.entries.begin(), section.entries.end());
    return sections;
}

NotesEntryOrder NotesEntryOrdering::order(const DailyNoteDocument& document,
                                          const std::optional<NotesOrderOverride>& override, Date now,
                                          const Calendar& calendar) {
    // An override applies only to the day it names. Any other day falls back to the date rule.
    if (override && override->dayID == document.id) return override->order;
    const auto day = calendar.dayComponents(document.date);
    // A document date the calendar cannot split always gives oldest first.
    return day && day == calendar.dayComponents(now) ? NotesEntryOrder::newestFirst : NotesEntryOrder::oldestFirst;
}

NotesEntryOrder NotesEntryOrdering::other(NotesEntryOrder order) {
    return order == NotesEntryOrder::newestFirst ? NotesEntryOrder::oldestFirst : NotesEntryOrder::newestFirst;
}

namespace {

std::string monthKey(const std::optional<platform::foundation::DayComponents>& day) {
    char key[32];
    // A missing day gives "0000-00". For example, year 2026 and month 3 give "2026-03".
    std::snprintf(key, sizeof key, "%04lld-%02d", day ? static_cast<long long>(day->year) : 0LL, day ? day->month : 0);
    return key;
}

// The first instant of the date's month, or the date itself when the calendar cannot say.
Date monthStart(Date date, const std::optional<platform::foundation::DayComponents>& day, const Calendar& calendar) {
    if (!day) return date;
    // Steps back day-1 days from the start of the day: on the 11th, adding -10 days lands on the
    // 1st. If the step fails, the date itself is used.
    const auto first = calendar.addingDays(1 - day->day, calendar.startOfDay(date));
    return first ? calendar.startOfDay(*first) : date;
}

}  // namespace

std::vector<NotesMonthGroup> NotesMonthGrouping::groups(const std::vector<DailyNoteDocument>& documents,
                                                        const Calendar& calendar) {
    std::vector<NotesMonthGroup> groups;
    std::map<std::string, std::size_t> indexByKey;
    for (auto& document : newestFirst(documents)) {
        const auto day = calendar.dayComponents(document.date);
        std::string key = monthKey(day);
        // emplace leaves an existing key alone, so isNew marks the first document of each month,
        // which creates that month's group.
        const auto [found, isNew] = indexByKey.emplace(key, groups.size());
        if (isNew) groups.push_back(NotesMonthGroup{std::move(key), monthStart(document.date, day, calendar), {}});
        // Documents arrive in newestFirst order, so each group's list keeps that order.
        groups[found->second].documents.push_back(std::move(document));
    }
    return groups;
}

std::vector<DailyNoteDocument> NotesMonthGrouping::newestFirst(std::vector<DailyNoteDocument> documents) {
    DailyNoteDocument::sort(documents);
    return documents;
}

std::optional<DailyNoteDocument> NotesSelection::resolve(const std::optional<std::string>& requested,
                                                         const std::vector<DailyNoteDocument>& documents) {
    if (requested) {
        const auto found = std::find_if(documents.begin(), documents.end(),
                                        [&requested](const DailyNoteDocument& d) { return d.id == *requested; });
        if (found != documents.end()) return *found;
    }
    return newest(documents);
}

std::optional<DailyNoteDocument> NotesSelection::newest(const std::vector<DailyNoteDocument>& documents) {
    // min_element returns the first element that no other precedes, and the earliest of any
    // equals. An empty list gives none.
    const auto newest = std::min_element(documents.begin(), documents.end(), &DailyNoteDocument::precedes);
    if (newest == documents.end()) return std::nullopt;
    return *newest;
}

std::vector<std::string> NotesTreeRouting::visibleDayIDs(const std::vector<NotesMonthGroup>& groups,
                                                         const std::set<std::string>& collapsedMonths) {
    std::vector<std::string> days;
    for (const auto& group : groups) {
        // A collapsed month contributes no days, so arrow keys pass over it.
        if (collapsedMonths.contains(group.id)) continue;
        for (const auto& document : group.documents) days.push_back(document.id);
    }
    return days;
}

std::optional<std::string> NotesTreeRouting::destination(long offset, const std::vector<NotesMonthGroup>& groups,
                                                         const std::set<std::string>& collapsedMonths,
                                                         const std::optional<std::string>& focusedDay,
                                                         const std::optional<std::string>& shownDay) {
    // The focused row wins over the day the reader shows. With neither, there is no move.
    const auto start = focusedDay ? focusedDay : shownDay;
    if (!start) return std::nullopt;
    return SelectorRouting::destination(*start, offset, visibleDayIDs(groups, collapsedMonths));
}

}  // namespace quenly
