/*
 * Checks every vocabulary id and then every added-token id against 0..<rows, and throws on the
 * first one out of range with a message naming the kind, id, token and row count.
 */
#include "engine/TTS/Chatterbox/Tokenizer/TokenIdRangeCheck.hpp"

#include "engine/TTS/Chatterbox/ChatterboxError.hpp"

#include <string>

namespace tessaro {

void TokenIdRangeCheck::check(const TextTable<std::int64_t>& vocab,
                              const std::vector<AddedTokenCutter::Token>& addedTokens, std::int64_t rows,
                              std::string_view prefix) {
    auto fail = [&](std::string_view kind, std::int64_t id, std::string_view token) {
        throw ChatterboxError::malformedAsset(std::string(prefix) + std::string(kind) + " id " + std::to_string(id) +
                                              " for '" + std::string(token) + "' outside 0..<" +
                                              std::to_string(rows));
    };
    // A `rows` of 0 or less puts every id outside, so any non-empty table fails.
    auto outside = [&](std::int64_t id) { return id < 0 || id >= rows; };
    for (const auto& [token, id] : vocab) {
        if (outside(id)) fail("vocab", id, token);
    }
    for (const auto& token : addedTokens) {
        if (outside(token.id)) fail("added-token", token.id, token.content);
    }
}

}  // namespace tessaro
