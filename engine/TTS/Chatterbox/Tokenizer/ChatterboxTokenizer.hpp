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

// The multilingual Chatterbox text tokenizer: a language tag, spaces as
// "[SPACE]", added tokens cut at "[", then merges over the Unicode scalars of
// each word and punctuation run. Immutable after loading; safe to share between threads.
class ChatterboxTokenizer final {
public:
    // A run of word characters, or of characters that are neither word characters nor white space.
    static constexpr std::string_view splitPattern = "[\\w]+|[^\\w\\s]+";

    // Reads a tokenizer JSON file. Shape faults are ChatterboxError::malformedAsset;
    // read and JSON errors pass unchanged.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~ChatterboxTokenizer();
    ChatterboxTokenizer(const ChatterboxTokenizer&) = delete;
    ChatterboxTokenizer& operator=(const ChatterboxTokenizer&) = delete;

    // The identifiers of "[" + language + "]" + text. Never fails.
    std::vector<std::int64_t> encode(std::string_view text, std::string_view languageId) const;

    // Throws ChatterboxError::malformedAsset for the first identifier outside 0..<embeddingRows.
    void validate(std::int64_t embeddingRows) const;

    // The punctuation and white-space normaliser applied before encoding.
    static std::string puncNorm(std::string_view text);

    std::int64_t unkId() const { return unkId_; }

private:
    // The ids of the workspace's word, merged scalar by scalar.
    void appendSymbols(BpeMergeRanks::Workspace& workspace, std::vector<std::int64_t>& ids) const;

    TextTable<std::int64_t> vocab_;
    std::vector<AddedTokenCutter::Token> addedTokens_;
    std::unique_ptr<AddedTokenCutter> cutter_;
    BpeMergeRanks mergeRank_;
    std::int64_t unkId_ = 1;
    std::unique_ptr<platform::text::RegularExpression> splitRegex_;
};

}  // namespace tessaro
