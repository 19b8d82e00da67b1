/*
 * Maps each multilingual G2P language to its model language code and to the two-character heads of
 * its female and male Kokoro voice names, all kept in one nine-entry table that every lookup scans
 * in order. Lookups go from a language to its code, from a code back to its language, and from a
 * voice name to a language. prefix wraps the code into the marker that goes before a word in the
 * model's input.
 */
#include "engine/TTS/G2P/MultilingualG2PLanguage.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"

#include <array>

namespace tessaro {
namespace {

struct Entry {
    MultilingualG2PLanguage language;
    std::string_view code;
    std::string_view femaleVoices;
    std::string_view maleVoices;
};

constexpr std::array<Entry, 9> entries{{
    {MultilingualG2PLanguage::americanEnglish, "eng-us", "af", "am"},
    {MultilingualG2PLanguage::britishEnglish, "eng-uk", "bf", "bm"},
    {MultilingualG2PLanguage::spanish, "spa", "ef", "em"},
    {MultilingualG2PLanguage::french, "fra", "ff", "fm"},
    {MultilingualG2PLanguage::hindi, "hin", "hf", "hm"},
    {MultilingualG2PLanguage::italian, "ita", "if", "im"},
    {MultilingualG2PLanguage::japanese, "jpn", "jf", "jm"},
    {MultilingualG2PLanguage::brazilianPortuguese, "por-bz", "pf", "pm"},
    {MultilingualG2PLanguage::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::string_view charsiuCode(MultilingualG2PLanguage language) {
    for (const auto& entry : entries) {
        if (entry.language == language) return entry.code;
    }
    // Not reached for a listed enumerator; an out-of-range value falls back to the first entry's
    // code, "eng-us".
    return entries.front().code;
}

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromRawValue(std::string_view code) {
    for (const auto& entry : entries) {
        if (entry.code == code) return entry.language;
    }
    return std::nullopt;
}

std::string prefix(MultilingualG2PLanguage language) { return "<" + std::string(charsiuCode(language)) + ">: "; }

std::optional<MultilingualG2PLanguage> multilingualG2PLanguageFromKokoroVoice(std::string_view voice) {
    const auto characters = TextCharacters::characters(voice);
    if (characters.size() < 2) return std::nullopt;
    // The head is two characters, not two bytes, joined: "ff_voice" gives "ff" and so French. A
    // voice of fewer than two characters gives nullopt.
    const std::string head = std::string(characters[0]) + std::string(characters[1]);
    for (const auto& entry : entries) {
        if (entry.femaleVoices == head || entry.maleVoices == head) return entry.language;
    }
    return std::nullopt;
}

}  // namespace tessaro
