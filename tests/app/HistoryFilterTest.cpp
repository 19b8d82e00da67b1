/*
 * Tests history search: matching returns the indices of entries whose text contains the query
 * exactly as typed, spaces included, with case folded under the given locale; an empty query
 * returns every index.
 */
#include "app/HistoryFilter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quenly;

namespace {

// Only text is set; other fields keep their defaults.
std::vector<TranscriptEntry> entries(const std::vector<std::string>& texts) {
    std::vector<TranscriptEntry> made;
    for (const auto& text : texts) {
        TranscriptEntry entry;
        entry.text = text;
        made.push_back(entry);
    }
    return made;
}

}  // namespace

TEST(HistoryFilterTest, TheQueryIsUsedAsTypedAndFoldsCase) {
    const auto history = entries({"Meeting notes for Monday", "lunch", "send the REPORT", "two words", "report"});
    HistoryFilter filter;
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> rows{
        {"", {0, 1, 2, 3, 4}},
        {" ", {0, 2, 3}},             // one space is a query: texts with a space
        {"REPORT", {2, 4}},           // capitals find lower case
        {"report ", {}},              // a trailing space must be matched too
        {"monday", {0}},
        {"xyz", {}},
    };
    for (const auto& [query, expected] : rows) EXPECT_EQ(filter.matching(history, query, "en_US"), expected) << query;
}

TEST(HistoryFilterTest, FollowsTheLocalesCaseRulesAndNewTexts) {
    HistoryFilter filter;
    EXPECT_EQ(filter.matching(entries({"ılık su"}), "ILIK", "tr_TR"), std::vector<std::size_t>{0});
    EXPECT_EQ(filter.matching(entries({"ılık su"}), "ILIK", "en_US"), std::vector<std::size_t>{});
    // A different list through the same filter object gets its own result.
    EXPECT_EQ(filter.matching(entries({"new text", "other"}), "NEW", "en_US"), std::vector<std::size_t>{0});
}
