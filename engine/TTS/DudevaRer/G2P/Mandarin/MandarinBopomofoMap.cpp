/*
 * Turns a toneless pinyin syllable, a tone and an r-colouring flag into the voice's symbol string.
 * On first use, the spelling rules run over every combination of the initials with the finals. The
 * rules are: a y/w syllable is rewritten, the initial is split off, and the final is normalized.
 * Each result is stored in a fixed open-addressing table keyed by the packed letters. After that,
 * `encode` and `appendEncoded` only look that table up, then add the er symbol and the tone digit.
 * The symbol tables and the punctuation set are function-local statics, built on their first call.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include <array>
#include <vector>

namespace tessaro::MandarinBopomofoMap {
namespace {

// Tried in this order, so the two-letter initials win over their first letter.
constexpr std::array<std::string_view, 21> initials{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                    "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// The lookup is by whole syllable, so "yuan" becomes "van" with no initial, while a longer
// spelling that merely starts with "yuan" is not rewritten.
const SymbolTable& yAndWForms() {
    static const SymbolTable table{
        {"yi", "i"},     {"ya", "ia"},   {"ye", "ie"},     {"yao", "iao"},  {"you", "iou"}, {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},   {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"}, {"wei", "uei"},   {"wan", "uan"},  {"wen", "uen"}, {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},    {"yue", "ve"},    {"yuan", "van"}, {"yun", "vn"},
    };
    return table;
}

// The first prefix in `initials` order wins, so "zhong" gives "zh" rather than "z". A syllable
// that starts with a vowel gives an empty initial.
std::string_view initialOf(std::string_view syllable) {
    for (const std::string_view initial : initials) {
        if (syllable.starts_with(initial)) return initial;
    }
    return {};
}

// The final's spelling in the table's terms; short finals fit a small buffer.
struct Final {
    std::array<char, 16> letters{};
    std::size_t size = 0;

    std::string_view view() const { return {letters.data(), size}; }
};

std::optional<Final> finalFor(std::string_view initial, std::string_view rest) {
    // A rest must leave one spare byte in the 16-letter buffer, so at most 15 letters are
    // accepted.
    if (rest.size() + 1 > Final{}.letters.size()) return std::nullopt;
    Final final;
    rest.copy(final.letters.data(), rest.size());
    final.size = rest.size();
    const auto replace = [&final](std::string_view with) {
        with.copy(final.letters.data(), with.size());
        final.size = with.size();
    };
    // Apical vowels: the i of zi, ci, si and of zhi, chi, shi, ri.
    if (final.view() == "i") {
        // Example: "zi" gets the final "ii" and "shi" gets "iii"; after any other initial, "i"
        // stays as it is.
        if (initial == "z" || initial == "c" || initial == "s") replace("ii");
        if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") replace("iii");
    }
    // After j, q and x a written u is ü.
    if ((initial == "j" || initial == "q" || initial == "x") && final.view().starts_with('u')) final.letters[0] = 'v';
    // These short spellings are expanded only after an initial: "gui" becomes g + "uei". A bare
    // "ui" stays "ui", which `finalMap` lacks, so it cannot be encoded.
    if (!initial.empty()) {
        if (final.view() == "ui") replace("uei");
        else if (final.view() == "un") replace("uen");
        else if (final.view() == "iu") replace("iou");
    }
    return final;
}

}  // namespace

const SymbolTable& initialMap() {
    static const SymbolTable table{
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},  {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},  {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return table;
}

const SymbolTable& finalMap() {
    static const SymbolTable table{
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},  {"ai", "ㄞ"},  {"ei", "ㄟ"},   {"ao", "ㄠ"},
        {"ou", "ㄡ"},  {"an", "ㄢ"},   {"en", "ㄣ"},  {"ang", "ㄤ"}, {"eng", "ㄥ"}, {"er", "ㄦ"},   {"i", "ㄧ"},
        {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},  {"iii", "十"}, {"ve", "月"},  {"ia", "压"},   {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},  {"ing", "应"}, {"iong", "用"}, {"iou", "又"},  {"ong", "中"},
        {"ua", "穵"},  {"uai", "外"},  {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"},  {"ueng", "瓮"},
        {"uo", "我"},  {"van", "元"},  {"vn", "云"},
    };
    return table;
}

const std::set<std::string, std::less<>>& allowedPunctuation() {
    static const std::set<std::string, std::less<>> set{
        ";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " ",
    };
    return set;
}

namespace {

// The initial's and final's symbols of a toneless syllable, by the spelling rules.
std::optional<std::string> symbolsByRule(std::string_view syllable) {
    if (syllable.empty()) return std::nullopt;
    // The rewrite runs before the split, so "you" becomes "iou", which has no initial.
    if (const auto rewritten = yAndWForms().find(syllable); rewritten != yAndWForms().end()) {
        syllable = rewritten->second;
    }
    const std::string_view initial = initialOf(syllable);
    const auto final = finalFor(initial, syllable.substr(initial.size()));
    if (!final) return std::nullopt;
    std::string symbols;
    // `at` cannot miss here, because `initialOf` only returns entries of `initials`, and each of
    // them is a key of `initialMap`.
    if (!initial.empty()) symbols.append(initialMap().at(initial));
    // A bare initial has an empty final and yields just the initial's symbol; "zh" is one example.
    if (final->size > 0) {
        const auto symbol = finalMap().find(final->view());
        // One unknown final makes the whole syllable unencodable.
        if (symbol == finalMap().end()) return std::nullopt;
        symbols.append(symbol->second);
    }
    return symbols;
}

// Every syllable the rules encode, with its symbols, in an open-addressing table
// keyed by its packed letters: encoding runs once per syllable of every text.
class SyllableTable {
public:
    SyllableTable() {
        for (const auto& spelling : spellings()) {
            // Spellings that the rules reject are left out, so a lookup for them finds a free slot
            // and fails.
            if (const auto symbols = symbolsByRule(spelling)) insert(spelling, *symbols);
        }
    }

    std::optional<std::string_view> find(std::string_view syllable) const {
        // Keys longer than eight bytes cannot be packed, so they are never stored. The stored
        // length is compared as well, which tells a spelling apart from the same letters followed
        // by zero bytes.
        if (syllable.empty() || syllable.size() > sizeof(std::uint64_t)) return std::nullopt;
        const std::uint64_t key = pack(syllable);
        // Linear probing ends only at a match or at a free slot; the table stays partly free, as
        // explained in `spellings`.
        for (std::size_t index = slotOf(key);; index = (index + 1) % slots_.size()) {
            const Slot& slot = slots_[index];
            if (slot.length == 0) return std::nullopt;
            if (slot.key == key && slot.length == syllable.size()) return std::string_view(slot.symbols.data(), slot.symbolCount);
        }
    }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::size_t length = 0;  // 0 marks a free slot
        std::array<char, 8> symbols{};
        std::size_t symbolCount = 0;
    };

    // Whatever the rules can encode: the y/w forms, and an initial (or none)
    // before a final as written, i/ui/un/iu, or u for the v after j, q and x.
    static std::vector<std::string> spellings() {
        // The empty rest is there for bare initials, and "i", "ui", "un" and "iu" are the written
        // short forms that `finalFor` rewrites.
        std::vector<std::string> rests{"", "i", "ui", "un", "iu"};
        for (const auto& [final, symbol] : finalMap()) {
            rests.emplace_back(final);
            // Each ü final is also tried as written with u. For example, "ve" adds "ue", so
            // spellings such as "jue" get in.
            if (final.starts_with('v')) rests.push_back("u" + std::string(final.substr(1)));
        }
        std::vector<std::string> all;
        // There are 23 y/w forms plus 47 rests, each tried bare and after 21 initials: 23 + 47 ×
        // 22 = 1057 candidates. That is below the 2048 slots, so a free slot always remains. Any
        // combination the rules can encode is kept, whether or not Mandarin uses it.
        for (const auto& [written, lookup] : yAndWForms()) all.emplace_back(written);
        for (const auto& rest : rests) {
            all.push_back(rest);
            for (const std::string_view initial : initials) all.push_back(std::string(initial) + rest);
        }
        return all;
    }

    // The first letter sits in the lowest byte: "ba" packs to 0x6162.
    static std::uint64_t pack(std::string_view syllable) {
        std::uint64_t key = 0;
        for (std::size_t index = 0; index < syllable.size(); ++index) {
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(syllable[index])) << (8 * index);
        }
        return key;
    }

    // A multiplicative hash whose top `slotBits` bits (11) pick one of the 2048 slots.
    std::size_t slotOf(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull) >> (64 - slotBits); }

    void insert(std::string_view syllable, std::string_view symbols) {
        // A spelling listed twice keeps its first entry; the same spelling always gets the same
        // symbols from the rules.
        if (find(syllable)) return;
        const std::uint64_t key = pack(syllable);
        std::size_t index = slotOf(key);
        while (slots_[index].length != 0) index = (index + 1) % slots_.size();
        Slot& slot = slots_[index];
        slot.key = key;
        slot.length = syllable.size();
        symbols.copy(slot.symbols.data(), slot.symbols.size());
        slot.symbolCount = symbols.size();
    }

    static constexpr unsigned slotBits = 11;
    std::array<Slot, std::size_t{1} << slotBits> slots_{};
};

const SyllableTable& syllableTable() {
    static const SyllableTable table;
    return table;
}

}  // namespace

bool appendEncoded(std::string& out, std::string_view syllable, std::int64_t tone, bool erhua) {
    // Nothing is appended before this lookup succeeds, so on failure `out` is left unchanged.
    const auto symbols = syllableTable().find(syllable);
    if (!symbols) return false;
    out.append(*symbols);
    // The er symbol goes after the syllable and before the tone, so "hua" with tone 4 and erhua
    // gives hua's symbols, then er's symbol, then '4'.
    if (erhua) out.append(finalMap().at("er"));
    // A tone of 0 or 6 adds no digit, but the syllable is still encoded.
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    return true;
}

std::optional<std::string> encode(std::string_view syllable, std::int64_t tone, bool erhua) {
    std::string out;
    if (!appendEncoded(out, syllable, tone, erhua)) return std::nullopt;
    return out;
}

}  // namespace tessaro::MandarinBopomofoMap
