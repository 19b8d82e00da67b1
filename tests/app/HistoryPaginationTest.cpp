/*
 * Tests history paging: page clamps the requested page and page size and returns the page number,
 * page count, half-open entry range and total, while normalizedRequest gives the clamped number
 * alone. The summaries format a page for display and speech. Also checks list identity hashing and
 * the proven line count of transcript previews.
 */
#include "app/HistoryPagination.hpp"
#include "platform/foundation/Environment.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace quenly;
using platform::foundation::ScopedEnvironment;

TEST(HistoryPaginationTest, PagesClampTheRequest) {
    struct Case {
        std::int64_t requested, total, size;
        HistoryPage page;
        std::int64_t normalized;
    };
    // Reading {9, 45, 20}: 45 entries in pages of 20 make 3 pages, so page 9 clamps to 3 and
    // covers entries 40 to 45. A total of zero or below gives an empty page with request 1, and a
    // page size below 1 acts as 1, so {5, 3, 0} is page 3 of 3.
    const Case cases[] = {
        {3, 0, 20, HistoryPage{0, 0, {0, 0}, 0}, 1},
        {-5, -1, 20, HistoryPage{0, 0, {0, 0}, 0}, 1},
        {0, 45, 20, HistoryPage{1, 3, {0, 20}, 45}, 1},
        {9, 45, 20, HistoryPage{3, 3, {40, 45}, 45}, 3},
        {2, 40, 20, HistoryPage{2, 2, {20, 40}, 40}, 2},
        {5, 3, 0, HistoryPage{3, 3, {2, 3}, 3}, 3},
        {1, 1, -4, HistoryPage{1, 1, {0, 1}, 1}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryPagination::page(c.requested, c.total, c.size), c.page) << c.requested << "/" << c.total;
        EXPECT_EQ(HistoryPagination::normalizedRequest(c.requested, c.total, c.size), c.normalized);
    }
}

TEST(HistoryPaginationTest, Summaries) {
    // A fixed locale makes the thousands separator in 1,234 predictable.
    ScopedEnvironment locale("LC_ALL", "en_US.UTF-8");
    const auto last = HistoryPagination::page(3, 45, 20);
    EXPECT_EQ(last.rangeSummary(), "41\u201345 of 45");
    EXPECT_EQ(last.pageSummary(), "Page 3 of 3");
    EXPECT_EQ(last.spokenRangeSummary(), "Showing transcriptions 41 to 45 of 45. Page 3 of 3.");
    EXPECT_EQ(HistoryPagination::page(1, 45, 20).rangeSummary(), "1\u201320 of 45");
    const auto empty = HistoryPagination::page(1, 0, 20);
    EXPECT_EQ(empty.rangeSummary(), "No transcriptions");
    EXPECT_EQ(empty.pageSummary(), "No pages");
    EXPECT_EQ(empty.spokenRangeSummary(), "No transcriptions");
    // 1234 entries in pages of 20 make 62 pages, the last holding entries 1221 to 1234.
    EXPECT_EQ(HistoryPagination::page(62, 1234, 20).rangeSummary(), "1,221\u20131,234 of 1,234");
}

TEST(HistoryPaginationTest, ListIdentityChangesWithPageOrQuery) {
    std::unordered_set<HistoryListIdentity> identities{{1, ""}, {2, ""}, {1, "a"}, {1, ""}};
    // {1, ""} appears twice, so three identities remain.
    EXPECT_EQ(identities.size(), 3u);
    EXPECT_NE((HistoryListIdentity{1, "a"}), (HistoryListIdentity{1, "A"}));
}

TEST(HistoryTranscriptPreviewTest, ProvenLineCounts) {
    struct Case {
        const char* name;
        std::string text;
        std::int64_t cells;
        std::optional<std::int64_t> lines;
    };
    // Text with no proven line-breaking rule gives nullopt. The counts fit letters taking two
    // cells and spaces one: 24 letters fill 48 cells, 30 need two lines, and a zero width acts as
    // one, so "ab" takes 4.
    const Case cases[] = {
        {"empty", "", 48, 1},
        {"30 letters", std::string(30, 'a'), 48, 2},
        {"24 letters", std::string(24, 'a'), 48, 1},
        {"48 spaces", std::string(48, ' '), 48, 1},
        {"two short lines", "ab\ncd", 48, 2},
        {"trailing break", "ab\n", 48, 2},
        {"CR LF is one break", "ab\r\ncd", 48, 2},
        {"CR and LF apart", "ab\n\rcd", 48, 3},
        {"line separator", "ab\xE2\x80\xA8" "cd", 48, 2},
        {"next line", "ab\xC2\x85" "cd", 48, 2},
        {"accented letter", "caf\xC3\xA9", 48, std::nullopt},
        {"tab", "a\tb", 48, std::nullopt},
        {"emoji", "ok \xF0\x9F\x91\x8D", 48, std::nullopt},
        {"zero width behaves as one", "ab", 0, 4},
        {"spaces at width one", "  ", 1, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HistoryTranscriptPreview::provenLineCount(c.text, c.cells), c.lines) << c.name;
}
