#pragma once

#include "app/Domain.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenly {

// The History page's search: the positions of the entries whose text contains the query,
// compared case-insensitively under the locale's rules, the query used exactly as typed. Each
// entry's text is folded once and kept, by the entry's id, while the entry keeps that text.
class HistoryFilter {
public:
    // Every position for an empty query; otherwise the matching ones, in the entries' order.
    std::vector<std::size_t> matching(const std::vector<TranscriptEntry>& entries, std::string_view query,
                                      std::string_view localeIdentifier);

private:
    struct Folded {
        std::string text;
        std::string folded;
    };
    struct IdHash {
        std::size_t operator()(const Uuid& id) const noexcept;
    };

    const std::string& folded(const TranscriptEntry& entry);
    void forgetLeftEntries(const std::vector<TranscriptEntry>& entries);

    std::string locale_;
    std::unordered_map<Uuid, Folded, IdHash> folded_;
};

}  // namespace quenly
