/*
 * Tests the pure helpers behind the notes page: month grouping and newest-first ordering of day
 * documents, the selection fallback, the ordering of entry sections, keyboard movement through the
 * day tree, locale-formatted labels in NotesPresentation, and link filtering in NotesMarkdown.
 * Dates are built in UTC and read in a fixed +1 h zone, so 23:00 UTC marks the start of the next
 * local day. friday serves as the fixed current time that the locale helpers compare against when
 * they say Today.
 */
#include "app/NotesMarkdown.hpp"
#include "app/NotesPageModel.hpp"
#include "app/NotesPresentation.hpp"

#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quenly;
using namespace quenly::testing;
using platform::foundation::Calendar;
using platform::foundation::TimeZone;
using platform::text::InlineRun;

namespace {

const TimeZone berlin = TimeZone::fixed(3600);  // Berlin in winter
// Friday 2026-12-11, 09:41 in Berlin.
const Date friday = utc(2026, 12, 11, 8, 41);
// Both locales share the zone and the current time, so only formatting differs between them.
const NotesLocale english{"en_US", berlin, friday};
const NotesLocale german{"de_DE", berlin, friday};

// Entry n gets uuid(n) and uuid(100 + n), keeping both ids distinct across the entries of one day.
DailyNoteEntry entryAt(unsigned n, Date at, std::string text = "note") { return {uuid(n), at, std::move(text), uuid(100 + n)}; }

// Builds a day whose entries all carry the day's date, numbered from 1.
DailyNoteDocument day(std::string id, Date date, std::size_t entries = 1, std::optional<std::string> title = {}) {
    DailyNoteDocument document{std::move(id), date, std::move(title), {}};
    for (std::size_t i = 0; i < entries; ++i) document.entries.push_back(entryAt(static_cast<unsigned>(i + 1), date));
    return document;
}

std::vector<std::string> ids(const std::vector<DailyNoteDocument>& documents) {
    std::vector<std::string> result;
    for (const auto& d : documents) result.push_back(d.id);
    return result;
}

std::vector<std::string> monthIDs(const std::vector<NotesMonthGroup>& groups) {
    std::vector<std::string> result;
    for (const auto& g : groups) result.push_back(g.id);
    return result;
}

}  // namespace

TEST(NotesPageModelTest, NoDocumentsGiveNoMonthsNoSelectionAndNoVisibleDays) {
    const Calendar calendar(Calendar::monday, berlin);
    EXPECT_TRUE(NotesMonthGrouping::groups({}, calendar).empty());
    // Selection on an empty list has nothing to fall back to.
    EXPECT_EQ(NotesSelection::resolve("2026-12-11", {}), std::nullopt);
    EXPECT_TRUE(NotesTreeRouting::visibleDayIDs({}, {}).empty());
}

TEST(NotesPageModelTest, GroupsMonthsAndDaysNewestFirst) {
    const Calendar calendar(Calendar::monday, berlin);
    const std::vector<DailyNoteDocument> documents{
        day("2026-11-30", utc(2026, 11, 29, 23), 2),
        day("2026-12-11", utc(2026, 12, 10, 23), 3),
        day("2026-12-02", utc(2026, 12, 1, 23), 1),
        // Late on the last day of November in UTC, already December in Berlin.
        day("2026-12-01", utc(2026, 11, 30, 23, 30), 1),
    };
    const auto groups = NotesMonthGrouping::groups(documents, calendar);
    // The 2026-12-01 document, dated 23:30 UTC on November 30, is 00:30 on December 1 locally. It
    // therefore groups under 2026-12, which holds three days.
    EXPECT_EQ(monthIDs(groups), (std::vector<std::string>{"2026-12", "2026-11"}));
    EXPECT_EQ(ids(groups[0].documents), (std::vector<std::string>{"2026-12-11", "2026-12-02", "2026-12-01"}));
    // 3 + 1 + 1 entries across the three December days.
    EXPECT_EQ(groups[0].noteCount(), 5u);
    // Each month is dated at its first local midnight: 23:00 UTC on the day before.
    EXPECT_EQ(groups[0].month, utc(2026, 11, 30, 23));
    EXPECT_EQ(groups[1].month, utc(2026, 10, 31, 23));
}

TEST(NotesPageModelTest, EqualDatesPutTheGreaterIdentifierFirst) {
    const Calendar calendar(Calendar::monday, berlin);
    const std::vector<DailyNoteDocument> documents{day("b", friday), day("c", friday), day("a", friday)};
    // With equal dates the ids decide, in descending order.
    EXPECT_EQ(ids(NotesMonthGrouping::newestFirst(documents)), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(NotesSelection::newest(documents)->id, "c");
    EXPECT_EQ(ids(NotesMonthGrouping::groups(documents, calendar)[0].documents),
              (std::vector<std::string>{"c", "b", "a"}));
}

TEST(NotesPageModelTest, ADateTheCalendarCannotSplitGoesUnderTheZeroMonth) {
    const Calendar calendar(Calendar::monday, berlin);
    // An infinite date cannot be split into a year and month, so its group gets id "0000-00" and
    // keeps that date as its month.
    const Date nowhere{std::numeric_limits<double>::infinity()};
    const auto groups = NotesMonthGrouping::groups({day("odd", nowhere)}, calendar);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "0000-00");
    EXPECT_EQ(groups[0].month, nowhere);
}

TEST(NotesPageModelTest, SelectionFallsBackToTheNewestDay) {
    const std::vector<DailyNoteDocument> documents{day("2026-12-01", utc(2026, 11, 30, 23)),
                                                   day("2026-12-11", utc(2026, 12, 10, 23))};
    EXPECT_EQ(NotesSelection::resolve("2026-12-01", documents)->id, "2026-12-01");
    // An unknown id or no id falls back to the newest day.
    EXPECT_EQ(NotesSelection::resolve("2020-01-01", documents)->id, "2026-12-11");
    EXPECT_EQ(NotesSelection::resolve(std::nullopt, documents)->id, "2026-12-11");
}

TEST(NotesPageModelTest, ArrangeReversesSectionsAndTheirEntriesForNewestFirst) {
    const Date start = utc(2026, 12, 11, 8);
    const auto sections = DailyNoteGrouping::sections(
        {entryAt(1, start), entryAt(2, start.adding(900)), entryAt(3, start.adding(1801))});
    ASSERT_EQ(sections.size(), 2u);  // 900 s apart stay together, 901 s apart do not
    const auto arranged = NotesEntryOrdering::arrange(NotesEntryOrder::newestFirst, sections);
    ASSERT_EQ(arranged.size(), 2u);
    // Newest first reverses both the section order and the entries inside each section. A section
    // keeps the id and startedAt of its first entry in time.
    EXPECT_EQ(arranged[0].entries, (std::vector<DailyNoteEntry>{entryAt(3, start.adding(1801))}));
    EXPECT_EQ(arranged[1].entries, (std::vector<DailyNoteEntry>{entryAt(2, start.adding(900)), entryAt(1, start)}));
    EXPECT_EQ(arranged[1].id, uuid(1));
    EXPECT_EQ(arranged[1].startedAt, start);
    // Oldest first leaves the sections as built, and single or empty inputs come back unchanged.
    EXPECT_EQ(NotesEntryOrdering::arrange(NotesEntryOrder::oldestFirst, sections), sections);
    const auto single = DailyNoteGrouping::sections({entryAt(1, start)});
    EXPECT_EQ(NotesEntryOrdering::arrange(NotesEntryOrder::newestFirst, single), single);
    EXPECT_TRUE(NotesEntryOrdering::arrange(NotesEntryOrder::newestFirst, {}).empty());
}

TEST(NotesPageModelTest, TodayReadsNewestFirstUnlessTheOverrideNamesTheDay) {
    const Calendar calendar(Calendar::monday, berlin);
    const auto today = day("2026-12-11", utc(2026, 12, 10, 23));
    const auto earlier = day("2026-12-10", utc(2026, 12, 9, 23));
    // Only the day matching the current time defaults to newest first. An override applies just to
    // the day it names, so flipped reorders today while earlier stays oldest first.
    EXPECT_EQ(NotesEntryOrdering::order(today, std::nullopt, friday, calendar), NotesEntryOrder::newestFirst);
    EXPECT_EQ(NotesEntryOrdering::order(earlier, std::nullopt, friday, calendar), NotesEntryOrder::oldestFirst);
    const NotesOrderOverride flipped{"2026-12-11", NotesEntryOrder::oldestFirst};
    EXPECT_EQ(NotesEntryOrdering::order(today, flipped, friday, calendar), NotesEntryOrder::oldestFirst);
    EXPECT_EQ(NotesEntryOrdering::order(earlier, flipped, friday, calendar), NotesEntryOrder::oldestFirst);
}

TEST(NotesPageModelTest, TreeMovementStaysWithinTheVisibleDays) {
    const std::vector<NotesMonthGroup> groups{
        {"2026-12", utc(2026, 11, 30, 23), {day("2026-12-11", friday), day("2026-12-02", friday)}},
        {"2026-11", utc(2026, 10, 31, 23), {day("2026-11-30", friday)}},
    };
    struct Case {
        long offset;
        std::set<std::string> collapsed;
        std::optional<std::string> focused;
        std::optional<std::string> shown;
        std::optional<std::string> destination;
    };
    // Fields are offset, collapsed months, focused day, shown day and expected destination. Focus
    // takes precedence over the shown day. Moving off either end, starting from nothing, or
    // starting from a focus hidden in a collapsed month gives no destination.
    const std::vector<Case> cases{
        {1, {}, "2026-12-11", "2026-12-11", "2026-12-02"},
        {1, {}, "2026-12-02", "2026-12-11", "2026-11-30"},
        {1, {}, "2026-11-30", "2026-12-11", std::nullopt},   // down from the last
        {-1, {}, "2026-12-11", "2026-12-11", std::nullopt},  // up from the first
        {-1, {}, std::nullopt, "2026-12-02", "2026-12-11"},  // from the shown day
        {1, {}, std::nullopt, std::nullopt, std::nullopt},
        {1, {"2026-12"}, "2026-12-11", "2026-12-11", std::nullopt},  // focus hidden by collapsing
        {1, {"2026-12", "2026-11"}, std::nullopt, "2026-12-11", std::nullopt},
        {-1, {"2026-12"}, "2026-11-30", "2026-12-11", std::nullopt},
    };
    // Collapsing 2026-12 hides its two days, leaving only the November one.
    EXPECT_EQ(NotesTreeRouting::visibleDayIDs(groups, {"2026-12"}), std::vector<std::string>{"2026-11-30"});
    for (const Case& c : cases) {
        EXPECT_EQ(NotesTreeRouting::destination(c.offset, groups, c.collapsed, c.focused, c.shown), c.destination)
            << c.offset << " " << c.focused.value_or("-") << " " << c.shown.value_or("-");
    }
}

TEST(NotesPresentationTest, CountsNotesInTheLocale) {
    EXPECT_EQ(NotesPresentation::noteCount(1, english), "1 note");
    EXPECT_EQ(NotesPresentation::noteCount(0, english), "0 notes");
    // Thousands separators follow the locale, while the word stays English.
    EXPECT_EQ(NotesPresentation::noteCount(1234, english), "1,234 notes");
    EXPECT_EQ(NotesPresentation::noteCount(1234, german), "1.234 notes");
}

TEST(NotesPresentationTest, SaveStatusLabels) {
    EXPECT_EQ(NotesPresentation::saveStatusAccessibilityLabel(NotesSaveStatus::idle()), std::nullopt);
    EXPECT_EQ(NotesPresentation::saveStatusAccessibilityLabel(NotesSaveStatus::saving()), "Saving\u2026");
    EXPECT_EQ(NotesPresentation::saveStatusAccessibilityLabel(NotesSaveStatus::saved()), "Saved to this computer");
    // A failure joins a fixed prefix with its message; idle has no label.
    EXPECT_EQ(NotesPresentation::saveStatusAccessibilityLabel(NotesSaveStatus::failed("The disk is full.")),
              "Couldn't save. The disk is full.");
}

TEST(NotesPresentationTest, DatesFollowTheLocale) {
    const Date morning = utc(2026, 12, 11, 8, 41);
    EXPECT_EQ(english.date(morning), "December 11, 2026");
    EXPECT_EQ(english.weekday(morning), "Friday");
    EXPECT_EQ(english.month(morning), "December 2026");
    // English time puts a narrow no-break space before AM; German uses a two-digit 24-hour hour.
    EXPECT_EQ(english.time(morning), "9:41\u202FAM");
    EXPECT_EQ(english.shortDay(morning), "Fri 11");
    EXPECT_EQ(german.date(morning), "11. Dezember 2026");
    EXPECT_EQ(german.weekday(morning), "Freitag");
    EXPECT_EQ(german.month(morning), "Dezember 2026");
    EXPECT_EQ(german.time(morning), "09:41");
    EXPECT_EQ(german.shortDay(morning), "Fr., 11.");
}

TEST(NotesPresentationTest, DayLabelsAndTitles) {
    const auto untitled = day("2026-12-11", utc(2026, 12, 10, 23), 3);
    // A title of only whitespace and line breaks counts as none, so the weekday and date are used.
    const auto yesterday = day("2026-12-10", utc(2026, 12, 9, 23), 1, std::string(" \r\n "));
    const auto titled = day("2026-12-10", utc(2026, 12, 9, 23), 1, std::string("Plan\r\nfor\rthe\nweek "));
    EXPECT_EQ(NotesPresentation::dayAccessibilityLabel(untitled, english), "Friday December 11, 2026, 3 notes");
    EXPECT_EQ(NotesPresentation::dayAccessibilityLabel(untitled, german), "Freitag 11. Dezember 2026, 3 notes");
    EXPECT_EQ(NotesPresentation::dayAccessibilityLabel(yesterday, english), "Thursday December 10, 2026, 1 note");
    // Line breaks in a title become spaces, and the trailing space is kept.
    EXPECT_EQ(NotesPresentation::dayAccessibilityLabel(titled, english),
              "Plan for the week , Thursday December 10, 2026, 1 note");
    // dayTitle gives Today for the current day, the weekday for other untitled days, and the title
    // when one is set. dayRowTitle shows the short day instead of a title.
    EXPECT_EQ(NotesPresentation::dayTitle(untitled, english), "Today");
    EXPECT_EQ(NotesPresentation::dayTitle(yesterday, english), "Thursday");
    EXPECT_EQ(NotesPresentation::dayTitle(titled, english), "Plan for the week ");
    EXPECT_EQ(NotesPresentation::dayRowTitle(untitled, english), "Today");
    EXPECT_EQ(NotesPresentation::dayRowTitle(titled, english), "Thu 10");
}

TEST(NotesPresentationTest, RowAndButtonTexts) {
    const auto entry = entryAt(1, utc(2026, 12, 11, 8, 41), "Buy *milk*");
    const auto sections = DailyNoteGrouping::sections({entry, entryAt(2, utc(2026, 12, 11, 8, 45))});
    // The two entries four minutes apart form one section, labelled with its first entry's time.
    EXPECT_EQ(NotesPresentation::sectionAccessibilityLabel(sections[0], english), "Notes from 9:41\u202FAM, 2 notes");
    EXPECT_EQ(NotesPresentation::entryAccessibilityLabel(entry, english), "9:41\u202FAM. Buy *milk*");
    EXPECT_EQ(NotesPresentation::entryFieldTitle(entry, english), "Note dictated at 9:41\u202FAM");
    const NotesMonthGroup month{"2026-12", utc(2026, 11, 30, 23), {day("2026-12-11", friday, 12)}};
    EXPECT_EQ(NotesPresentation::monthAccessibilityLabel(month, english), "December 2026, 12 notes");
    EXPECT_EQ(NotesPresentation::sortTitle(NotesEntryOrder::newestFirst), "Newest first");
    // The tool tip names the order a click switches to, the opposite of the current one.
    EXPECT_EQ(NotesPresentation::sortToolTip(NotesEntryOrder::newestFirst), "Show oldest first");
    EXPECT_EQ(NotesPresentation::sortAccessibilityLabel(NotesEntryOrder::newestFirst),
              "Sort notes. Currently newest first");
    EXPECT_EQ(NotesPresentation::sortToolTip(NotesEntryOrder::oldestFirst), "Show newest first");
    const auto today = day("2026-12-11", utc(2026, 12, 10, 23));
    EXPECT_EQ(NotesPresentation::editAccessibilityLabel(today, NotesReaderMode::reading, english),
              "Edit December 11, 2026");
    EXPECT_EQ(NotesPresentation::editAccessibilityLabel(today, NotesReaderMode::editing, english),
              "Finish editing December 11, 2026");
}

TEST(NotesMarkdownTest, LinksOpenOnlyForWebAndMail) {
    struct Case {
        std::string text;
        std::optional<std::string> link;
    };
    // Only http or https, in any letter case, and mailto keep their link. Other schemes and
    // relative paths leave the run "a" with no link.
    const std::vector<Case> cases{
        {"[a](https://example.com)", "https://example.com"},
        {"[a](HTTP://example.com)", "HTTP://example.com"},
        {"[a](mailto:anna@example.com)", "mailto:anna@example.com"},
        {"[a](javascript:alert(1))", std::nullopt},
        {"[a](file:///etc/passwd)", std::nullopt},
        {"[a](data:text/html,x)", std::nullopt},
        {"[a](relative/path)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto runs = NotesMarkdown::attributed(c.text);
        ASSERT_EQ(runs.size(), 1u) << c.text;
        EXPECT_EQ(runs[0].text, "a");
        EXPECT_EQ(runs[0].link, c.link) << c.text;
    }
}

TEST(NotesMarkdownTest, TextThatCannotBeParsedStaysPlain) {
    // Text the markdown parser rejects comes back whole as one plain run, markers included.
    EXPECT_EQ(NotesMarkdown::attributed("a *b \xff"), std::vector<InlineRun>{InlineRun{.text = "a *b \xff"}});
    EXPECT_EQ(NotesMarkdown::attributed("# Heading *"), std::vector<InlineRun>{InlineRun{.text = "# Heading *"}});
}
