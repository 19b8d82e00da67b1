/*
 * Turns one pinyin syllable into toneless base letters and a tone number, from either a
 * tone-marked spelling or a trailing tone digit. Both paths compare text in composed form, so a
 * letter typed as a base plus a combining mark finds the same table entry as its precomposed
 * spelling. normalize first tries a byte-level pass that is enough for dictionary readings. It
 * falls back to composing the text and walking it character by character once anything outside the
 * table appears.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>

namespace tessaro::MandarinPinyinNormalizer {
namespace {

using platform::text::UnicodeText;

// One row of the tone-mark table: the precomposed marked letter, the ASCII letter it stands for,
// and the tone it gives.
struct ToneMark {
    char32_t marked;
    char base;
    std::int64_t tone;  // 0 keeps the tone
};

// Searched linearly by marked scalar; ü and ǖ to ǜ all give base v, and ü alone leaves the tone as
// it was.
constexpr ToneMark toneMarks[] = {
    {U'ā', 'a', 1}, {U'á', 'a', 2}, {U'ǎ', 'a', 3}, {U'à', 'a', 4}, {U'ē', 'e', 1}, {U'é', 'e', 2},
    {U'ě', 'e', 3}, {U'è', 'e', 4}, {U'ī', 'i', 1}, {U'í', 'i', 2}, {U'ǐ', 'i', 3}, {U'ì', 'i', 4},
    {U'ō', 'o', 1}, {U'ó', 'o', 2}, {U'ǒ', 'o', 3}, {U'ò', 'o', 4}, {U'ū', 'u', 1}, {U'ú', 'u', 2},
    {U'ǔ', 'u', 3}, {U'ù', 'u', 4}, {U'ǖ', 'v', 1}, {U'ǘ', 'v', 2}, {U'ǚ', 'v', 3}, {U'ǜ', 'v', 4},
    {U'ü', 'v', 0}, {U'ń', 'n', 2}, {U'ň', 'n', 3}, {U'ǹ', 'n', 4}, {U'\u1E3F', 'm', 2},
};

// A character that is one table scalar, as its entry.
const ToneMark* toneMarkOf(std::string_view character) {
    // A character of several scalars, such as a letter followed by a combining mark that did not
    // compose, never matches.
    const auto scalar = TextCharacters::singleScalar(character);
    if (!scalar) return nullptr;
    const auto* found = std::ranges::find(toneMarks, *scalar, &ToneMark::marked);
    return found == std::end(toneMarks) ? nullptr : found;
}

bool isAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Canonically equivalent spellings read alike: marks are compared composed.
std::string composed(std::string_view text) {
    // ASCII text is already composed, so it skips validation and normalization.
    if (isAscii(text)) return std::string(text);
    return UnicodeText::normalizeNfc(TextCharacters::wellFormed(text));
}

// Dictionary readings are ASCII letters and precomposed marked letters: each
// scalar is then a character of its own, and the text is already composed.
std::optional<Syllable> readPlainly(std::string_view text) {
    Syllable syllable;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto lead = static_cast<unsigned char>(text[offset]);
        if (lead < 0x80) {
            syllable.base += static_cast<char>(lead);
            offset += 1;
            continue;
        }
        // A continuation byte where a lead should be, or a four-byte lead, gives up so that
        // normalize takes the slow path; every table scalar encodes in two or three bytes.
        if (lead < 0xC0 || lead >= 0xF0) return std::nullopt;
        const std::size_t length = lead >= 0xE0 ? 3 : 2;
        // Any other scalar, a combining mark for instance, also gives up. For zhōng this yields
        // base zhong and tone 1; with no mark the tone stays 5.
        const auto* mark = toneMarkOf(text.substr(offset, length));
        if (!mark) return std::nullopt;
        syllable.base += mark->base;
        if (mark->tone != 0) syllable.tone = mark->tone;
        offset += length;
    }
    return syllable;
}

}  // namespace

std::optional<Syllable> parseDigitForm(std::string_view text) {
    const std::string whole = composed(text);
    const auto characters = TextCharacters::characters(whole);
    if (characters.empty()) return std::nullopt;
    const std::string_view last = characters.back();
    // The digit must be the whole last character, so a 3 followed by a combining mark fails. Lü3
    // gives lowered lü, base lv and tone 3.
    if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
    const std::string lowered = UnicodeText::lowercased(whole.substr(0, whole.size() - 1));
    std::string base;
    bool failed = false;
    TextCharacters::forEachCharacter(lowered, [&](std::string_view character) {
        if (character == "ü") {
            base += 'v';
        } else if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
            base += character[0];
        } else {
            failed = true;
        }
    });
    // Uppercase letters pass through the lowercasing above; digits, spaces or other marks fail,
    // and a bare digit such as 3 leaves the base empty.
    if (failed || base.empty()) return std::nullopt;
    return Syllable{std::move(base), last[0] - '0', false, false};
}

Syllable normalize(std::string_view text) {
    if (auto plain = readPlainly(text)) return *std::move(plain);
    Syllable syllable;
    const std::string whole = composed(text);
    // Characters with no table entry are kept whole, so their bytes go into the base unchanged.
    TextCharacters::forEachCharacter(whole, [&](std::string_view character) {
        const ToneMark* mark = toneMarkOf(character);
        if (!mark) {
            syllable.base.append(character);
            return;
        }
        syllable.base += mark->base;
        if (mark->tone != 0) syllable.tone = mark->tone;
    });
    return syllable;
}

}  // namespace tessaro::MandarinPinyinNormalizer
