#pragma once

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// Which token ids earn a logit bonus at the next choice: those that begin a
// custom-vocabulary term, or continue one whose beginning was just emitted.
// Terms and pieces are compared lower-cased and composed (NFC), terms written
// the way the pieces write text ("▁" before each word, none for CJK).
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0.0f;
        bool operator==(const Candidate&) const = default;
    };

    static constexpr float defaultBoost = 4.5f;
    // A weight above this is not a per-token bonus.
    static constexpr float highestWeight = 6.0f;

    // Null when no term yields a usable surface. `pieces` are the raw
    // vocabulary pieces by id; those in angle brackets never match.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost);

    // The term's bonus: its weight when present and at most 6.0, else the default.
    static float boostOf(const CustomVocabularyTerm& term, float defaultBoost);
    // The text, then the aliases, that are long enough once white space is
    // removed (3 characters, 2 with a CJK scalar); none for a bonus that is
    // not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    // "New  York" -> "▁new▁york", "東京 タワー" -> "東京タワー".
    static std::u32string pieceForm(const std::string& surface);

    // Extends the emitted text by the token's piece; ids without one change nothing.
    void observe(std::int64_t tokenId);
    // In ascending token id; recomputed only after the emitted text changed.
    const std::vector<Candidate>& candidates();
    void resetMatchState();

    // The emitted text, for a chunk step to put back when it fails.
    const std::u32string& tail() const { return tail_; }
    void restoreTail(std::u32string tail);
    // Answers computed since construction, for measurements.
    std::int64_t candidateComputations() const { return computations_; }

private:
    struct Entry {
        std::u32string pieceForm;
        float boost = 0.0f;
    };
    struct TrieNode {
        std::map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<std::size_t> entryIndices;
    };

    NemotronVocabularyBias() = default;
    // Every not yet emitted prefix of the entry from `offset` that is a piece
    // makes that piece's ids candidates, at the entry's bonus at least.
    void accumulate(const Entry& entry, std::size_t offset, std::map<std::int64_t, float>& bonuses) const;

    std::vector<Entry> entries_;
    TrieNode trieRoot_;
    std::map<std::int64_t, float> freshStartCandidates_;
    std::map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
    std::int64_t computations_ = 0;
};

}  // namespace tessaro
