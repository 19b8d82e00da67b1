#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Phoneme symbol (one user-perceived character, UTF-8) to token identifier.
struct DudevaRerVocab {
    std::unordered_map<std::string, std::int32_t> map;

    // Reads "vocab.json"; members that are not one character with an integral
    // number are skipped. Throws DudevaRerError or the JSON parser's error.
    static DudevaRerVocab load(const std::filesystem::path& url);
    // Parses the bytes of a "vocab.json" read from `url` (named in errors).
    static DudevaRerVocab parse(std::string_view json, const std::filesystem::path& url);

    // Start token, one token per known scalar (unknown ones are dropped), end token.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;

    // The number of Unicode scalars.
    static std::size_t phonemeLength(std::string_view phonemes);
};

}  // namespace tessaro
