/*
 * Turns JSON text into a map from token id to token text. An object whose values are all strings
 * keeps only the entries whose keys read as signed 64-bit decimal ids. An array of strings numbers
 * its entries by position. Both parsers share the object path and differ only in how they treat
 * malformed JSON.
 */
#include "engine/ASR/Parakeet/TokenVocabulary.hpp"

#include "engine/Shared/JsonText.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tessaro {

namespace {

bool allStrings(const nlohmann::json& container) {
    return std::all_of(container.begin(), container.end(), [](const nlohmann::json& value) { return value.is_string(); });
}

std::optional<TokenVocabulary> fromIdObject(const nlohmann::json& document) {
    // One non-string value rejects the whole object, but a key that is not a decimal id is only
    // skipped, so {"5":"a","x":"b"} gives {5:"a"}.
    if (!document.is_object() || !allStrings(document)) return std::nullopt;
    TokenVocabulary vocabulary;
    for (const auto& [key, value] : document.items()) {
        // Keys such as "5" and "+5" name the same id, so whichever entry items() visits later
        // wins.
        if (const auto id = decimalTokenId(key)) vocabulary[*id] = value.get<std::string>();
    }
    return vocabulary;
}

}  // namespace

std::optional<std::int64_t> decimalTokenId(std::string_view key) {
    bool negative = false;
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    // from_chars would accept a second sign; only digits may follow.
    if (key.empty() || key.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), magnitude);
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: "-9223372036854775808" is accepted, while
    // "9223372036854775808" is rejected.
    if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // A magnitude of 2^63 cannot be negated as an int64, so it maps straight to the minimum.
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::optional<TokenVocabulary> parseIdObjectVocabulary(std::string_view json) {
    return fromIdObject(JsonText::parse(json));
}

std::optional<TokenVocabulary> parseArrayOrIdObjectVocabulary(std::string_view json) {
    // Parsing with exceptions off gives a discarded value on malformed input, so bad JSON yields
    // nullopt here rather than a throw.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    if (!document.is_array()) return fromIdObject(document);
    if (!allStrings(document)) return std::nullopt;
    TokenVocabulary vocabulary;
    for (std::size_t index = 0; index < document.size(); ++index) {
        vocabulary[static_cast<std::int64_t>(index)] = document[index].get<std::string>();
    }
    return vocabulary;
}

}  // namespace tessaro
