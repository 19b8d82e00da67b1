/*
 * Checks the English grapheme-to-phoneme converter built from the fixture lexicon and aux tables.
 * It covers loading from a bundle or from files, word lookup, tokenizing, clause and punctuation
 * output, and phrases, pauses and homographs chosen from context. It also covers variant choice,
 * words missing from the lexicon, the static helper functions, input of any kind, and one
 * converter used from eight threads at once. The fixture's variant pronunciations carry suffixes
 * such as _F, _S, _R, _V and _P, so each expected string shows which form was picked. Most tests
 * compare phonemize output exactly, and phonemize normalizes the text first.
 */
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"

#include "engine/Shared/ResourceBundle.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

namespace tessaro {
namespace {

namespace Fixture = testsupport::LuxTtsG2pFixture;

// One input text and the exact phoneme string phonemize must return for it.
struct Case {
    std::string text;
    std::string phonemes;
};

// Each test gets one converter built from the fixture data; expectPhonemes checks a batch of cases
// against it.
class LuxTtsG2pTest : public ::testing::Test {
protected:
    void expectPhonemes(const std::vector<Case>& cases) const {
        for (const auto& [text, phonemes] : cases) EXPECT_EQ(g2p.phonemize(text), phonemes) << text;
    }

    // The converter is const, so every method the tests call on it is const, which the
    // eight-thread test relies on.
    const LuxTtsG2p g2p{Fixture::data()};
};

// Unlike the data test's helper, this one does not check the error's case, only its message.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LuxTtsError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

// ---- construction and lookup

TEST_F(LuxTtsG2pTest, ReadsBothResourcesFromABundle) {
    // The bundle folder name must be the one ResourceBundle::find looks for. The converter loaded
    // from it must match the fixture-built one in output and entry count.
    testsupport::TemporaryFolder folder;
    Fixture::writeBundle(folder / "Tessaro_Tessaro.bundle");
    const LuxTtsG2p fromBundle(ResourceBundle::find({folder.path()}));
    EXPECT_EQ(fromBundle.phonemize("Hello, world."), "həlˈoʊ, wˈɜːld_F.");
    EXPECT_EQ(fromBundle.data().entries.size(), g2p.data().entries.size());
}

TEST_F(LuxTtsG2pTest, MissingResourcesOrBundle) {
    testsupport::TemporaryFolder folder;
    const auto bundle = folder / "Tessaro_Tessaro.bundle";
    Fixture::writeBundle(bundle);
    // Removing either resource file gives the same missing-resources message.
    std::filesystem::remove(bundle / "luxtts_en_us_g2p_aux.json");
    EXPECT_EQ(errorOf([&] { LuxTtsG2p(ResourceBundle::find({folder.path()})); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    Fixture::writeBundle(bundle);
    std::filesystem::remove(bundle / "luxtts_en_us_lexicon.tsv.zz");
    EXPECT_EQ(errorOf([&] { LuxTtsG2p(ResourceBundle::find({folder.path()})); }),
              "LuxTTS tokenizer failure: bundled G2P resources missing");
    // The test executable has no engine bundle beside it.
    EXPECT_EQ(errorOf([] { LuxTtsG2p(); }), "LuxTTS tokenizer failure: bundled G2P resources missing");
}

TEST_F(LuxTtsG2pTest, FileErrorsPassThroughAndNoPartialConverter) {
    testsupport::TemporaryFolder folder;
    // The resource files are written straight into the folder, so the two paths below name them
    // directly.
    Fixture::writeBundle(folder.path());
    const auto lexicon = folder / "luxtts_en_us_lexicon.tsv.zz";
    const auto aux = folder / "luxtts_en_us_g2p_aux.json";
    // A missing file is reported as std::system_error, not LuxTtsError, and the constructor
    // throws, so no object is left behind.
    EXPECT_THROW(LuxTtsG2p(folder / "missing.zz", aux), std::system_error);
    EXPECT_THROW(LuxTtsG2p(lexicon, folder / "missing.json"), std::system_error);
    // Aux JSON holding only "phrases" lacks required members and is rejected as malformed.
    testsupport::writeFileBytes(aux, "{\"phrases\": {}}");
    EXPECT_EQ(errorOf([&] { LuxTtsG2p(lexicon, aux); }), "LuxTTS tokenizer failure: malformed G2P aux JSON");
    testsupport::writeFileBytes(lexicon, "not deflate");
    testsupport::writeFileBytes(aux, Fixture::auxJson());
    // Only the prefix is checked; the rest of the message comes from the decompressor.
    EXPECT_NE(errorOf([&] { LuxTtsG2p(lexicon, aux); }).find("cannot decompress lexicon: "), std::string::npos);
}

TEST_F(LuxTtsG2pTest, LookupAsWrittenThenLowerCasedWithCurlyApostrophe) {
    // lookup returns a pointer that is null when no row matches. "USA" is found as written, while
    // "usa" is not a key and has no upper-case form to fall back to. "HELLO" is found through its
    // lower-case form, and "Dont" with a curly apostrophe still finds its row.
    ASSERT_NE(g2p.lookup("USA"), nullptr);
    EXPECT_EQ(g2p.lookup("USA")->mid, "juːɛsˈeɪ_LEX");
    EXPECT_EQ(g2p.lookup("usa"), nullptr);
    ASSERT_NE(g2p.lookup("Dont\u2019"), nullptr);
    EXPECT_EQ(g2p.lookup("Dont\u2019")->mid, "dˈoʊnt");
    EXPECT_EQ(g2p.lookup("HELLO")->mid, "həlˈoʊ");
    EXPECT_EQ(g2p.lookup("unknown"), nullptr);
}

// ---- entry, tokens, clauses and the output string

TEST_F(LuxTtsG2pTest, RawTokens) {
    using T = LuxTtsG2p::RawToken;
    // Offsets are in code points, not bytes: "é" is two bytes but spans 3 to 4. It is also split
    // from "caf" as a separate token.
    EXPECT_EQ(LuxTtsG2p::rawTokens("caf\u00E9"), (std::vector<T>{{"caf", 0, 3}, {"\u00E9", 3, 4}}));
    // A leading apostrophe is its own token, while a trailing or inner one stays in the word
    // ("real'", "rock'n'roll").
    EXPECT_EQ(LuxTtsG2p::rawTokens("the 'real' one"),
              (std::vector<T>{{"the", 0, 3}, {"'", 4, 5}, {"real'", 5, 10}, {"one", 11, 14}}));
    EXPECT_EQ(LuxTtsG2p::rawTokens("don't rock'n'roll"), (std::vector<T>{{"don't", 0, 5}, {"rock'n'roll", 6, 17}}));
    // Digits split from letters, tabs, newlines and the ideographic space end tokens, and a hyphen
    // is its own token. The offsets count each dropped character: "3" starts at 7.
    EXPECT_EQ(LuxTtsG2p::rawTokens("a12b\t\u3000\n3-D"),
              (std::vector<T>{{"a", 0, 1}, {"12", 1, 3}, {"b", 3, 4}, {"3", 7, 8}, {"-", 8, 9}, {"D", 9, 10}}));
}

TEST_F(LuxTtsG2pTest, TokensClausesAndOutputString) {
    // A hyphen between words joins them into one reading, but spaced around it gives a space. A
    // dot between words reads as "dot". Quotes, parentheses and dashes become pauses or "; ". A
    // question mark with no space after it is dropped, and text with no words leaves only its
    // punctuation.
    expectPhonemes({
        {"well-known", "wˈɛlnˈoʊn_F"},
        {"well - known", "wˈɛl nˈoʊn_F"},
        {"x-ray", "ˈɛksɹeɪ"},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"Hello, world. Bye!", "həlˈoʊ, wˈɜːld_F.bˈaɪ!"},
        {"hello,world", "həlˈoʊ wˈɜːld_F"},
        {"hello;world", "həlˈoʊ; wˈɜːld_F"},
        {"hello : world", "həlˈoʊ: wˈɜːld_F"},
        {"what?why", "wˈʌtwˈaɪ"},
        {"what? why", "wˈʌt?wˈaɪ"},
        {"Wait...", "wˈeɪt_F"},
        {"A \u2014 B", "ˈeɪ_F; bˈiː"},
        {"A\u2013B", "ˈeɪ_F; bˈiː"},
        {"!!!", "!ˈɛkskləmˌeɪʃən!"},
        {"say \"yes\" now", "sˈeɪ jˈɛs_P nˈaʊ_F"},
        {"\"yes\" now", "jˈɛs_P nˈaʊ_F"},
        {"the 'real' one", "ðiː_P ɹˈiːl wˈʌn_F"},
        {"say (yes) now", "sˈeɪ jˈɛs_P nˈaʊ_F"},
        {"say # yes", "sˈeɪ jˈɛs_F"},
        {"   ", ""},
        {"", ""},
        {"... , ;", ", ;"},
    });
}

TEST_F(LuxTtsG2pTest, LongTextReadsAsItsPartsDo) {
    const std::string line = "Hello, world. say \"yes\" now and bye!well-known example.com.\n";
    std::string text;
    std::string expected;
    // 150 lines make a text long enough to be read in pieces; its output must equal the lines
    // phonemized one by one and joined.
    for (int repeat = 0; repeat < 150; ++repeat) {
        text += line;
        expected += g2p.phonemize(line);
    }
    EXPECT_TRUE(g2p.phonemize(text) == expected);  // not printed: the strings are long
    // A run of 5,000 hyphens no longer joins the two words as "well-known" does; each compound
    // reads as two separate words.
    const std::string compound = "well" + std::string(5000, '-') + "known";
    EXPECT_EQ(g2p.phonemize(compound + " " + compound), "wˈɛl nˈoʊn wˈɛl nˈoʊn_F");
}

TEST_F(LuxTtsG2pTest, DigitTokenStartsNoCompound) {
    // "3" and "D" are separate items: no compound joins them.
    EXPECT_EQ(g2p.phonemizeNormalized("3-D"), "θɹˈiː dˈiː");
    EXPECT_EQ(g2p.phonemize("3-D"), "θɹˈiː dˈiː");
}

TEST_F(LuxTtsG2pTest, PhonemizeNormalisesFirst) {
    // Normalizing turns the ideographic full stop into "." and "3" into words. Without it, "。"
    // gives no punctuation, and "CO." is not expanded to "company".
    EXPECT_EQ(g2p.phonemize("Wait\u3002 3"), "wˈeɪt_F.θɹˈiː");
    EXPECT_EQ(g2p.phonemizeNormalized("Wait\u3002"), "wˈeɪt_F");
    EXPECT_EQ(g2p.phonemize("CO."), g2p.phonemize("company."));
    EXPECT_NE(g2p.phonemizeNormalized("CO."), g2p.phonemizeNormalized("company."));
}

// ---- clause units and context

TEST_F(LuxTtsG2pTest, PhraseChoice) {
    expectPhonemes({
        {"New York", "nuː jˈɔːɹk_SC"},
        {"new york", "nuː jˈɔːɹk_S"},
        {"see New York now", "sˈiː nuː jˈɔːɹk_MC nˈaʊ_F"},
        {"see new york now", "sˈiː nuː jˈɔːɹk nˈaʊ_F"},
        {"see new york it", "sˈiː nuː jˈɔːɹk_V ɪt"},
        {"see new york red", "sˈiː nuː jˈɔːɹk_R ɹˈɛd"},
        {"see new york", "sˈiː nuː jˈɔːɹk_F"},
        {"see new york city now", "sˈiː nuː jɔːɹk sˈɪɾi nˈaʊ_F"},
        // Ending the clause without a final form: word by word.
        {"see new york city", "sˈiː nˈuː jˈɔːɹk sˈɪɾi"},
        {"see new \"york\" now", "sˈiː nˈuː jˈɔːɹk nˈaʊ_F"},
        {"see new-york now", "sˈiː nˈuːjˈɔːɹk nˈaʊ_F"},
        {"new.york", "nˈuː dˈɑːt jˈɔːɹk"},
        {"thank you", "θˈæŋkjuː"},
        {"thank you now", "θˈæŋk jˈuː nˈaʊ_F"},
        {"see thank you", "sˈiː θˈæŋk jˈuː"},
        {"see at last", "sˈiː æt lˈæst_F"},
        {"at last now", "ˈæt lˈæst nˈaʊ_F"},
        {"Good morning", "ɡʊd mˈɔːɹnɪŋ_SC"},
        {"good morning", "ɡˈʊd mˈɔːɹnɪŋ_F"},
        {"good morning now", "ɡˈʊd mˈɔːɹnɪŋ nˈaʊ_F"},
        {"see hot dog now", "sˈiː nˈaʊ_F"},
        {"see ice cream", "sˈiː ˈaɪs kɹiːm_F"},
    });
}

TEST_F(LuxTtsG2pTest, PauseMarks) {
    expectPhonemes({
        {"say yes now and bye", "sˈeɪ jˈɛs nˈaʊ_P ˈænd bˈaɪ"},
        {"say yes now but bye", "sˈeɪ jˈɛs nˈaʊ_P bˈʌt bˈaɪ"},
        {"say and now", "sˈeɪ ˈænd nˈaʊ_F"},
        {"say yes and now", "sˈeɪ jˈɛs_P ˈænd nˈaʊ_F"},
        {"say yes now and", "sˈeɪ jˈɛs nˈaʊ ˈænd"},
        // Counted again from a quote break.
        {"say yes \"now and\" bye", "sˈeɪ jˈɛs_P nˈaʊ ˈænd bˈaɪ"},
        {"say yes salt and pepper now", "sˈeɪ jˈɛs sˈɔːlt ən pˈɛpɚ nˈaʊ_F"},
    });
}

TEST_F(LuxTtsG2pTest, HomographKeysFromContextWords) {
    expectPhonemes({
        {"record", "ɹˈɛkɔːɹd"},
        {"to record", "tˈuː ɹɪkˈɔːɹd"},
        {"to really record", "tˈuː ɹˈiːli_V ɹɪkˈɔːɹd"},
        {"to see record", "tˈuː sˈiː ɹˈɛkɔːɹd"},
        {"to x-ray record", "tˈuː ˈɛksɹeɪ ɹɪkˈɔːɹd"},
        {"to example.record", "tˈuː ɪɡzˈæmpəl dˈɑːt ɹˈɛkɔːɹd"},
        {"has record record record", "hˈæz ɹɪkˈɔːɹdɪd ɹɪkˈɔːɹdɪd ɹˈɛkɔːɹd"},
        {"has to record", "hˈæz tˈuː ɹɪkˈɔːɹd"},
        {"the record", "ðə ɹˈɛkɚd"},
        {"he records", "hˈiː ɹɪkˈɔːɹdz"},
        {"he record", "hˈiː ɹˈɛkɔːɹd"},
    });
}

TEST_F(LuxTtsG2pTest, FlagWords) {
    // Contractions map to their base word, even with a curly apostrophe, and "Record" maps to
    // lower case. "I" gives "i" while "i" itself gives nothing, and "he'd" is kept as it is.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"I", "i"},           {"i", std::nullopt},  {"Won't", "will"}, {"can't", "can"},
        {"shan't", "shall"},  {"don't", "do"},      {"we'll", "will"}, {"they've", "have"},
        {"it's", "is"},       {"he'd", "he'd"},     {"Record", "record"}, {"isn\u2019t", "is"},
    };
    for (const auto& [word, flag] : cases) EXPECT_EQ(g2p.flagWord(word), flag) << word;
}

TEST_F(LuxTtsG2pTest, CountersGiveHomographKeys) {
    using C = LuxTtsG2p::Counters;
    // The first counter gives "verb" whatever the word. The second gives "verb" for "Records" but
    // nothing for "record", so the word takes part too. The third and fourth together give "past",
    // the third alone "noun", and no counts give nothing.
    EXPECT_EQ((C{1, 0, 1, 1}).homographKey("x"), "verb");
    EXPECT_EQ((C{0, 1, 0, 0}).homographKey("Records"), "verb");
    EXPECT_EQ((C{0, 1, 0, 0}).homographKey("record"), std::nullopt);
    EXPECT_EQ((C{0, 1, 1, 1}).homographKey("record"), "past");
    EXPECT_EQ((C{0, 0, 1, 0}).homographKey("record"), "noun");
    EXPECT_EQ((C{}).homographKey("record"), std::nullopt);
}

// ---- pronunciation choice

TEST_F(LuxTtsG2pTest, VariantOrder) {
    // Each case isolates one rule of the order in which a word's variants are tried; the notes
    // beside them name the rule.
    expectPhonemes({
        {"far", "fˈɑː"},                     // the end: final or mid, never start
        {"far now", "fˈɑː_S nˈaʊ_F"},        // start
        {"say far now", "sˈeɪ fˈɑː nˈaʊ_F"},  // not clause-initial: mid
        {"far red", "fˈɑː_R ɹˈɛd"},          // "ɹ" next beats start
        {"far it", "fˈɑːɹ_V ɪt"},            // vowel next beats start
        {"far \"red\"", "fˈɑː ɹˈɛd"},        // a break beats the "ɹ" form
        {"there it", "ðəɹ ɪt"},              // unstressed, with its "ɹ"
        {"get it", "ɡəɾ ɪt"},                // unstressed, with its flap
        {"there \"it\"", "ðɛə ɪt"},          // no unstressed form before a break
        {"there.it", "ðɛə dˈɑːt ɪt"},        // the literal's stress follows
        {"to of it", "tə əv ɪt"},
        {"to of world", "tˈuː ˈʌv wˈɜːld_F"},
        {"a it", "ə ɪt"},
        {"a", "ˈeɪ_F"},
    });
}

TEST_F(LuxTtsG2pTest, LetterReadingAgainstAllcapsWords) {
    // All-caps words read as letter names, even "USA" which has a lexicon row, unless listed in
    // allcaps_words like "NASA". Each letter takes a secondary stress and the last one the
    // primary. "X" has no letter name in the fixture, so it adds only its stress mark.
    expectPhonemes({
        {"USA", "jˌuːˌɛsˈeɪ"},
        {"NASA", "nˈæsə"},
        {"IBM", "ˌaɪbˌiːˈɛm"},
        {"XB", "ˌbˈiː"},
        {"Hello", "həlˈoʊ"},
    });
}

TEST_F(LuxTtsG2pTest, CompoundLastPartReadsLettersAndHasNoStartForm) {
    // After a hyphen the last part still reads all-caps words as letters. It never takes the start
    // form ("far" stays plain), but it can take the vowel form or the unstressed form.
    expectPhonemes({
        {"well-IBM", "wˈɛlˌaɪbˌiːˈɛm"},
        {"well-far now", "wˈɛlfˈɑː nˈaʊ_F"},
        {"well-far it", "wˈɛlfˈɑːɹ_V ɪt"},
        {"well-there it", "wˈɛlðəɹ ɪt"},
    });
}

// ---- words missing from the lexicon and letter names

TEST_F(LuxTtsG2pTest, WordsMissingFromTheLexicon) {
    // oovPron adds s, z or ɪz to the lexicon reading of the stem for plurals and possessives. A
    // word with no such stem is spelled out as letter names, and camel-case parts are read
    // separately ("iPhone"). A lone apostrophe gives nothing, and a letter with no name gives only
    // its stress mark.
    const std::vector<Case> cases{
        {"cats", "kˈæts"},
        {"Smith's", "smˈɪθs"},
        {"dogs'", "dˈɑːɡz"},
        {"dogs", "dˈɑːɡz"},
        {"James'", "dʒˈeɪmz"},
        {"buzz's", "bˈʌzɪz"},
        {"wish's", "wˈɪʃɪz"},
        {"bus's", "bˈʌsɪz"},
        {"cup's", "kˈʌps"},
        {"buses", "bˌiːjˌuːˌɛsˌiːˈɛs"},
        {"IBM", "ˌaɪbˌiːˈɛm"},
        {"IBM'S", "ˌaɪbˈiː ˈɛm ˈɛs"},
        {"iPhone", "ˈaɪ fˈoʊn"},
        {"blorf", "bˌiːˌɛlˌoʊˌɑːɹˈɛf"},
        {"'", ""},
        {"x", "ˈ"},
    };
    for (const auto& [word, phonemes] : cases) EXPECT_EQ(g2p.oovPron(word), phonemes) << word;
}

TEST_F(LuxTtsG2pTest, SuffixS) {
    // After s, z, ʃ or ʒ the suffix is ɪz, after k, p, t, f or θ it is s, and otherwise z. An
    // empty pronunciation gets no suffix.
    const std::vector<Case> cases{
        {"", ""},          {"bʌs", "bʌsɪz"}, {"bʌz", "bʌzɪz"}, {"wɪʃ", "wɪʃɪz"}, {"ɡæʒ", "ɡæʒɪz"},
        {"kʌp", "kʌps"},   {"kæt", "kæts"},  {"bæk", "bæks"},  {"lɛf", "lɛfs"},  {"bæθ", "bæθs"},
        {"dɑːɡ", "dɑːɡz"}, {"biː", "biːz"},
    };
    for (const auto& [pronunciation, expected] : cases) EXPECT_EQ(LuxTtsG2p::suffixS(pronunciation), expected);
}

TEST_F(LuxTtsG2pTest, LetterNamesAndCamelParts) {
    // The given mark replaces the name's primary stress, or is put in front when the name has
    // none; an empty name gives just the mark.
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈeɪ", "ˌ"), "ˌeɪ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("dʒˈiː", "ˈ"), "dʒˈiː");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ɹ", "ˈ"), "ˈɹ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", "ˌ"), "ˌ");
    // spellLetters skips characters that are not letters. Here the hyphen gives nothing, and the
    // last letter gets the primary stress.
    EXPECT_EQ(g2p.spellLetters("a-b"), "ˌeɪbˈiː");
    EXPECT_EQ(g2p.spellLetters("12"), "");
    using Parts = std::vector<std::string>;
    // Parts split at each lower-to-upper change and before the last capital of a capital run
    // followed by lower case ("JSONDecoder"). Each digit is its own part, and an apostrophe stays
    // with the letter before it. A hyphen starts a part, as in "-c".
    const std::vector<std::pair<std::string, Parts>> cases{
        {"iPhone", {"i", "Phone"}},        {"JSONDecoder", {"JSON", "Decoder"}},
        {"camelCase", {"camel", "Case"}},  {"abc123", {"abc", "1", "2", "3"}},
        {"IBM'S", {"IB", "M'", "S"}},      {"ABC", {"ABC"}},
        {"A", {"A"}},                      {"", {}},
        {"aB-c", {"a", "B", "-c"}},
    };
    for (const auto& [word, parts] : cases) EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
}

TEST_F(LuxTtsG2pTest, FirstPhoneSkipsStressMarks) {
    // Stress marks are skipped and the first other character is returned; only marks, or nothing,
    // gives nullopt.
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈˌɪt"), "ɪ");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈ"), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::firstPhone(""), std::nullopt);
}

TEST_F(LuxTtsG2pTest, AnyTextIsPhonemizedWithoutFailing) {
    // Includes invalid UTF-8 with an explicit length, lone combining marks, digits of another
    // script and long runs of brackets, capitals and apostrophes.
    const std::vector<std::string> texts{
        std::string("\xff\xfe\x80 ok", 6), "\u0301\u0301", "----", "a-", "-a", "'''", "\u0663\u0664 x",
        std::string(5000, '('), std::string(3000, 'A'), "x" + std::string(2000, '\''), "\r\n\r\n",
    };
    for (const auto& text : texts) EXPECT_NO_THROW(g2p.phonemize(text));
}

TEST_F(LuxTtsG2pTest, EightThreadsGetTheSerialResults) {
    // One converter is shared by eight threads, each phonemizing every text five times in its own
    // order; every result must equal the serial one.
    const std::vector<std::string> texts{
        "Hello, world. Bye!", "to really record", "see New York now", "say yes now and bye",
        "IBM'S iPhone cats", "I paid $3.50 on 21st May 1984.", "there it; get it", "has record record record",
    };
    std::vector<std::string> serial;
    for (const auto& text : texts) serial.push_back(g2p.phonemize(text));
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t thread = 0; thread < results.size(); ++thread) {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t index = 0; index < texts.size(); ++index) {
                    // Thread t starts at text t, so the threads are working on different texts at
                    // the same moment.
                    const auto& text = texts[(index + thread) % texts.size()];
                    results[thread].push_back(g2p.phonemize(text));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t thread = 0; thread < results.size(); ++thread) {
        for (std::size_t index = 0; index < results[thread].size(); ++index) {
            // Result i of thread t came from text (i mod 8 + t) mod 8; for thread 3 and result 10
            // that is text 5.
            EXPECT_EQ(results[thread][index], serial[(index % texts.size() + thread) % texts.size()]);
        }
    }
}

}  // namespace tessaro
