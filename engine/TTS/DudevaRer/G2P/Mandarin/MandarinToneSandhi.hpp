#pragma once

#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

#include <vector>

// The tone changes of spoken Mandarin over a plain run of syllables: 不 and 一
// before other tones, then third tone before third tone.
namespace tessaro::MandarinToneSandhi {

// Looks only at pinyin and tones, so every bu4 and yi1 takes part.
void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

}  // namespace tessaro::MandarinToneSandhi
