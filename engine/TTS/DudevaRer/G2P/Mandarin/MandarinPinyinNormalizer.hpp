#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads one pinyin syllable, tone-marked (zhōng) or with a tone digit (zhong1).
namespace tessaro::MandarinPinyinNormalizer {

// One Mandarin syllable: toneless pinyin with ü written "v", tone 1 to 4 or 5
// for the neutral tone, and its r-colouring flags.
struct Syllable {
    std::string base;
    std::int64_t tone = 5;
    // Carries a merged 儿, encoded with an extra ㄦ.
    bool erhua = false;
    // A 儿 still to be merged into the syllable before it.
    bool isErhuaSuffix = false;

    bool operator==(const Syllable&) const = default;
};

// Letters a to z in any case (ü or v for ü) and a final tone digit 1 to 5.
std::optional<Syllable> parseDigitForm(std::string_view text);

// Tone marks become the tone (a later mark wins), every other character stays;
// no mark gives the neutral tone 5.
Syllable normalize(std::string_view text);

}  // namespace tessaro::MandarinPinyinNormalizer
