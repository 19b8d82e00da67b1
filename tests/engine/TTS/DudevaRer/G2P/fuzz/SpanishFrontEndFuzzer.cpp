/*
 * Fuzz entry that feeds arbitrary bytes through the number normalizer in its French and Spanish
 * modes, and then through the Spanish phonemizer with a small fixed lexicon. The only check is
 * that nothing crashes or throws.
 */
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"

#include <cstdint>
#include <string_view>

// Any text goes through both number readings and the Spanish phonemizer; none
// of them may fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tessaro::RomanceNumberNormalizer::Language;
    // The lexicon includes an empty pronunciation and a non-IPA value, DE, so the phonemizer meets
    // odd lexicon answers; ONU sits in the second map.
    static const tessaro::DudevaRerLexicon lexicon({{"casa", "kˈasa"}, {"de", "DE"}, {"vacío", ""}},
                                                   {{"ONU", "ˈonu"}}, {});
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The French result is discarded; the call only exercises that mode on the same input.
    tessaro::RomanceNumberNormalizer::normalize(text, Language::french);
    tessaro::SpanishG2P::phonemize(tessaro::RomanceNumberNormalizer::normalize(text, Language::spanish), lexicon);
    return 0;
}
