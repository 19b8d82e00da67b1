/*
 * Turns one tokenised Japanese word into phonemes. romajiWord passes ASCII surfaces through, maps
 * symbol words cluster by cluster through the kana table, and reads charType 6 words from their
 * hiragana. For that last case it calls singleMapping on each grapheme cluster with its
 * neighbours. singleMapping lets a two-kana entry be emitted by its second kana while the first
 * emits nothing. It also handles small kana without a pair entry, the long mark, っ, the
 * assimilation of ん and iteration marks. The tables are function-local statics, initialised once
 * and only read afterwards.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutlet.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tessaro::JapaneseCutlet {
namespace {

using platform::text::UnicodeText;

// Together with std::equal_to<>, this transparent hash lets find take a string_view without
// building a std::string for each probe.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using Set = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Single kana, two-kana sequences and CJK punctuation share one table, so kana() answers for both
// single clusters and the pairs that singleMapping builds. ヷ to ヺ are listed in katakana because
// katakanaToHiragana leaves them as they are. The two combining sound marks map to nothing.
const Table& kanaTable() {
    static const Table table = {
        // single kana
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"},
        {"ぉ", "o"}, {"お", "o"}, {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"},
        {"ぐ", "ɡɯ"}, {"け", "ke"}, {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"},
        {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"}, {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"},
        {"ぞ", "ʣo"}, {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"}, {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"},
        {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"}, {"に", "ɲi"}, {"ぬ", "nɯ"},
        {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"}, {"び", "bʲi"},
        {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"},
        {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"}, {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"},
        {"も", "mo"}, {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"},
        {"ら", "ɾa"}, {"り", "ɾʲi"}, {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"},
        {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"}, {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"},
        {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"},
        // two-kana sequences
        {"いぇ", "je"}, {"うぃ", "βi"}, {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"}, {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"}, {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"}, {"じぇ", "ʥe"},
        {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"}, {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"}, {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"}, {"にゅ", "ɲɨ"}, {"にょ", "ɲo"},
        {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"}, {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"}, {"りゃ", "ɾʲa"}, {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"}, {"ゔょ", "bʲo"},
        // punctuation and marks
        {"。", "."}, {"、", ","}, {"？", "?"}, {"！", "!"}, {"「", "\u201C"}, {"」", "\u201D"}, {"『", "\u201C"},
        {"』", "\u201D"}, {"：", ":"}, {"；", ";"}, {"（", "("}, {"）", ")"}, {"《", "("}, {"》", ")"},
        {"【", "["}, {"】", "]"}, {"・", " "}, {"，", ","}, {"～", "\u2014"}, {"〜", "\u2014"},
        {"\u2014", "\u2014"}, {"«", "\u201C"}, {"»", "\u201D"}, {"\u309A", ""}, {"\u3099", ""},
    };
    return table;
}

// Small kana that merge with the kana before them. っ is not among them and is handled on its own.
const Set& sutegana() {
    static const Set set = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return set;
}

// Used only to voice the previous kana for ゞ and ヾ.
const Table& voicing() {
    static const Table table = {
        {"か", "が"}, {"き", "ぎ"}, {"く", "ぐ"}, {"け", "げ"}, {"こ", "ご"}, {"さ", "ざ"}, {"し", "じ"},
        {"す", "ず"}, {"せ", "ぜ"}, {"そ", "ぞ"}, {"た", "だ"}, {"ち", "ぢ"}, {"つ", "づ"}, {"て", "で"},
        {"と", "ど"}, {"は", "ば"}, {"ひ", "び"}, {"ふ", "ぶ"}, {"へ", "べ"}, {"ほ", "ぼ"},
    };
    return table;
}

std::optional<std::string_view> kana(std::string_view key) {
    const auto found = kanaTable().find(key);
    if (found == kanaTable().end()) return std::nullopt;
    return found->second;
}

std::string kanaOrEmpty(std::string_view key) { return std::string(kana(key).value_or("")); }

std::string pair(std::string_view first, std::string_view second) { return std::string(first) + std::string(second); }

// Without its last grapheme cluster (a kana's vowel).
std::string withoutLastCharacter(const std::string& phonemes) {
    // The boundaries include both 0 and the end, so the second-to-last one starts the final
    // cluster. For example, "ɕi" has boundaries 0, 2, 3 and keeps "ɕ". Empty input has fewer than
    // two boundaries and gives empty.
    const auto boundaries = UnicodeText::graphemeBoundaries(phonemes);
    if (boundaries.size() < 2) return {};
    return phonemes.substr(0, boundaries[boundaries.size() - 2]);
}

// Assimilates ん to the onset of the next cluster's phonemes. Before m, p or b it becomes m, before
// k or ɡ it becomes ŋ, before ɲ, ʨ or ʥ it becomes ɲ, and before n, t, d, z or ɾ it becomes n.
// Otherwise, at word end, or when the next cluster has no entry, it becomes ɴ. For example, in さんぽ
// the next cluster ぽ reads "po", giving "m". Non-ASCII onsets are compared as prefixes because
// they span several bytes.
std::string moraicNasal(std::optional<std::string_view> next) {
    const std::string value = next ? kanaOrEmpty(*next) : std::string();
    if (value.empty()) return "ɴ";
    const auto startsWith = [&](std::string_view prefix) { return value.starts_with(prefix); };
    const char first = value[0];
    if (first == 'm' || first == 'p' || first == 'b') return "m";
    if (first == 'k' || startsWith("ɡ")) return "ŋ";
    if (startsWith("ɲ") || startsWith("ʨ") || startsWith("ʥ")) return "ɲ";
    if (first == 'n' || first == 't' || first == 'd' || first == 'z' || startsWith("ɾ")) return "n";
    return "ɴ";
}

// ゞ and ヾ voice the previous cluster through voicing() and return that kana's phonemes. A missing
// previous cluster or a kana with no voiced partner gives empty, as do 〃 and 々.
std::string iterationMark(std::optional<std::string_view> previous, std::string_view current) {
    if (current == "ゝ" || current == "ヽ") return previous ? std::string(*previous) : std::string();
    if ((current == "ゞ" || current == "ヾ") && previous) {
        const auto voiced = addDakuten(*previous);
        if (voiced) return kanaOrEmpty(*voiced);
    }
    return {};
}

bool isOdoriji(std::string_view c) {
    return c == "〃" || c == "々" || c == "ゝ" || c == "ゞ" || c == "ヽ" || c == "ヾ";
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Katakana ァ (U+30A1) to ヶ (U+30F6) sit exactly 0x60 above their hiragana. For example, カ U+30AB
// becomes か U+304B.
std::string katakanaToHiragana(std::string_view text) {
    std::string out;
    for (char32_t scalar : UnicodeText::scalars(text)) {
        if (scalar >= 0x30A1 && scalar <= 0x30F6) scalar -= 0x60;
        UnicodeText::appendUtf8(out, scalar);
    }
    return out;
}

std::optional<std::string> addDakuten(std::string_view character) {
    const auto found = voicing().find(character);
    if (found == voicing().end()) return std::nullopt;
    return found->second;
}

// The order of the checks matters. For きゃ, at き the pair "きゃ" exists, so き emits nothing, and at ゃ
// the previous+current pair gives "kʲa". For てぇ, which has no pair entry, て keeps its consonant
// "t" and adds ぇ's "e", and ぇ then emits nothing because it is small. Iteration marks are tested
// before everything else so they never reach the pair lookups.
std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next) {
    if (isOdoriji(current)) return iterationMark(previous, current);
    if (previous) {
        if (const auto value = kana(pair(*previous, current))) return std::string(*value);
    }
    if (next) {
        if (kana(pair(current, *next))) return {};
        if (sutegana().contains(*next)) {
            // A geminate followed directly by a small kana emits nothing.
            if (current == "っ") return {};
            return withoutLastCharacter(kanaOrEmpty(current)) + kanaOrEmpty(*next);
        }
    }
    if (sutegana().contains(current)) return {};
    if (current == "ー") return "\u02D0";
    if (current == "っ") return "\u0294";
    if (current == "ん") return moraicNasal(next);
    return kanaOrEmpty(current);
}

// ASCII surfaces are returned verbatim. For charType 3, a cluster with no table entry is kept as
// written. Any charType other than 3 or 6 gives empty. Type 6 reads `hira`, not the surface.
std::string romajiWord(const Word& word) {
    if (isAscii(word.surface)) return word.surface;
    if (word.charType == 3) {
        std::string out;
        for (const auto& c : UnicodeText::graphemeClusters(word.surface)) out += kana(c).value_or(c);
        return out;
    }
    if (word.charType != 6) return {};
    const auto characters = UnicodeText::graphemeClusters(word.hira);
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto previous = i > 0 ? std::optional<std::string_view>(characters[i - 1]) : std::nullopt;
        const auto next = i + 1 < characters.size() ? std::optional<std::string_view>(characters[i + 1]) : std::nullopt;
        out += singleMapping(previous, characters[i], next);
    }
    return out;
}

}  // namespace tessaro::JapaneseCutlet
