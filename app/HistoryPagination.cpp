/*
 * Works out which slice of the history a page shows and the texts that describe it, clamping the
 * page size and the page number into range before deriving the bounds. Separately, it counts the
 * display lines a transcript preview needs, answering only for printable ASCII.
 */
#include "app/HistoryPagination.hpp"

#include "platform/foundation/Locale.hpp"
#include "platform/text/NumberFormatter.hpp"

#include <algorithm>

namespace quenly {
namespace {

std::string integer(std::int64_t value) {
    return platform::text::NumberFormatter(platform::foundation::Locale::currentIdentifier()).integer(value);
}

std::int64_t pageSizeOf(std::int64_t pageSize) { return pageSize < 1 ? 1 : pageSize; }

// Ceiling division: 25 entries at 10 per page give 2 + 1 = 3 pages.
std::int64_t pageCount(std::int64_t totalCount, std::int64_t size) { return totalCount / size + (totalCount % size != 0); }

std::int64_t chosenPage(std::int64_t requested, std::int64_t totalCount, std::int64_t size) {
    // Out-of-range requests snap to the nearest page: 0 becomes 1, and 7 becomes 3 when there are
    // three pages.
    return std::clamp<std::int64_t>(requested, 1, pageCount(totalCount, size));
}

// Length in bytes of a line break starting at `i`, or 0.
std::size_t lineBreakLength(std::string_view text, std::size_t i) {
    const char c = text[i];
    // CR LF counts as one break of two bytes, so it ends one line, not two.
    if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    const auto rest = text.substr(i);
    if (rest.starts_with("\xC2\x85")) return 2;                                       // U+0085
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;  // U+2028, U+2029
    return 0;
}

}  // namespace

HistoryPage HistoryPagination::page(std::int64_t requested, std::int64_t totalCount, std::int64_t pageSize) {
    // No entries yields the all-zero page, whose empty range makes every summary say there is
    // nothing.
    if (totalCount <= 0) return HistoryPage{};
    const std::int64_t size = pageSizeOf(pageSize);
    const std::int64_t number = chosenPage(requested, totalCount, size);
    const std::int64_t lower = size * (number - 1);
    // Example: page 3 of 25 entries at 10 per page gives lower 20 and upper 25, a last page of
    // five.
    const std::int64_t upper = std::min(totalCount, lower + size);
    return HistoryPage{number, pageCount(totalCount, size), IndexRange{lower, upper}, totalCount};
}

std::int64_t HistoryPagination::normalizedRequest(std::int64_t requested, std::int64_t totalCount, std::int64_t pageSize) {
    if (totalCount < 1) return 1;
    return chosenPage(requested, totalCount, pageSizeOf(pageSize));
}

std::string HistoryPage::rangeSummary() const {
    if (range.empty()) return "No transcriptions";
    // Shows one-based positions: the range [20, 25) reads as 21–25 of 25.
    return integer(range.lowerBound + 1) + "\u2013" + integer(range.upperBound) + " of " + integer(totalCount);
}

std::string HistoryPage::pageSummary() const {
    if (range.empty()) return "No pages";
    return "Page " + integer(number) + " of " + integer(count);
}

std::string HistoryPage::spokenRangeSummary() const {
    if (range.empty()) return "No transcriptions";
    return "Showing transcriptions " + integer(range.lowerBound + 1) + " to " + integer(range.upperBound) + " of " +
           integer(totalCount) + ". " + pageSummary() + ".";
}

std::optional<std::int64_t> HistoryTranscriptPreview::provenLineCount(std::string_view text, std::int64_t cellsPerLine) {
    const std::int64_t width = cellsPerLine < 1 ? 1 : cellsPerLine;
    std::int64_t lines = 0;
    std::int64_t cells = 0;
    // A line takes its cells divided by the width, rounded up, but never fewer than one, so an
    // empty line still counts.
    const auto endLine = [&] { lines += std::max<std::int64_t>(1, (cells + width - 1) / width); cells = 0; };
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t breakLength = lineBreakLength(text, i)) {
            endLine();
            i += breakLength;
            continue;
        }
        const char c = text[i];
        // Anything outside printable ASCII (a tab, an accent, an emoji) has no provable width.
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        cells += c == ' ' ? 1 : 2;
        ++i;
    }
    // The last line is always closed: empty text gives one line, and text ending in a break gives
    // an extra one. Example: "ab c" at width 4 is 7 cells, so 2 lines.
    endLine();
    return lines;
}

}  // namespace quenly
