/*
 * Decides whether a word's final 儿 or 兒 is r-colouring by looking it up in two fixed word sets,
 * then folds syllables flagged as suffixes into the syllable before them. MandarinG2P runs
 * isSuffix per word to set isErhuaSuffix, and merge acts only on that flag.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinErhua.hpp"

#include <algorithm>
#include <set>
#include <string_view>

namespace tessaro::MandarinErhua {
namespace {

constexpr std::string_view er = "儿";
constexpr std::string_view traditionalEr = "兒";

// Words whose 儿 is always r-colouring.
const std::set<std::string, std::less<>>& mustErhua() {
    static const std::set<std::string, std::less<>> words{"小院儿", "胡同儿", "范儿",   "老汉儿",
                                                          "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

// Words whose 儿 is a full syllable.
const std::set<std::string, std::less<>>& notErhua() {
    static const std::set<std::string, std::less<>> words{
        "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
        "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "可儿", "侄儿", "孙儿", "侄孙儿", "女儿",
        "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿",
    };
    return words;
}

std::string joinedTail(const std::vector<std::string>& characters, std::size_t count) {
    std::string text;
    for (std::size_t index = characters.size() - std::min(count, characters.size()); index < characters.size(); ++index) {
        text += characters[index];
    }
    return text;
}

}  // namespace

bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != er && word.back() != traditionalEr)) return false;
    std::vector<std::string> tested;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        // A lone 儿 is judged with up to two preceding characters: 女 then 儿 tests "女儿".
        tested.assign(preceding.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(2, preceding.size())),
                      preceding.end());
    }
    tested.insert(tested.end(), word.begin(), word.end());
    // 兒 becomes 儿 so the sets hold simplified spellings only.
    std::ranges::replace(tested, std::string(traditionalEr), std::string(er));
    // The must-list checks only the whole tested text; the no-list then checks it and its last two
    // and three characters, so 小女儿 fails on "女儿". Anything unlisted is a suffix.
    if (mustErhua().contains(joinedTail(tested, tested.size()))) return true;
    for (const std::size_t count : {tested.size(), std::size_t{2}, std::size_t{3}}) {
        if (notErhua().contains(joinedTail(tested, count))) return false;
    }
    return true;
}

void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    std::vector<bool> merged(syllables.size(), false);
    // Walking from the end pairs each suffix with the syllable just before it: [hua1, er2*]
    // becomes hua1 with erhua set, while [er2, er2*] stays because the host is "er".
    for (std::size_t index = syllables.size() - 1; index > 0;) {
        const auto& suffix = syllables[index];
        auto& host = syllables[index - 1];
        if (suffix.base == "er" && suffix.isErhuaSuffix && !host.base.empty() && host.base != "er") {
            host.erhua = true;
            merged[index] = true;
            // The host is not looked at again.
            index = index >= 2 ? index - 2 : 0;
        } else {
            index -= 1;
        }
    }
    // Compacts in place, in order, dropping merged suffixes.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < syllables.size(); ++index) {
        if (merged[index]) continue;
        if (kept != index) syllables[kept] = std::move(syllables[index]);
        ++kept;
    }
    syllables.resize(kept);
}

}  // namespace tessaro::MandarinErhua
