/*
 * Scores two texts as 1 minus their edit distance divided by the longer length, after turning each
 * into a sequence of lower-cased character values. Ids for multi-scalar clusters belong to the
 * matcher, so both texts of a comparison must be prepared by the same matcher. The row buffer is
 * reused across comparisons.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityMatcher.hpp"

#include "engine/Shared/StringUtils.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <span>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// Clusters of several scalars get ids beyond the last scalar.
constexpr char32_t firstClusterId = 0x110000;

bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

}  // namespace

SimilarityMatcher::Characters SimilarityMatcher::prepare(std::string_view text) {
    Characters characters;
    // In the ASCII path each byte is one character and only A to Z are lowered.
    if (isPlainAscii(text)) {
        characters.reserve(text.size());
        for (char c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            characters.push_back(static_cast<unsigned char>(c));
        }
        return characters;
    }
    for (const auto& cluster : UnicodeText::graphemeClusters(UnicodeText::lowercased(text))) {
        const auto scalars = UnicodeText::scalars(cluster);
        if (scalars.size() == 1) {
            characters.push_back(scalars.front());
            continue;
        }
        // The id is computed from the map size before insertion. An already seen cluster keeps its
        // earlier id, and a new one gets the next unused value above the last scalar.
        const auto id = static_cast<char32_t>(firstClusterId + clusterIds_.size());
        characters.push_back(clusterIds_.try_emplace(cluster, id).first->second);
    }
    return characters;
}

// For example, "kube" against "cube" has distance 1 and longer length 4, giving 0.75. Two empty
// texts give 1, and one empty text against any other gives 0.
float SimilarityMatcher::similarity(const Characters& a, const Characters& b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    const std::size_t maxLength = std::max(m, n);
    if (maxLength == 0) return 1.0f;
    // The single-row buffer needs one entry per character of b, plus one.
    row_.resize(n + 1);
    const std::size_t distance = StringUtils::editDistance(std::span<const char32_t>(a), std::span<const char32_t>(b), row_.data());
    return 1.0f - static_cast<float>(distance) / static_cast<float>(maxLength);
}

}  // namespace tessaro
