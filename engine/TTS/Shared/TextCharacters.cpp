/*
 * Helpers over UTF-8 text: making it well-formed, reading its first scalar, checking whether a
 * character is exactly one scalar, and listing its grapheme clusters.
 */
#include "engine/TTS/Shared/TextCharacters.hpp"

#include "platform/text/UnicodeText.hpp"

namespace tessaro::TextCharacters {

using platform::text::UnicodeText;

std::string wellFormed(std::string_view utf8) {
    // Valid input is copied as it is. Only invalid input is decoded scalar by scalar and encoded
    // again.
    if (UnicodeText::isValidUtf8(utf8)) return std::string(utf8);
    std::string out;
    for (char32_t scalar : UnicodeText::scalars(utf8)) UnicodeText::appendUtf8(out, scalar);
    return out;
}

char32_t firstScalar(std::string_view utf8) {
    if (utf8.empty()) return 0xFFFD;
    const auto lead = static_cast<unsigned char>(utf8[0]);
    if (lead < 0x80) return lead;
    // The lead byte gives the sequence length: 0xF0 and above means 4 bytes, 0xE0 and above means
    // 3, anything else means 2.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (utf8.size() < length) return 0xFFFD;
    // The mask keeps the lead byte's payload bits. For "é" (C3 A9), C3 & 0x1F is 3, and (3 << 6) |
    // 0x29 is 0xE9.
    char32_t scalar = lead & (0x7Fu >> length);
    for (std::size_t index = 1; index < length; ++index) {
        scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[index]) & 0x3Fu);
    }
    return scalar;
}

std::optional<char32_t> singleScalar(std::string_view character) {
    if (character.empty()) return std::nullopt;
    const char32_t scalar = firstScalar(character);
    std::string encoded;
    UnicodeText::appendUtf8(encoded, scalar);
    // Re-encoding the scalar and comparing it with the input rejects longer clusters. For example,
    // "e" followed by a combining accent re-encodes as "e" alone.
    if (encoded != character) return std::nullopt;
    return scalar;
}

// The returned views point into utf8, so that text must outlive the vector.
std::vector<std::string_view> characters(std::string_view utf8) {
    std::vector<std::string_view> units;
    forEachCharacter(utf8, [&](std::string_view character) { units.push_back(character); });
    return units;
}

}  // namespace tessaro::TextCharacters
