#pragma once

#include "app/Domain.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quenly {

// The History page's search: the positions of the entries whose text contains the query,
// compared case-insensitively under the locale's rules, the query used exactly as typed. Each
// text is folded once and kept while it is in the history.
class HistoryFilter {
public:
    // Every position for an empty query; otherwise the matching ones, in the entries' order.
    std::vector<std::size_t> matching(const std::vector<TranscriptEntry>& entries, std::string_view query,
                                      std::string_view localeIdentifier);

private:
    const std::string& folded(const std::string& text);

    std::string locale_;
    std::unordered_map<std::string, std::string> folded_;
};

}  // namespace quenly
