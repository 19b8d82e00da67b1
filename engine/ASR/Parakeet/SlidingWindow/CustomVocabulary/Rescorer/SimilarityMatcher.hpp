#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// `VocabularyRescorer::stringSimilarity` for texts compared many times: each
// text is turned into its characters once, and a comparison is only the edit
// distance over those. One matcher serves one rescoring call.
class SimilarityMatcher {
public:
    // Lower-cased user-perceived characters, canonically equal ones as one value.
    using Characters = std::vector<char32_t>;

    Characters prepare(std::string_view text);
    float similarity(const Characters& a, const Characters& b);

private:
    std::unordered_map<std::string, char32_t> clusterIds_;
    std::vector<std::size_t> row_;
};

}  // namespace tessaro
