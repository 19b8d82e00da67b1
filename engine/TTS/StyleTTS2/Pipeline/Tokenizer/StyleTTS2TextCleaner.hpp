#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The StyleTTS2 text models' symbol table: 177 user-perceived characters
// (the pad, punctuation, ASCII letters, IPA), each mapped to its index.
namespace tessaro::StyleTTS2TextCleaner {

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using SymbolTable = std::unordered_map<std::string, std::int32_t, TransparentHash, std::equal_to<>>;

inline constexpr std::string_view padSymbol = "$";
inline constexpr std::string_view punctuation = ";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
inline constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// The apostrophe with U+0329 below it is one symbol, the bare apostrophe another.
inline constexpr std::string_view ipaLetters =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘"
    "'\u0329'\u1D7B";

// The symbols in id order, each in canonical composed form.
const std::vector<std::string>& symbols();
// Symbol → id; canonically equivalent spellings of a symbol find the same id.
const SymbolTable& dictionary();
int vocabularySize();

// The ids of the text's characters in order, after the pad id 0 when
// `prependPad`; characters outside the table are dropped.
std::vector<std::int32_t> encode(std::string_view text, bool prependPad);

}  // namespace tessaro::StyleTTS2TextCleaner
