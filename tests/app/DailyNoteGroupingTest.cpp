/*
 * Checks DailyNoteGrouping::sections. Entries are put in time order and split wherever the gap
 * between neighbours exceeds 900 seconds, and each section takes its id and start from its first
 * entry.
 */
#include "app/DailyNoteGrouping.hpp"
#include "tests/app/RecordsTestSupport.hpp"

#include <gtest/gtest.h>

using namespace quenly;
using namespace quenly::testing;

namespace {

DailyNoteEntry at(unsigned id, double seconds) { return {uuid(id), Date{seconds}, "t", uuid(100 + id)}; }

// The entry ids of each section.
std::vector<std::vector<unsigned>> shape(const std::vector<DailyNoteSection>& sections) {
    // Besides building the shape, this checks each section's id and start against its first entry.
    // It reads the last identifier byte as the number that was given to at.
    std::vector<std::vector<unsigned>> result;
    for (const auto& section : sections) {
        EXPECT_EQ(section.id, section.entries.front().id);
        EXPECT_EQ(section.startedAt, section.entries.front().createdAt);
        auto& ids = result.emplace_back();
        for (const auto& entry : section.entries) ids.push_back(entry.id.bytes[15]);
    }
    return result;
}

}  // namespace

TEST(DailyNoteGroupingTest, SectionsBreakAtPausesLongerThanFifteenMinutes) {
    using Shape = std::vector<std::vector<unsigned>>;
    const double nine = 9 * 3600;
    // In the chain case each gap is measured from the previous entry, not from the section start.
    // Entries 1 to 4 span 1800 s in 600 s steps; the next gap is 1800 s, so entry 5 starts a new
    // section.
    const struct {
        const char* name;
        std::vector<DailyNoteEntry> entries;
        Shape expected;
    } cases[] = {
        {"empty", {}, {}},
        {"900 s apart share", {at(1, 0), at(2, 900)}, {{1, 2}}},
        {"900.001 s apart split", {at(1, 0), at(2, 900.001)}, {{1}, {2}}},
        {"chain of short pauses", {at(1, nine), at(2, nine + 600), at(3, nine + 1200), at(4, nine + 1800), at(5, nine + 3600)},
         {{1, 2, 3, 4}, {5}}},
        {"any input order", {at(3, 2000), at(1, 0), at(2, 100)}, {{1, 2}, {3}}},
    };
    // The any-order case shows that entries are sorted by time before grouping.
    for (const auto& c : cases) EXPECT_EQ(shape(DailyNoteGrouping::sections(c.entries)), c.expected) << c.name;
}
