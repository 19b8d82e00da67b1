#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// One vocabulary entry: the spelling to write, the spellings it is misheard as,
// and optionally its token ids.
struct CustomVocabularyTerm {
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<int>> tokenIds = std::nullopt,
                         std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);

    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<int>> tokenIds;
    std::optional<std::vector<int>> ctcTokenIds;
    // Within [0, 1] when present.
    std::optional<float> minSimilarity;
    // Derived from `text`; never part of the file forms.
    std::string textLowercased;

    bool operator==(const CustomVocabularyTerm&) const = default;
};

}  // namespace tessaro
