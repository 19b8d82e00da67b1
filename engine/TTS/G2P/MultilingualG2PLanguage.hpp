#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// The languages of the multilingual grapheme-to-phoneme model; the raw value is
// the model's language code.
enum class MultilingualG2PLanguage {
    americanEnglish,
    britishEnglish,
    spanish,
    french,
    hindi,
    italian,
    japanese,
    brazilianPortuguese,
    mandarinChinese,
};

std::string_view charsiuCode(MultilingualG2PLanguage language);
inline std::string_view rawValue(MultilingualG2PLanguage language) { return charsiuCode(language); }
// Exactly one of the nine codes.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view code);

// "<" + code + ">: ", put before every word.
std::string prefix(MultilingualG2PLanguage language);

// The language of a Kokoro voice by its first two characters, compared exactly.
std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice);

}  // namespace tessaro
