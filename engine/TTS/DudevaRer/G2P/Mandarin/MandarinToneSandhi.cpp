#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhi.hpp"

namespace tessaro::MandarinToneSandhi {
namespace {

using MandarinPinyinNormalizer::Syllable;

void applyBuYi(std::vector<Syllable>& syllables) {
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        Syllable& syllable = syllables[index];
        const std::int64_t next = syllables[index + 1].tone;
        if (syllable.base == "bu" && syllable.tone == 4 && next == 4) {
            syllable.tone = 2;
        } else if (syllable.base == "yi" && syllable.tone == 1) {
            if (next >= 1 && next <= 3) syllable.tone = 4;
            else if (next == 4) syllable.tone = 2;
        }
    }
}

void applyThirdTone(std::vector<Syllable>& syllables) {
    // Every tone-3 syllable followed by another tone-3 one becomes tone 2: all but the last of each run.
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        if (syllables[index].tone == 3 && syllables[index + 1].tone == 3) syllables[index].tone = 2;
    }
}

}  // namespace

void apply(std::vector<Syllable>& syllables) {
    if (syllables.size() < 2) return;
    applyBuYi(syllables);
    applyThirdTone(syllables);
}

}  // namespace tessaro::MandarinToneSandhi
