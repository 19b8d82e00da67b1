#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/AddedTokenCutter.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class RegularExpression;
}

namespace tessaro {

// The Chatterbox Nano text tokenizer, a byte-level BPE of the GPT-2 kind read
// from vocab.json, merges.txt and added_tokens.json. Immutable after loading;
// safe to share between threads.
class ChatterboxNanoTokenizer final {
public:
    // The GPT-2 word split.
    static constexpr std::string_view splitPattern =
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

    // Shape faults are ChatterboxError::malformedAsset naming the file; read and
    // JSON errors pass unchanged.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);
    ~ChatterboxNanoTokenizer();
    ChatterboxNanoTokenizer(const ChatterboxNanoTokenizer&) = delete;
    ChatterboxNanoTokenizer& operator=(const ChatterboxNanoTokenizer&) = delete;

    // Never fails; symbols missing from the vocabulary are dropped.
    std::vector<std::int64_t> encode(std::string_view text) const;

    // Throws ChatterboxError::malformedAsset for the first identifier outside 0..<embeddingRows.
    void validate(std::int64_t embeddingRows) const;

    // The punctuation and white-space normaliser applied before encoding.
    static std::string puncNorm(std::string_view text);

private:
    TextTable<std::int64_t> vocab_;
    std::vector<AddedTokenCutter::Token> addedTokens_;
    std::unique_ptr<AddedTokenCutter> cutter_;
    BpeMergeRanks mergeRank_;
    std::unique_ptr<platform::text::RegularExpression> splitRegex_;
};

}  // namespace tessaro
