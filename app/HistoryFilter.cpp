#include "app/HistoryFilter.hpp"

#include "platform/text/CaseInsensitiveSearch.hpp"

namespace quenly {

std::vector<std::size_t> HistoryFilter::matching(const std::vector<TranscriptEntry>& entries, std::string_view query,
                                                 std::string_view localeIdentifier) {
    std::vector<std::size_t> positions;
    positions.reserve(entries.size());
    if (query.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i) positions.push_back(i);
        return positions;
    }
    if (locale_ != localeIdentifier) {
        locale_ = localeIdentifier;
        folded_.clear();
    }
    const platform::text::CaseInsensitiveSearch search(query, localeIdentifier);
    std::unordered_map<std::string, std::string> kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& text = folded(entries[i].text);
        if (search.matchesFolded(text)) positions.push_back(i);
        kept.emplace(entries[i].text, text);
    }
    folded_ = std::move(kept);  // texts that left the history are forgotten
    return positions;
}

const std::string& HistoryFilter::folded(const std::string& text) {
    auto found = folded_.find(text);
    if (found == folded_.end()) {
        found = folded_.emplace(text, platform::text::CaseInsensitiveSearch::folded(text, locale_)).first;
    }
    return found->second;
}

}  // namespace quenly
