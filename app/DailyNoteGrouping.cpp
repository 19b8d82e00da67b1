/*
 * Groups a day's entries into display sections: after sorting, each entry joins the last section
 * unless it comes more than longestPause seconds after that section's last entry.
 */
#include "app/DailyNoteGrouping.hpp"

namespace quenly {

namespace {
constexpr double longestPause = 900;
}

std::vector<DailyNoteSection> DailyNoteGrouping::sections(std::vector<DailyNoteEntry> entries) {
    DailyNoteEntry::sort(entries);
    std::vector<DailyNoteSection> sections;
    for (auto& entry : entries) {
        const bool opensSection =
            sections.empty() || entry.createdAt.secondsSince(sections.back().entries.back().createdAt) > longestPause;
        if (opensSection) sections.push_back({entry.id, entry.createdAt, {}});
        sections.back().entries.push_back(std::move(entry));
    }
    return sections;
}

}  // namespace quenly
