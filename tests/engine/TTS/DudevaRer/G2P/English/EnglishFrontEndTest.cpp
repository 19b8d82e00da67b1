/*
 * Runs English text through the whole front end. The normaliser spells out the roman list markers,
 * the time and the letters of "pm". The phonemizer then reads each word from a lexicon loaded
 * through the asset cache, and only the word that lexicon lacks goes to a scripted neural G2P
 * model. The lexicon file and the model bundles are all written into one temporary folder that
 * XDG_CACHE_HOME points at, before the cache loads or the model is asked. The captured log must
 * stay empty throughout.
 */
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::ScopedEnvironment;

namespace {

// Lexicon tokens are one phoneme each, as the synthesisers' files give them.
constexpr const char* lexicon = R"({
  "lower": {
    "one": ["w", "ʌ", "n"], "two": ["t", "u"], "meet": ["m", "i", "t"], "at": ["æ", "t"],
    "three": ["θ", "ɹ", "i"], "forty": ["f", "ɔ", "ɹ", "t", "i"], "five": ["f", "a", "ɪ", "v"],
    "bob": ["b", "ɑ", "b"], "well": ["w", "ɛ", "l"], "known": ["n", "O", "n"], "the": ["ð", "ə"],
    "p": ["p", "i"], "m": ["ɛ", "m"], "and": ["æ", "n", "d"]
  },
  "caseSensitive": {"A": ["eɪ"]}
})";

// The scripted decoder echoes the graphemes, which this vocabulary maps to sounds.
constexpr const char* vocabulary = R"({
  "grapheme_to_id": {"z": 10, "o": 11, "r": 12, "k": 13},
  "id_to_phoneme": {"10": "z", "11": "ɔ", "12": "ɹ", "13": "k"}
})";

}  // namespace

TEST(EnglishFrontEndTest, NormaliserThenPhonemizerWithTheNeuralModelAsFallback) {
    testsupport::TemporaryFolder cache;
    ScopedEnvironment cacheHome{"XDG_CACHE_HOME", cache.path().string()};
    ScopedEnvironment ci{"CI", std::nullopt};
    testsupport::CapturedLog log{"DudevaRerEnglishPhonemizer"};
    const auto modelFolder = testsupport::g2pModelFolder(cache.path());
    cache.write(modelFolder / "g2p_vocab.json", vocabulary);
    testsupport::writeG2PScriptedBundles(modelFolder, {.echo = true});
    cache.write("voice/us_lexicon_cache.json", lexicon);

    tessaro::LexiconAssetCache lexiconCache;
    // The token list holds every token the lexicon file uses.
    lexiconCache.ensureLoaded(cache / "voice", {"w", "ʌ", "n", "t", "u", "m", "i", "æ", "θ", "ɹ", "f", "ɔ", "a", "ɪ",
                                                "v", "b", "ɑ", "ɛ", "l", "O", "ð", "ə", "p", "d", "eɪ"});
    const auto tables = lexiconCache.lexicons();
    const tessaro::DudevaRerEnglishPhonemizer phonemizer(tables.word, tables.caseSensitive, {}, {".", ",", ":"});
    tessaro::G2PModel model;
    // Captures the model by reference, so the model must outlive every phonemize call made with
    // this fallback.
    const auto fallback = [&](const std::string& key) { return model.phonemize(key); };

    const std::string paragraph = "i. Meet at 3:45 pm.\nii. Bob's well-known zork.";
    const auto normalised = tessaro::EnglishTextNormalizer::normalize(paragraph);
    EXPECT_EQ(normalised, "one. Meet at three forty five p m.\ntwo. Bob's well-known zork.");
    // Traced: "Bob's" gains a final z, and "well-known" is read as two lexicon words. The newline
    // becomes a space. "zork" is missing from the lexicon, so it goes to the model, whose echoed
    // graphemes z, o, r, k the vocabulary maps to z, ɔ, ɹ, k.
    EXPECT_EQ(phonemizer.phonemize(normalised, fallback),
              "wʌn. mit æt θɹi fɔɹti faɪv pi ɛm. tu. bɑbz wɛl nOn zɔɹk.");
    EXPECT_TRUE(log.messages().empty());
}
