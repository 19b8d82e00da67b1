#pragma once

#include "engine/ASR/Parakeet/TokenVocabulary.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaro {

// A vocabulary file that parses as JSON but is not one object of strings.
class TokenizerError : public std::runtime_error {
public:
    explicit TokenizerError(const std::filesystem::path& file);
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

// The id-to-piece table of a streaming model's decoder, read once from a flat
// JSON object of decimal ids; immutable afterwards, so owners may share it.
class Tokenizer {
public:
    // Read errors are the file layer's, malformed JSON the parser's, any other
    // shape TokenizerError. Of two keys naming one id the canonical decimal
    // spelling wins ("7" over "07").
    explicit Tokenizer(const std::filesystem::path& vocabPath);

    // Known pieces joined, "▁" as a space, spaces and tabs trimmed at both ends.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
    const TokenVocabulary& vocabulary() const { return idToToken_; }

private:
    TokenVocabulary idToToken_;
};

}  // namespace tessaro
