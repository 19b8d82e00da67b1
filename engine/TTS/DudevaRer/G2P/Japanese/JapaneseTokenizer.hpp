#pragma once

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Splits Japanese text into the words of the cheapest path through a lattice of
// dictionary and unknown-word candidates (word cost plus connection cost).
// Copies share the dictionary; tokenize may run on any thread at once.
class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;
        std::string pron;  // the feature's second field; empty for unknown words
        std::string kana;  // the feature's third field; empty for unknown words
        std::int64_t charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    // How many nodes the lattice holds before it first drops those no later
    // node can reach; the words are the same whatever it is.
    static constexpr std::size_t defaultCompactAfterNodes = 1 << 14;

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary,
                               std::size_t compactAfterNodes = defaultCompactAfterNodes);

    // Never fails; a text without a path through the lattice gives no words.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary& dictionary() const { return *dictionary_; }

private:
    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
    std::size_t compactAfterNodes_;
};

}  // namespace tessaro
