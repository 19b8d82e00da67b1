/*
 * Filters entries by folding each entry's text once under the locale and caching it by id, then
 * testing the folded form against a search built from the query. The cache is dropped when the
 * locale changes and pruned to the current entries when it outgrows them.
 */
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
        // Folded forms depend on the locale's rules, so those made under another locale cannot be
        // reused.
        folded_.clear();
    }
    const platform::text::CaseInsensitiveSearch search(query, localeIdentifier);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (search.matchesFolded(folded(entries[i]))) positions.push_back(i);
    }
    // Pruning runs only when the cache holds more ids than the list, so removed entries may linger
    // until then.
    if (folded_.size() > entries.size()) forgetLeftEntries(entries);
    return positions;
}

std::size_t HistoryFilter::IdHash::operator()(const Uuid& id) const noexcept {
    std::size_t hash = 1469598103934665603ULL;
    // FNV-1a over the id's bytes.
    for (const auto byte : id.bytes) hash = (hash ^ byte) * 1099511628211ULL;
    return hash;
}

const std::string& HistoryFilter::folded(const TranscriptEntry& entry) {
    Folded& cached = folded_[entry.id];
    // An edited entry keeps its id but gets new text, so the stored original is compared to notice
    // a stale fold.
    if (cached.text != entry.text) {
        cached = Folded{entry.text, platform::text::CaseInsensitiveSearch::folded(entry.text, locale_)};
    }
    return cached.folded;
}

void HistoryFilter::forgetLeftEntries(const std::vector<TranscriptEntry>& entries) {
    std::unordered_map<Uuid, Folded, IdHash> kept;
    for (const auto& entry : entries) {
        if (auto found = folded_.find(entry.id); found != folded_.end()) kept.emplace(entry.id, std::move(found->second));
    }
    folded_ = std::move(kept);
}

}  // namespace quenly
