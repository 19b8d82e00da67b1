#pragma once

#include "engine/TTS/Chatterbox/Tokenizer/BpeMergeRanks.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {
class RegularExpression;
}

namespace tessaro {

// The NeuTTS language model's byte-level BPE tokenizer, read from a tokenizer
// JSON file. Immutable after loading; safe to share between threads.
class NeuTtsBpeTokenizer final {
public:
    class TokenizerError : public std::runtime_error {
    public:
        enum class Case { malformedTokenizerJson };

        static TokenizerError malformedTokenizerJson(const std::string& detail);

        Case errorCase() const { return Case::malformedTokenizerJson; }
        const std::string& detail() const { return detail_; }

    private:
        explicit TokenizerError(const std::string& detail);
        std::string detail_;
    };

    // The expression used when the file names none.
    static constexpr std::string_view defaultPattern =
        "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
        "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

    // Shape faults are TokenizerError; read, JSON and pattern errors pass unchanged.
    // Ids that are not integers in 0 … 2³¹ − 1 are skipped.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);
    ~NeuTtsBpeTokenizer();
    NeuTtsBpeTokenizer(const NeuTtsBpeTokenizer&) = delete;
    NeuTtsBpeTokenizer& operator=(const NeuTtsBpeTokenizer&) = delete;

    // The identifiers of plain text: added tokens written in it are ordinary
    // characters. Never fails; symbols missing from the vocabulary are dropped.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // The added token of exactly this text, else the vocabulary entry, else absent.
    std::optional<std::int32_t> tokenId(std::string_view token) const;

    const TextTable<std::int32_t>& vocab() const { return vocab_; }
    const TextTable<std::int32_t>& addedTokens() const { return addedTokens_; }

    // The pre-tokenizer's expression, or absent for the default.
    static std::optional<std::string> extractSplitPattern(const nlohmann::json& root);

private:
    TextTable<std::int32_t> vocab_;
    TextTable<std::int32_t> addedTokens_;
    BpeMergeRanks mergeRank_;
    std::unique_ptr<platform::text::RegularExpression> splitRegex_;
};

}  // namespace tessaro
