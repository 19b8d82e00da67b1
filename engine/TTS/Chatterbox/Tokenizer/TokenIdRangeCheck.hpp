#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/AddedTokenCutter.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaro {

// Whether a Chatterbox tokenizer's identifiers fit its text-embedding table.
class TokenIdRangeCheck {
public:
    // Throws ChatterboxError::malformedAsset for the first identifier outside
    // 0..<rows: prefix + "vocab id …" or prefix + "added-token id …".
    static void check(const TextTable<std::int64_t>& vocab, const std::vector<AddedTokenCutter::Token>& addedTokens,
                      std::int64_t rows, std::string_view prefix);
};

}  // namespace tessaro
