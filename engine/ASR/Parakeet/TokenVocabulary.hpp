#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaro {

// Token texts of a model's output classes, by id.
using TokenVocabulary = std::unordered_map<std::int64_t, std::string>;

// A vocabulary key as a token id: an optional single "+" or "-", then decimal
// digits only, within signed 64 bits.
std::optional<std::int64_t> decimalTokenId(std::string_view key);

// A JSON object of strings, kept under the keys that are decimal ids; none
// for any other document. Malformed JSON is the parser's error.
std::optional<TokenVocabulary> parseIdObjectVocabulary(std::string_view json);

// A JSON array of strings (id = position) or an object as above; none for
// any other document, malformed JSON included.
std::optional<TokenVocabulary> parseArrayOrIdObjectVocabulary(std::string_view json);

}  // namespace tessaro
