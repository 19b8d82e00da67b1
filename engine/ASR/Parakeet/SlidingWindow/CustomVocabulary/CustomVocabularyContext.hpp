#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaro {

struct CtcTokenizingResult;

// The vocabulary as the engine uses it, with the settings its file gave.
struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int minTermLength;

    bool operator==(const CustomVocabularyContext&) const = default;

    // JSON when the first byte after leading blanks and line breaks is "{",
    // otherwise the plain-text list.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    static CustomVocabularyContext load(const std::filesystem::path& jsonFile);
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& textFile);

    // Encodes only the terms without CTC ids; terms that encode to nothing are dropped.
    CtcTokenizingResult tokenizingMissingCtcTokens(
        const std::function<std::vector<int>(const std::string&)>& encode) const;
};

struct CtcTokenizingResult {
    CustomVocabularyContext context;
    int tokenized;
    std::vector<std::string> dropped;
};

}  // namespace tessaro
