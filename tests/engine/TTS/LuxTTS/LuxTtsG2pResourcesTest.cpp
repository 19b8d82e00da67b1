/*
 * Checks the bundled English G2P resources against the generator's symbol list, read from the path
 * the build supplies as LUXTTS_G2P_SYMBOLS. Symbols are compared as sets of Unicode scalars: every
 * scalar in the dictionary and in phonemized prose must occur in some symbol or among the extra
 * marks allowed. A tokenizer built from those same symbols must then read a megabyte of phonemized
 * prose without logging anything. A table fixes the readings of homographs, initialisms, years,
 * function words and final t.
 */
#include "engine/Shared/ResourceBundle.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "engine/TTS/LuxTTS/LuxTtsTokenizer.hpp"
#include "platform/foundation/RawDeflate.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// The generator's symbols, one a line.
std::vector<std::string> generatorSymbols() {
    // The whole file is read at once and split on newlines; an empty line becomes an empty symbol,
    // which adds no scalars.
    std::istringstream lines(testsupport::readFileBytes(LUXTTS_G2P_SYMBOLS));
    std::vector<std::string> symbols;
    for (std::string line; std::getline(lines, line);) symbols.push_back(line);
    return symbols;
}

std::set<char32_t> scalarSet(const std::string& text) {
    const auto scalars = UnicodeText::scalars(text);
    return {scalars.begin(), scalars.end()};
}

// Symbols are flattened into their scalars, so a multi-scalar symbol allows each of its parts on
// its own, not only the whole sequence.
std::set<char32_t> allowedIn(const std::vector<std::string>& symbols, const std::string& more) {
    std::string all = more;
    for (const auto& symbol : symbols) all += symbol;
    return scalarSet(all);
}

// IPA primary and secondary stress marks, U+02C8 and U+02CC.
const std::string stressMarks = "\u02c8\u02cc";
const std::string punctuation = ",.!?;:";

// The default-constructed G2P loads from the module bundle. The lexicon is stored raw-deflated as
// a "zz" resource and must hold no carriage returns, and each entry's mid field may use only
// generator scalars and the two stress marks.
TEST(LuxTtsG2pResourcesTest, TheBundledResourcesLoadWithEveryDictionaryWord) {
    const LuxTtsG2p g2p;
    EXPECT_GE(g2p.data().entries.size(), 90000u);
    const auto lexicon = ResourceBundle::module().resource("luxtts_en_us_lexicon.tsv", "zz");
    ASSERT_TRUE(lexicon);
    const std::string text = platform::foundation::RawDeflate::decompress(testsupport::readFileBytes(*lexicon));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const auto allowed = allowedIn(generatorSymbols(), stressMarks);
    for (const auto& [word, row] : g2p.data().entries) {
        for (const char32_t scalar : UnicodeText::scalars(row.mid)) {
            ASSERT_TRUE(allowed.contains(scalar)) << word << " " << row.mid;
        }
    }
}

TEST(LuxTtsG2pResourcesTest, ProseYieldsOnlyTheVocabularysSymbols) {
    // The licence text is repeated until the prose reaches a million bytes, giving a large mix of
    // ordinary English words and punctuation.
    const std::string licence = testsupport::readFileBytes("/usr/share/common-licenses/GPL-3");
    std::string prose;
    while (prose.size() < 1000000) prose += licence;
    const std::string phonemes = LuxTtsG2p().phonemize(prose);
    const auto symbols = generatorSymbols();
    const auto allowed = allowedIn(symbols, stressMarks + punctuation + " ");
    for (const char32_t scalar : scalarSet(phonemes)) EXPECT_TRUE(allowed.contains(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);

    // The vocabulary maps the pad "_" to 0 and the space to 1. It then numbers the generator
    // symbols, stress marks and punctuation from 2 in that order, one "symbol TAB id" line each.
    std::string tokens = "_\t0\n \t1\n";
    std::int64_t id = 2;
    std::vector<std::string> vocabulary = symbols;
    vocabulary.insert(vocabulary.end(), {"\u02c8", "\u02cc", ",", ".", "!", "?", ";", ":"});
    for (const auto& symbol : vocabulary) tokens += symbol + "\t" + std::to_string(id++) + "\n";
    // An empty captured log shows the tokenizer reported nothing while mapping the whole
    // phonemized text.
    testsupport::CapturedLog log("LuxTtsTokenizer");
    const auto ids = LuxTtsTokenizer::fromBytes(tokens, "tokens.txt").tokenIds(phonemes);
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
}

// Fixed readings: homographs chosen from the word before them, a plural built from its stem,
// spelled initialisms and a year, and "the" and "to" changing before a vowel. A final t flaps in
// "Get it out" and "what is it" but not in "a bat and a cat".
TEST(LuxTtsG2pResourcesTest, EnglishReadsAsExpected) {
    const LuxTtsG2p g2p;
    const std::pair<const char*, const char*> rows[] = {
        // Homographs after their context words.
        {"I will read it.", "ˈaɪ wˈɪl ɹˈiːd ˈɪt."},
        {"I have read it.", "ˈaɪ hˈæv ɹˈɛd ˈɪt."},
        {"They record it.", "ðˈeɪ ɹɪkˈɔːɹd ˈɪt."},
        {"She has a record.", "ʃˈiː hˈæz ə ɹˈɛkɚd."},
        {"I live here.", "ˈaɪ lˈɪv hˈɪɹ."},
        // A plural the dictionary lacks, from its stem.
        {"two cursors", "tˈuː kˈɜːsɚz"},
        {"cats", "kˈæts"},
        // A spelled initialism and a year.
        {"The FBI came.", "ðiː ˌɛfbˌiːˈaɪ kˈeɪm."},
        {"ABC", "ˌeɪbˌiːsˈiː"},
        {"In 1984 we left.", "ɪn nˈaɪntˈiːn ˈeɪtiːfˈɔːɹ wˈiː lˈɛft."},
        // Function words before a vowel and before a consonant.
        {"the apple", "ðiː ˈæpəl"},
        {"the dog", "ðə dˈɔːɡ"},
        {"to eat", "tʊ ˈiːt"},
        // A final t flaps before a vowel.
        {"Get it out.", "ɡˈɛɾ ˈɪɾ ˈaʊt."},
        {"what is it?", "wˈʌɾ ˈɪz ˈɪt?"},
        {"a bat and a cat", "ə bˈæt ˈænd ə kˈæt"},
        {"Hello, world!", "həlˈoʊ, wˈɜːld!"},
        {"NASA", "nˈæsə"},
        {"Thank you.", "θˈæŋk juː."},
        {"butter", "bˈʌtɚ"},
    };
    for (const auto& [text, phonemes] : rows) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
}

}  // namespace
}  // namespace tessaro
