#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenly {

// Half-open range of indices [lowerBound, upperBound).
struct IndexRange {
    std::int64_t lowerBound = 0;
    std::int64_t upperBound = 0;

    bool empty() const { return lowerBound >= upperBound; }
    bool operator==(const IndexRange&) const = default;
};

struct HistoryPage {
    std::int64_t number = 0;  // from 1; 0 when there are no transcripts
    std::int64_t count = 0;   // pages; 0 when there are no transcripts
    IndexRange range;
    std::int64_t totalCount = 0;

    bool operator==(const HistoryPage&) const = default;

    // Numbers in the user's current locale.
    std::string rangeSummary() const;
    std::string pageSummary() const;
    std::string spokenRangeSummary() const;
};

// Tells the history list that a change of page or of search text makes a new list.
struct HistoryListIdentity {
    std::int64_t pageNumber = 0;
    std::string query;

    bool operator==(const HistoryListIdentity&) const = default;
};

class HistoryPagination {
public:
    static HistoryPage page(std::int64_t requested, std::int64_t totalCount, std::int64_t pageSize);
    // The page number a request should be stored as; never below 1.
    static std::int64_t normalizedRequest(std::int64_t requested, std::int64_t totalCount, std::int64_t pageSize);
};

class HistoryTranscriptPreview {
public:
    // The display lines the text needs at `cellsPerLine`, when every character is printable
    // ASCII (a space one cell, anything else two); nothing otherwise.
    static std::optional<std::int64_t> provenLineCount(std::string_view text, std::int64_t cellsPerLine);
};

}  // namespace quenly

template <>
struct std::hash<quenly::HistoryListIdentity> {
    std::size_t operator()(const quenly::HistoryListIdentity& identity) const noexcept {
        const std::size_t page = std::hash<std::int64_t>{}(identity.pageNumber);
        return page ^ (std::hash<std::string>{}(identity.query) + 0x9e3779b97f4a7c15ULL + (page << 6) + (page >> 2));
    }
};
