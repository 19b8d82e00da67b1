/*
 * Prepares Japanese text for tokenising. normalize first turns a range mark before a digit into から
 * and enlarges the small katakana extensions. It then applies NFKC and finally spells each run of
 * ASCII digits in hiragana. The range step must come before NFKC: NFKC folds the full-width tilde
 * to "~" and full-width digits to ASCII. foldingHalfWidthForms is a separate pass that NFKC-folds
 * only the half-width katakana.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseCutletNormalization.hpp"

#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseNumberReader.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <unordered_map>

namespace tessaro::JapaneseCutlet {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

const std::unordered_map<std::string, std::string>& katakanaPhoneticExtensions() {
    static const std::unordered_map<std::string, std::string> table = {
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

bool isRangeMark(const std::string& character) { return character == "\u301C" || character == "\uFF5E"; }

// isDecimalDigit accepts full-width and other decimal digits here, before NFKC has folded them.
// For example, "3〜5" becomes "3から5". A range mark not followed by a digit is kept.
std::string rangesAndSmallKatakana(std::string_view text) {
    const auto characters = UnicodeText::graphemeClusters(text);
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string& c = characters[i];
        if (isRangeMark(c) && i + 1 < characters.size() && isDecimalDigit(characters[i + 1])) {
            out += "から";
            continue;
        }
        const auto mapped = katakanaPhoneticExtensions().find(c);
        out += mapped == katakanaPhoneticExtensions().end() ? c : mapped->second;
    }
    return out;
}

// Only ASCII digits are collected, which relies on NFKC having already run. Each run is replaced
// by a space and its reading, so "12個" becomes a space, the reading of "12", then "個". The final
// flush catches a run at the end of the text.
std::string numberReadings(std::string_view text) {
    std::string out;
    std::string digits;
    const auto flush = [&] {
        if (digits.empty()) return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    for (const auto& c : UnicodeText::graphemeClusters(text)) {
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digits += c;
            continue;
        }
        flush();
        out += c;
    }
    flush();
    return out;
}

}  // namespace

bool isDecimalDigit(std::string_view character) {
    const auto scalars = UnicodeText::scalars(character);
    return scalars.size() == 1 && UnicodeScalar::isDecimalDigit(scalars[0]);
}

// Half-width katakana U+FF61 to U+FF9F are buffered and normalised as one run, so a half-width
// sound mark composes with the kana before it, as in ｶﾞ becoming ガ. U+FF5E lies outside that range
// and becomes U+301C only when a decimal digit follows, which is the mark rangesAndSmallKatakana
// later reads as から.
std::string foldingHalfWidthForms(std::string_view text) {
    const auto scalars = UnicodeText::scalars(text);
    std::string out;
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out += UnicodeText::normalizeNfkc(pending);
        pending.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
            UnicodeText::appendUtf8(pending, scalar);
            continue;
        }
        flush();
        const bool beforeDigit = i + 1 < scalars.size() && UnicodeScalar::isDecimalDigit(scalars[i + 1]);
        UnicodeText::appendUtf8(out, scalar == 0xFF5E && beforeDigit ? char32_t{0x301C} : scalar);
    }
    flush();
    return out;
}

std::string normalize(std::string_view text) {
    return numberReadings(UnicodeText::normalizeNfkc(rangesAndSmallKatakana(text)));
}

}  // namespace tessaro::JapaneseCutlet
