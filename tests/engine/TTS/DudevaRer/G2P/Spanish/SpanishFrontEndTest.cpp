/*
 * Checks the Spanish voice path end to end: the numbers are first spelled in Spanish words, then
 * the phonemizer reads the spelled sentence. Words found in the three-entry lexicon take its
 * phones, and every other word goes through the spelling rules.
 */
#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

// The Spanish voices' order: numbers spelled first, then the phonemizer over the
// file's lexicon.
TEST(SpanishFrontEndTest, NumbersThenPhonemes) {
    const DudevaRerLexicon lexicon({{"tengo", "tˈeŋɡo"}, {"años", "ˈaɲos"}, {"euros", "ˈewɾos"}}, {}, {});
    const auto spelled = RomanceNumberNormalizer::normalize("Tengo 21 años y 3,50 euros (un 50%).",
                                                            RomanceNumberNormalizer::Language::spanish);
    // "50%" has no space before the sign, so it becomes "por ciento", while the parentheses and
    // final period pass through for the phonemizer.
    EXPECT_EQ(spelled, "Tengo veintiún años y tres coma cincuenta euros (un cincuenta por ciento).");
    EXPECT_EQ(SpanishG2P::phonemize(spelled, lexicon),
              "tˈeŋɡo βAntjˈun ˈaɲos i tɾˈes kˈoma θinkwˈɛnta ˈewɾos (ˈun θinkwˈɛnta poɾ θjˈɛnto).");
}

}  // namespace
}  // namespace tessaro
