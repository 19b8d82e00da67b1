/*
 * Biases a streaming decoder toward custom-vocabulary terms. make() turns each term's usable
 * surfaces into piece-form entries, indexes the vocabulary pieces by their lowercased NFC scalars,
 * builds a trie over the entries, and precomputes the bonuses for pieces that can start an entry.
 * observe() appends each emitted token's piece to a tail kept no longer than the longest entry.
 * candidates() matches every suffix of that tail against the trie and adds bonuses for the pieces
 * that would continue a matched entry. Its answer is cached until observe, resetMatchState or
 * restoreTail changes the tail.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

namespace tessaro {

namespace {

// The word-start mark that pieces carry; pieceForm puts it before each word so that entries and
// pieces compare scalar for scalar.
constexpr char32_t marker = U'\u2581';

// Hiragana and Katakana, CJK Extension A, CJK Unified Ideographs, Hangul syllables and CJK
// compatibility ideographs.
bool isCjk(char32_t s) {
    return (s >= 0x3040 && s <= 0x30FF) || (s >= 0x3400 && s <= 0x4DBF) || (s >= 0x4E00 && s <= 0x9FFF) ||
           (s >= 0xAC00 && s <= 0xD7AF) || (s >= 0xF900 && s <= 0xFAFF);
}

// Same lowercase-then-NFC order as pieceForm, so a piece and an entry spelled alike yield equal
// scalar strings.
std::u32string normalised(std::string_view text) {
    return UnicodeText::scalars(UnicodeText::normalizeNfc(UnicodeText::lowercased(text)));
}

// Only the cluster's first scalar decides; an empty cluster counts as not white space.
bool isWhiteSpaceCharacter(const std::string& cluster) {
    const auto scalars = UnicodeText::scalars(cluster);
    return !scalars.empty() && UnicodeScalar::isWhiteSpace(scalars.front());
}

}  // namespace

float NemotronVocabularyBias::boostOf(const CustomVocabularyTerm& term, float defaultBoost) {
    // A NaN weight fails the comparison, as one above the highest does.
    return term.weight && *term.weight <= highestWeight ? *term.weight : defaultBoost;
}

std::vector<std::string> NemotronVocabularyBias::usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost) {
    // Written as a negated comparison so a NaN default boost also yields no surfaces, as do
    // weights of zero or below.
    if (!(boostOf(term, defaultBoost) > 0.0f)) return {};
    std::vector<std::string> surfaces{term.text};
    if (term.aliases) surfaces.insert(surfaces.end(), term.aliases->begin(), term.aliases->end());
    std::vector<std::string> usable;
    for (auto& surface : surfaces) {
        const auto scalars = UnicodeText::scalars(surface);
        // One CJK scalar anywhere in the surface lowers the threshold to 2.
        const bool cjk = std::any_of(scalars.begin(), scalars.end(), isCjk);
        std::size_t characters = 0;
        // Counts grapheme clusters, not scalars or bytes: "N Y" counts 2 and is dropped, while
        // "東京" counts 2 with CJK and is kept.
        for (const auto& cluster : UnicodeText::graphemeClusters(surface)) {
            if (!isWhiteSpaceCharacter(cluster)) ++characters;
        }
        if (characters >= (cjk ? 2u : 3u)) usable.push_back(std::move(surface));
    }
    return usable;
}

// Only the first scalar decides CJK handling. When it is CJK, inWord never turns false, so no
// marker is written and spaces simply vanish.
std::u32string NemotronVocabularyBias::pieceForm(const std::string& surface) {
    const std::string text = UnicodeText::normalizeNfc(UnicodeText::lowercased(surface));
    const auto all = UnicodeText::scalars(text);
    const bool startsWithCjk = !all.empty() && isCjk(all.front());
    bool inWord = startsWithCjk;
    std::u32string form;
    for (const auto& cluster : UnicodeText::graphemeClusters(text)) {
        if (isWhiteSpaceCharacter(cluster)) {
            inWord = startsWithCjk;
            continue;
        }
        if (!inWord) form.push_back(marker);
        form += UnicodeText::scalars(cluster);
        inWord = true;
    }
    return form;
}

std::unique_ptr<NemotronVocabularyBias> NemotronVocabularyBias::make(const std::vector<CustomVocabularyTerm>& terms,
                                                                    const std::map<std::int64_t, std::string>& pieces,
                                                                    float defaultBoost) {
    std::unique_ptr<NemotronVocabularyBias> bias(new NemotronVocabularyBias());
    for (const auto& term : terms) {
        const float boost = boostOf(term, defaultBoost);
        for (const auto& surface : usableSurfaces(term, defaultBoost)) {
            bias->entries_.push_back({pieceForm(surface), boost});
            // tailCap_ ends as the longest entry in scalars; observe trims the emitted tail to
            // this length.
            bias->tailCap_ = std::max(bias->tailCap_, bias->entries_.back().pieceForm.size());
        }
    }
    // Returned before any piece is indexed, so a term list with nothing usable costs no vocabulary
    // scan.
    if (bias->entries_.empty()) return nullptr;
    for (const auto& [id, piece] : pieces) {
        // Bracketed pieces enter neither map, so observe ignores their ids and they are never
        // candidates.
        if (piece.starts_with('<') && piece.ends_with('>')) continue;
        auto form = normalised(piece);
        // Several ids can normalise to one form, for example pieces that differ only in case; all
        // of them become candidates together.
        bias->idsByPiece_[form].push_back(id);
        bias->pieceById_[id] = std::move(form);
    }
    // Every node on an entry's path records that entry. A node reached by some string therefore
    // lists exactly the entries that begin with that string.
    for (std::size_t k = 0; k < bias->entries_.size(); ++k) {
        TrieNode* node = &bias->trieRoot_;
        for (const char32_t scalar : bias->entries_[k].pieceForm) {
            auto& child = node->children[scalar];
            if (!child) child = std::make_unique<TrieNode>();
            node = child.get();
            node->entryIndices.push_back(k);
        }
    }
    // Bonuses for pieces that begin an entry; every candidates() call starts from a copy of them.
    for (const auto& entry : bias->entries_) bias->accumulate(entry, 0, bias->freshStartCandidates_);
    return bias;
}

void NemotronVocabularyBias::accumulate(const Entry& entry, std::size_t offset,
                                        std::map<std::int64_t, float>& bonuses) const {
    const auto& form = entry.pieceForm;
    std::u32string prefix;
    std::size_t letters = 0;
    for (std::size_t k = offset; k < form.size(); ++k) {
        prefix.push_back(form[k]);
        if (form[k] != marker) ++letters;
        // A lone marker never earns a bonus. For "▁new▁york" at offset 4, the prefix "▁" is
        // skipped but "▁y" may match.
        if (prefix.size() == 1 && prefix.front() == marker) continue;
        const auto found = idsByPiece_.find(prefix);
        if (found == idsByPiece_.end()) continue;
        // A token that begins a marked entry covers the marker and two letters.
        if (offset == 0 && form.front() == marker && letters < 2) continue;
        for (const auto id : found->second) {
            // When several entries reach the same id, the id keeps the largest boost, not the sum.
            auto [bonus, inserted] = bonuses.try_emplace(id, entry.boost);
            if (!inserted && bonus->second < entry.boost) bonus->second = entry.boost;
        }
    }
}

void NemotronVocabularyBias::observe(std::int64_t tokenId) {
    const auto found = pieceById_.find(tokenId);
    if (found == pieceById_.end()) return;
    tail_ += found->second;
    // For example, with tailCap_ 9, a 12-scalar tail loses its first 3 scalars.
    if (tail_.size() > tailCap_) tail_.erase(0, tail_.size() - tailCap_);
    cached_.reset();
}

const std::vector<NemotronVocabularyBias::Candidate>& NemotronVocabularyBias::candidates() {
    if (cached_) return *cached_;
    ++computations_;
    std::map<std::int64_t, float> bonuses = freshStartCandidates_;
    const std::size_t n = tail_.size();
    // Suffix tail[i..n) is walked down the trie. If it is a prefix of some entries, their
    // remainders from offset n-i are scored; for example, tail "▁ne" against "▁new▁york" scores
    // "w", "w▁", "w▁y" and so on. Starting at n - min(tailCap_, n) bounds the work even after
    // restoreTail installs a longer tail.
    for (std::size_t i = n - std::min(tailCap_, n); i < n; ++i) {
        const TrieNode* node = &trieRoot_;
        for (std::size_t k = i; k < n && node; ++k) {
            const auto child = node->children.find(tail_[k]);
            node = child == node->children.end() ? nullptr : child->second.get();
        }
        if (!node) continue;
        for (const auto e : node->entryIndices) accumulate(entries_[e], n - i, bonuses);
    }
    std::vector<Candidate> answer;
    answer.reserve(bonuses.size());
    // Iterating the map yields the ascending-id order that the header promises.
    for (const auto& [id, boost] : bonuses) answer.push_back({id, boost});
    cached_ = std::move(answer);
    return *cached_;
}

// Entries, the trie and the fresh-start bonuses survive; only the match position is forgotten.
void NemotronVocabularyBias::resetMatchState() {
    tail_.clear();
    cached_.reset();
}

// The tail is not trimmed here; candidates() reads only its last tailCap_ scalars, and the next
// observe trims it.
void NemotronVocabularyBias::restoreTail(std::u32string tail) {
    tail_ = std::move(tail);
    cached_.reset();
}

}  // namespace tessaro
