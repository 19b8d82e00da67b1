/*
 * Builds vocabulary terms, clamping the optional similarity into [0, 1] and deriving the
 * lower-cased text from the stored spelling.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include "platform/text/UnicodeText.hpp"

#include <cmath>
#include <utility>

namespace tessaro {
namespace {

// NaN and negatives become 0 and values above 1 become 1: -0.2 gives 0, 1.5 gives 1, and an absent
// value stays absent.
std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value) return std::nullopt;
    if (std::isnan(*value) || *value < 0.0f) return 0.0f;
    return *value > 1.0f ? 1.0f : *value;
}

}  // namespace

// textLowercased reads this->text because the parameter has been moved from by then; members
// initialise in declaration order, and text comes first.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(clampedSimilarity(minSimilarity)),
      textLowercased(platform::text::UnicodeText::lowercased(this->text)) {}

}  // namespace tessaro
