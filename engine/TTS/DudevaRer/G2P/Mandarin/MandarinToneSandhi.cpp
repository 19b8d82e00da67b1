#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace tessaro::MandarinToneSandhi {
namespace {

using MandarinPinyinNormalizer::Syllable;

bool isSpelled(const Syllable& syllable, char first, char second) {
    return syllable.base.size() == 2 && syllable.base[0] == first && syllable.base[1] == second;
}

// The 不 and 一 rule for one syllable, from the next syllable's tone before this rule touched it.
void applyBuYi(Syllable& syllable, std::int64_t nextTone) {
    if (syllable.tone == 4 && nextTone == 4 && isSpelled(syllable, 'b', 'u')) {
        syllable.tone = 2;
    } else if (syllable.tone == 1 && isSpelled(syllable, 'y', 'i')) {
        if (nextTone >= 1 && nextTone <= 3) syllable.tone = 4;
        else if (nextTone == 4) syllable.tone = 2;
    }
}

}  // namespace

// Both passes in one sweep: the 不 and 一 rule runs one syllable ahead of the
// third-tone rule, which so sees the tones the first pass leaves.
void apply(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2) return;
    applyBuYi(syllables[0], syllables[1].tone);
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        if (index + 2 < syllables.size()) applyBuYi(syllables[index + 1], syllables[index + 2].tone);
        // A tone-3 syllable before another becomes tone 2: all but the last of each run.
        if (syllables[index].tone == 3 && syllables[index + 1].tone == 3) syllables[index].tone = 2;
    }
}

}  // namespace tessaro::MandarinToneSandhi
