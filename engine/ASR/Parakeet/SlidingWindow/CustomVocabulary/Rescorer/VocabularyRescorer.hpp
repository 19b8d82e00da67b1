#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Whether a subword token starts a word ("▁" or a space in front).
bool isWordBoundary(std::string_view token);
std::string stripWordBoundaryPrefix(std::string_view token);

// Half-open range of UTF-8 byte offsets.
struct Utf8Range {
    std::int64_t lowerBound;
    std::int64_t upperBound;
    bool operator==(const Utf8Range&) const = default;
};

// The text machinery the rescoring passes share: similarity, normalised term
// forms and the placement of transcript words in the transcript's bytes.
class VocabularyRescorer {
public:
    struct NormalizedForm {
        std::string normalized;
        int wordCount;
        std::optional<std::string> matchedAlias;
        bool operator==(const NormalizedForm&) const = default;
    };

    struct TermFormKey {
        std::string text;
        std::vector<std::string> aliases;
        bool operator==(const TermFormKey&) const = default;
    };
    struct TermFormKeyHash {
        std::size_t operator()(const TermFormKey& key) const;
    };
    using NormalizedFormCache = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;

    // 1 − edit distance / longer length over lower-cased user-perceived characters.
    static float stringSimilarity(std::string_view a, std::string_view b);
    static std::string normalizeForSimilarity(std::string_view text);
    static std::string preserveCapitalization(std::string_view original, std::string_view replacement);

    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm,
                                                       const std::vector<std::string>& aliases);
    static NormalizedFormCache prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
    static std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term,
                                                            const CustomVocabularyContext& vocabulary,
                                                            const NormalizedFormCache& cache);

    // The bytes of `text` in `range`, when both ends are character boundaries.
    static std::optional<std::string_view> substring(std::string_view text, Utf8Range range);
    // `character` is one user-perceived character.
    static bool isSafeLexicalBoundary(std::string_view character);
    // The word in `range` without its quotation marks and trailing sentence punctuation.
    static std::optional<Utf8Range> lexicalUTF8Range(Utf8Range range, std::string_view text);
    // One range per word when the words fit the text in exactly one way.
    static std::vector<std::optional<Utf8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);
};

}  // namespace tessaro
