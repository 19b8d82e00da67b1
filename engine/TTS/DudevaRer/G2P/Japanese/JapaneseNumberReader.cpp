/*
 * Spells a digit string in hiragana: the text is split into grapheme clusters, up to nine of them
 * are read by place value with じゅう, ひゃく, せん, まん and おく, and longer runs are read cluster by
 * cluster. The helpers join their parts with single spaces, and hiragana strips those spaces at
 * the end, so they only separate parts while the reading is assembled.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseNumberReader.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tessaro::JapaneseNumberReader {
namespace {

using Digits = std::vector<std::string>;
using Parts = std::vector<std::string>;

// The 300, 600, 800, 3000 and 8000 keys hold the sound-changed forms, which three and four look up
// by appending zeros to the leading digit.
const std::unordered_map<std::string, std::string>& table() {
    static const std::unordered_map<std::string, std::string> readings = {
        {".", "てん"},         {"0", "ゼロ"},       {"1", "いち"},         {"2", "に"},
        {"3", "さん"},         {"4", "よん"},       {"5", "ご"},           {"6", "ろく"},
        {"7", "なな"},         {"8", "はち"},       {"9", "きゅう"},       {"10", "じゅう"},
        {"100", "ひゃく"},     {"1000", "せん"},    {"10000", "まん"},     {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"},  {"01000", "いっせん"},
    };
    return readings;
}

// A cluster missing from the table, such as a letter, reads as an empty string.
std::string reading(const std::string& key) {
    const auto found = table().find(key);
    return found == table().end() ? std::string() : found->second;
}

std::string joined(const Parts& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// A tens digit of 0 reads just the units digit, which four relies on when the hundreds place is
// zero: 1005 gives せん, then two("0","5") gives ご.
std::string two(const Digits& d) {
    if (d[0] == "0") return reading(d[1]);
    if (d[0] == "1" && d[1] == "0") return "じゅう";
    if (d[0] == "1") return joined({"じゅう", reading(d[1])});
    if (d[1] == "0") return joined({reading(d[0]), "じゅう"});
    return joined({reading(d[0]), "じゅう", reading(d[1])});
}

std::string three(const Digits& d) {
    Parts parts;
    if (d[0] == "1") parts.push_back("ひゃく");
    else if (d[0] == "3" || d[0] == "6" || d[0] == "8") parts.push_back(reading(d[0] + "00"));
    else parts.insert(parts.end(), {reading(d[0]), "ひゃく"});
    if (d[1] == "0" && d[2] != "0") parts.push_back(reading(d[2]));
    else if (d[1] != "0") parts.push_back(two({d[1], d[2]}));
    return joined(parts);
}

// Leading zeros are dropped first, so a group such as 0052 reads as two digits and an all-zero
// group reads as nothing. standalone chooses せん over いっせん for a leading 1.
std::string four(Digits d, bool standalone) {
    if (d == Digits{"0", "0", "0", "0"}) return {};
    const auto firstNonZero = std::find_if(d.begin(), d.end(), [](const std::string& c) { return c != "0"; });
    d.erase(d.begin(), firstNonZero);
    if (d.size() == 3) return three(d);
    if (d.size() == 2) return two(d);
    if (d.size() == 1) return reading(d[0]);
    Parts parts;
    if (d[0] == "1") parts.push_back(standalone ? "せん" : "いっせん");
    else if (d[0] == "3" || d[0] == "8") parts.push_back(reading(d[0] + "000"));
    else parts.insert(parts.end(), {reading(d[0]), "せん"});
    if (d[1] == "0" && d[2] == "0" && d[3] == "0") return joined(parts);
    parts.push_back(d[1] == "0" ? two({d[2], d[3]}) : three({d[1], d[2], d[3]}));
    return joined(parts);
}

// Handles five to nine digits: the last four form the units group and the rest form the まん group.
// A ninth digit becomes the おく part, and まん follows only when the next four digits are not all
// zero, so 100000000 reads いちおく.
std::string longNumber(const Digits& d) {
    const Digits head(d.begin(), d.end() - 4);
    const Digits tail(d.end() - 4, d.end());
    Parts parts;
    switch (head.size()) {
    case 1: parts = {reading(head[0]), "まん"}; break;
    case 2: parts = {two(head), "まん"}; break;
    case 3: parts = {three(head), "まん"}; break;
    case 4: parts = {four(head, false), "まん"}; break;
    default: {
        const Digits rest(head.begin() + 1, head.end());
        parts = {reading(head[0]), "おく", four(rest, false)};
        if (rest != Digits{"0", "0", "0", "0"}) parts.push_back("まん");
    }
    }
    parts.push_back(four(tail, false));
    return joined(parts);
}

std::string convert(const Digits& d) {
    switch (d.size()) {
    case 1: return reading(d[0]);
    case 2: return two(d);
    case 3: return three(d);
    case 4: return four(d, true);
    default: return longNumber(d);
    }
}

}  // namespace

std::string hiragana(std::string_view digits) {
    std::string text(digits);
    std::erase(text, ',');
    if (text.empty()) return {};
    Digits characters = platform::text::UnicodeText::graphemeClusters(text);
    // Longer runs keep their zeros, each reading ゼロ, and get no units.
    if (characters.size() > 9) {
        std::string out;
        for (const auto& c : characters) out += reading(c);
        return out;
    }
    while (characters.size() > 1 && characters.front() == "0") characters.erase(characters.begin());
    std::string out = convert(characters);
    std::erase(out, ' ');
    return out;
}

}  // namespace tessaro::JapaneseNumberReader
