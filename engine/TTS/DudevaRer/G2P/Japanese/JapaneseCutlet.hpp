#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::JapaneseCutlet {

// One word of a reading: as written, in hiragana, and its MeCab character
// category (3: symbols, 6: read through `hira`).
struct Word {
    std::string surface;
    std::string hira;
    std::int64_t charType = 0;
};

// ァ to ヶ down to hiragana; everything else, ヷ to ヺ and ー included, unchanged.
std::string katakanaToHiragana(std::string_view text);

// The phonemes `current` contributes between its neighbours (characters are
// grapheme clusters; absent neighbours are nullopt).
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next);

// The phonemes of one word.
std::string romajiWord(const Word& word);

// The voiced partner of a kana (か to が), if it has one.
std::optional<std::string> addDakuten(std::string_view character);

}  // namespace tessaro::JapaneseCutlet
