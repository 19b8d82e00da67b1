#pragma once

#include "engine/ASR/Parakeet/Streaming/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

struct NemotronMultilingualDecoded {
    std::string text;
    // The code of the first language tag, brackets removed.
    std::optional<std::string> detectedLanguage;

    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

// The multilingual Nemotron vocabulary: a streaming tokenizer that also knows
// which ids are language tags ("<de>"). Immutable, so recognisers adopting one
// model set share it.
class NemotronMultilingualTokenizer {
public:
    // The tokenizer's errors pass unchanged.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Tags stay out of the text; a tag without a piece leaves the language
    // open for a later one. Runs of spaces collapse after trimming.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    // The tag whose piece is "<" + code + ">", the code taken as it is. Of two
    // tags with one piece the lower id wins.
    std::optional<std::int64_t> langTagTokenId(std::string_view code) const;
    const std::set<std::int64_t>& langTagTokenIds() const { return langTagTokenIds_; }

    static std::string stripAngleBrackets(std::string_view piece);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace tessaro
