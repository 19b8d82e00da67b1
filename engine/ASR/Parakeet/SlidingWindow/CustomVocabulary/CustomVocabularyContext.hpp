#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaro {

struct CtcTokenizingResult;
struct CtcVocabularyLoad;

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

    // Fetches (when missing) and loads the variant's CTC models from their
    // default folder, loads the vocabulary file and gives every term the CTC
    // tokenizer's ids (with the word boundary), replacing ids from the file;
    // terms that encode to nothing are dropped.
    static CtcVocabularyLoad loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant,
                                               const HubTask& task = {});

    // Encodes only the terms without CTC ids; terms that encode to nothing are dropped.
    CtcTokenizingResult tokenizingMissingCtcTokens(
        const std::function<std::vector<int>(const std::string&)>& encode) const;
};

struct CtcVocabularyLoad {
    CustomVocabularyContext vocab;
    CtcModels models;
};

struct CtcTokenizingResult {
    CustomVocabularyContext context;
    int tokenized;
    std::vector<std::string> dropped;
};

}  // namespace tessaro
