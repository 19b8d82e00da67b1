/*
 * Finds vocabulary terms that resemble a normalized word, alone or together with up to three
 * following words. The queries are the word, the word glued without spaces to the next one or two,
 * and spaced phrases of two to four words. Each is compared with every term in a full scan, or
 * sent to BK-tree searches whose edit bound follows from the similarity threshold. Admitted keeps
 * matches that reach the term's own or the default threshold, ranked by similarity and then by how
 * many words they consume.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace tessaro {
namespace {

using rescorer_text::characterCount;
using CandidateMatch = VocabularyRescorer::CandidateMatch;

constexpr std::size_t minimumGluedTriple = 6;
constexpr std::size_t minimumQueryLength = 3;
constexpr std::size_t mostAdjacentWords = 3;

// A candidate glued from several words is discounted by how far its length is from the term's.
float penalisedSimilarity(const std::string& glued, const std::string& target) {
    // Example: an 8-character glued query against a 2-character term keeps sqrt(2 / 8) = 0.5 of
    // its similarity.
    const std::size_t a = characterCount(glued);
    const std::size_t b = characterCount(target);
    const std::size_t shorter = std::min(a, b);
    const std::size_t longer = std::max(a, b);
    const float penalty = longer == 0 ? 1.0f : std::sqrt(static_cast<float>(shorter) / static_cast<float>(longer));
    return VocabularyRescorer::stringSimilarity(glued, target) * penalty;
}

// ⌊tolerance × length⌋ capped; nothing when the product is not a number a
// search bound can hold (a NaN or infinite threshold, or beyond 64 bits).
std::optional<std::int64_t> searchBound(float tolerance, std::size_t length, std::int64_t cap) {
    const float product = tolerance * static_cast<float>(length);
    constexpr float limit = 0x1p63f;
    if (!std::isfinite(product) || product >= limit || product < -limit) return std::nullopt;
    // A tolerance below 0 gives a negative bound, for which BKTree::search returns nothing; 0.25 ×
    // 10 gives 2.
    return std::min(cap, static_cast<std::int64_t>(product));
}

std::string withSpaces(const std::string& word, const std::vector<std::string>& adjacent, std::size_t count) {
    std::string phrase = word;
    for (std::size_t i = 0; i < count; ++i) phrase += ' ' + adjacent[i];
    return phrase;
}

// Counts spaces plus one, so "new york" counts as two words.
std::size_t wordCount(const std::string& normalized) {
    return static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), ' ')) + 1;
}

// Keeps the matches that reach their term's threshold, in discovery order.
class Admitted {
public:
    explicit Admitted(float minSimilarity) : minSimilarity_(minSimilarity) {}

    // A term's own minSimilarity overrides the default; the same term may be kept several times
    // with different span lengths.
    void keep(const CustomVocabularyTerm& term, float similarity, int spanLength) {
        if (term.minSimilarity.value_or(minSimilarity_) <= similarity) matches_.push_back({term, similarity, spanLength});
    }

    // Higher similarity first, then the longer span; the stable sort keeps discovery order among
    // full ties. Callable only on an rvalue, because it moves the matches out.
    std::vector<CandidateMatch> ranked() && {
        std::stable_sort(matches_.begin(), matches_.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
            if (a.similarity != b.similarity) return a.similarity > b.similarity;
            return a.spanLength > b.spanLength;
        });
        return std::move(matches_);
    }

private:
    float minSimilarity_;
    std::vector<CandidateMatch> matches_;
};

// The word, the word glued to its next one, and to its next two when long enough.
struct Queries {
    std::optional<std::string> glued;
    std::optional<std::string> gluedTriple;

    // An empty adjacent word blocks gluing, and a triple shorter than six characters is left out.
    Queries(const std::string& word, const std::vector<std::string>& adjacent) {
        if (!adjacent.empty() && !adjacent[0].empty()) glued = word + adjacent[0];
        if (adjacent.size() >= 2 && !adjacent[0].empty() && !adjacent[1].empty()) {
            auto triple = word + adjacent[0] + adjacent[1];
            if (characterCount(triple) >= minimumGluedTriple) gluedTriple = std::move(triple);
        }
    }
};

// Normalizes every term on each call and picks query forms by the term's word count: single-word
// terms against the word and glued forms, others against spaced phrases. The span length is the
// number of words the query consumed.
void scanTerms(const CustomVocabularyContext& vocabulary, const std::string& word,
               const std::vector<std::string>& adjacent, Admitted& admitted) {
    const Queries queries(word, adjacent);
    for (const auto& term : vocabulary.terms) {
        const auto normalized = VocabularyRescorer::normalizeForSimilarity(term.text);
        if (normalized.empty()) continue;
        if (wordCount(normalized) == 1) {
            admitted.keep(term, VocabularyRescorer::stringSimilarity(word, normalized), 1);
            if (queries.glued) admitted.keep(term, penalisedSimilarity(*queries.glued, normalized), 2);
            if (queries.gluedTriple) admitted.keep(term, penalisedSimilarity(*queries.gluedTriple, normalized), 3);
            continue;
        }
        for (std::size_t i = 1; i <= adjacent.size(); ++i) {
            const auto phrase = withSpaces(word, adjacent, i);
            admitted.keep(term, VocabularyRescorer::stringSimilarity(phrase, normalized), static_cast<int>(i) + 1);
        }
    }
}

// Unlike the scan, every query form goes to the whole tree, so a single-word term can match a
// spaced phrase. Each bound is tolerance times query length, with at least three characters
// counted except for the glued triple, which holds at least six; spaced phrases may go one edit
// beyond maxDistance. Example: word "ab" with tolerance 0.3 searches at ⌊0.9⌋ = 0 edits, so only
// exact matches.
void searchTree(const BKTree& tree, float tolerance, std::int64_t maxDistance, const std::string& word,
                const std::vector<std::string>& adjacent, Admitted& admitted) {
    const auto search = [&](const std::string& query, std::size_t length, std::int64_t cap) {
        const auto bound = searchBound(tolerance, length, cap);
        return bound ? tree.search(query, *bound) : std::vector<BKTree::SearchResult>{};
    };
    const auto atLeastThree = [](const std::string& text) { return std::max(characterCount(text), minimumQueryLength); };
    for (const auto& r : search(word, atLeastThree(word), maxDistance)) {
        admitted.keep(r.term, VocabularyRescorer::stringSimilarity(word, r.normalizedText), 1);
    }
    const Queries queries(word, adjacent);
    if (queries.glued) {
        for (const auto& r : search(*queries.glued, atLeastThree(*queries.glued), maxDistance)) {
            admitted.keep(r.term, penalisedSimilarity(*queries.glued, r.normalizedText), 2);
        }
    }
    if (queries.gluedTriple) {
        for (const auto& r : search(*queries.gluedTriple, characterCount(*queries.gluedTriple), maxDistance)) {
            admitted.keep(r.term, penalisedSimilarity(*queries.gluedTriple, r.normalizedText), 3);
        }
    }
    for (std::size_t i = 1; i <= adjacent.size(); ++i) {
        const auto phrase = withSpaces(word, adjacent, i);
        for (const auto& r : search(phrase, atLeastThree(phrase), maxDistance + 1)) {
            admitted.keep(r.term, VocabularyRescorer::stringSimilarity(phrase, r.normalizedText), static_cast<int>(i) + 1);
        }
    }
}

}  // namespace

// An empty word yields no matches, and only the first three adjacent words are used.
std::vector<CandidateMatch> VocabularyRescorer::findCandidateTermsForWord(
    const std::string& normalizedWord, const std::vector<std::string>& adjacentNormalized, float minSimilarity,
    std::optional<float> searchFloor) const {
    if (normalizedWord.empty()) return {};
    const std::vector<std::string> adjacent(
        adjacentNormalized.begin(),
        adjacentNormalized.begin() + static_cast<std::ptrdiff_t>(std::min(adjacentNormalized.size(), mostAdjacentWords)));
    Admitted admitted(minSimilarity);
    if (useBKTree_ && bkTree_) {
        // A lower floor widens the search; a higher one never narrows it.
        const float tolerance = 1.0f - std::min(minSimilarity, searchFloor.value_or(minSimilarity));
        searchTree(*bkTree_, tolerance, bkTreeMaxDistance_, normalizedWord, adjacent, admitted);
    } else {
        // Without a tree, or with useBKTree_ off, every term is scored directly.
        scanTerms(vocabulary_, normalizedWord, adjacent, admitted);
    }
    return std::move(admitted).ranked();
}

}  // namespace tessaro
