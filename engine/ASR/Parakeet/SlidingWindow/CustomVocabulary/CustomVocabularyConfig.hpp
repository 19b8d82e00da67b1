#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A vocabulary document that is not valid JSON or breaks the document's rules.
class CustomVocabularyDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The JSON document form of a vocabulary.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;

    bool operator==(const CustomVocabularyConfig&) const = default;

    // Throws CustomVocabularyDecodingError.
    static CustomVocabularyConfig decode(std::string_view json);
    // Writes only the settings that are present, never `textLowercased`.
    std::string encode() const;
};

}  // namespace tessaro
