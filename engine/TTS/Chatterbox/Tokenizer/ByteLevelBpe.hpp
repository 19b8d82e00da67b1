#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// The byte-level core of the GPT-2 kind of tokenizer: every byte is written as
// a printable character, and a word's byte characters are joined by ranked merges.
class ByteLevelBpe {
public:
    // The 256 byte characters, indexed by byte value (UTF-8 strings).
    static const std::array<std::string, 256>& bytesToUnicode();

    // The word's bytes as byte characters, one per byte.
    static std::string mapBytes(std::string_view word);

    // Pieces that are the word's byte characters, one per byte.
    static void setByteCharacters(BpeMergeRanks::Workspace& workspace, std::string_view word);

    // Appends the vocabulary ids of the word's merged symbols; a symbol the
    // vocabulary lacks is dropped.
    template <class Id>
    static void appendIds(std::string_view word, const BpeMergeRanks& merges, const TextTable<Id>& vocab,
                          BpeMergeRanks::Workspace& workspace, std::vector<Id>& ids) {
        setByteCharacters(workspace, word);
        for (const std::string_view symbol : merges.merge(workspace)) {
            const auto found = vocab.find(symbol);
            if (found != vocab.end()) ids.push_back(found->second);
        }
    }
};

}  // namespace tessaro
