/*
 * Tests the French front end at three levels. The first is FrenchPhonology's free functions, run
 * against a lexicon file written to a temporary folder. The second is the FrenchG2P class, which
 * adds a fallback for words the lexicon lacks. The third is the full chain: numbers spelled out
 * first, then phonemization with the shared multilingual model answering. The fallback tests check
 * which words reach the fallback, that its answers (empty ones included) are remembered across
 * calls, that an exception ends the call, and that a call blocked inside the fallback does not
 * hold up another.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"

#include "engine/TTS/DudevaRer/G2P/French/FrenchPhonology.hpp"
#include "engine/TTS/DudevaRer/G2P/RomanceNumberNormalizer.hpp"
#include "engine/TTS/G2P/MultilingualG2PModel.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/MultilingualG2PScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>

namespace tessaro {
namespace {

// A hand-made French lexicon file: h-aspiré words, entries carrying their own
// stress mark, and words written with an apostrophe.
constexpr std::string_view lexiconFile = R"({
  "lower": {
    "bonjour": ["b", "ɔ̃", "ʒ", "u", "ʁ"], "le": ["l", "ə"], "monde": ["m", "ɔ̃", "d"], "pour": ["p", "u", "ʁ"],
    "toi": ["t", "w", "a"], "homme": ["ɔ", "m"], "héros": ["e", "ʁ", "o"], "hache": ["a", "ʃ"],
    "aujourd'hui": ["o", "ʒ", "u", "ʁ", "d", "ɥ", "ˈi"], "ami": ["a", "m", "i"], "amis": ["a", "m", "i"],
    "les": ["l", "e"], "petit": ["p", "ə", "t", "i"], "grand": ["ɡ", "ʁ", "ɑ̃"], "onu": ["o", "n", "y"],
    "a": ["a"], "et": ["e"], "vingt": ["v", "ɛ̃"], "quatre": ["k", "a", "t", "ʁ"], "vingts": ["v", "ɛ̃"],
    "quatre-vingts": ["k", "a", "t", "ʁ", "ə", "v", "ɛ̃"],
    "dit": ["d", "ˈi"], "sait": ["s", "ɛ"], "il": ["i", "l"], "est": ["E"], "ce": ["s", "ə"], "que": ["k", "ə"],
    "vous": ["v", "u"], "avez": ["a", "v", "e"]
  },
  "caseSensitive": {"Paris": ["p", "a", "ʁ", "ˈi"]},
  "hAspire": ["héros", "hache"]
})";

class FrenchG2PTest : public ::testing::Test {
protected:
    // Writes the lexicon JSON into the fixture's folder and parses it again on every call.
    DudevaRerLexicon lexicon() { return DudevaRerLexicon::contentsOf(folder.write("fr_lexicon_cache.json", lexiconFile)); }

    std::string phonemize(std::string_view text) {
        const auto lexiconValue = lexicon();
        // Passes two callbacks, a raw lexicon presence test and the citation-first lookup, and no
        // fallback, so a word found by neither is dropped.
        return FrenchPhonology::phonemize(
            text, [&](const std::string& word) { return lexiconValue.lookup(word).has_value(); },
            [&](const std::string& word) { return FrenchPhonology::lookup(word, lexiconValue); });
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(FrenchG2PTest, Sentences) {
    // Stress marks the last word before punctuation or the end ("Pour." against "Pour toi."). Set
    // phrases such as "tout le monde" run together, and text with no letters gives nothing.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"", ""},
        {"12 _ 3", ""},
        {"Bonjour, le monde.", "bɔ̃ʒˈuʁ, lə mˈɔ̃d."},
        {"Pour.", "pˈuʁ."},
        {"Pour toi.", "puʁ twˈa."},
        {"pour", "pˈuʁ"},
        {"l'homme", "lˈɔm"},
        {"l' homme", "l ˈɔm"},
        {"aujourd'hui", "oʒuʁdɥˈi"},
        {"les amis", "lez amˈi"},
        {"les, amis", "lˈe, amˈi"},       // a comma blocks liaison
        {"les  héros", "le eʁˈo"},        // so does an h aspiré
        {"les hache", "le ˈaʃ"},
        {"petit ami", "pətˈit amˈi"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"ONU", "onˈy"},
        {"A", "ˈa"},
        {"Y", "ˈi"},
        {"Est-ce que", "ɛs kə"},
        {"est-ce", "ɛs"},                  // "est" unstressed, "ce" reduced
        {"tout le monde", "tulmˈɔ̃d"},
        {"c'est-à-dire", "sɛtadˈiʁ"},
        {"etc.", "ɛtseteʁˈa."},
        {"a_b", "a"},                      // "b" has no pronunciation here
        {"le_monde", "lə mˈɔ̃d"},          // words apart by "_" alone are still two
        {"les,amis", "lˈe,amˈi"},
        {"dit-il", "dˈiil"},               // "dit" is no liaison word
        {"est-il", "ɛtil"},
        {"avez-vous", "avˈevu"},
        {"« le monde »", "“ lə mˈɔ̃d ”"},
        {"Paris", ""},                     // words are looked up lower-cased
        {"monde!", "mˈɔ̃d!"},
        {"le(monde)", "lˈə(mˈɔ̃d)"},
        {"chat", ""},
        {"jusqu'", "ʒysk"},
        {"puisqu'il", "pyiskˈil"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(phonemize(text), expected) << text;
}

TEST_F(FrenchG2PTest, Tokenize) {
    using FrenchPhonology::Token;
    // Apostrophes stay inside a word, and "_" splits words. The third field is true here exactly
    // where whitespace or a dropped digit comes before the token.
    EXPECT_EQ(FrenchPhonology::tokenize("l'homme, jusqu' à-"),
              (std::vector<Token>{{"l'homme", true, false}, {",", false, false}, {"jusqu'", true, true},
                                  {"à", true, true}, {"-", false, false}}));
    EXPECT_EQ(FrenchPhonology::tokenize("a_b 3c"), (std::vector<Token>{{"a", true, false}, {"b", true, false},
                                                                       {"c", true, true}}));
}

TEST_F(FrenchG2PTest, MatchPhrase) {
    const auto tokens = FrenchPhonology::tokenize("Parce que tout le");
    // Returns how many tokens the phrase took and its phonemes: "Parce que" takes two tokens and
    // gives paʁskˌə.
    EXPECT_EQ(FrenchPhonology::matchPhrase(tokens, 0), (std::pair<std::size_t, std::string>{2, "paʁskˌə"}));
    EXPECT_EQ(FrenchPhonology::matchPhrase(tokens, 2), std::nullopt);  // the phrase runs past the end
    EXPECT_EQ(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("parce, que"), 0), std::nullopt);
}

TEST_F(FrenchG2PTest, Join) {
    using FrenchPhonology::join;
    // Each entry is a word flag, a text and a space-before flag. Two words in a row get a space
    // either way, unflagged punctuation attaches to its neighbours, and no space is written before
    // the first text.
    EXPECT_EQ(join({{true, "a", false}, {true, "b", false}, {false, ",", false}, {true, "c", false}}), "a b,c");
    EXPECT_EQ(join({{true, "a", false}, {false, ",", true}, {true, "c", true}}), "a , c");
    EXPECT_EQ(join({{true, "a", false}, {true, "", true}, {false, ".", false}}), "a .");  // a dropped word's space counts
    EXPECT_EQ(join({{true, "", false}, {true, "a", true}}), "a");
    EXPECT_EQ(join({}), "");
}

// The fallback as a table, counting what it is asked.
struct TableFallback {
    // A nullopt entry means the word is asked but gets no pronunciation.
    std::map<std::string, std::optional<std::string>> answers;
    std::vector<std::string> asked;

    FrenchG2P::Fallback function() {
        return [this](const std::string& word) -> std::optional<std::string> {
            asked.push_back(word);
            if (word == "erreur") throw std::runtime_error("model failed");
            const auto found = answers.find(word);
            return found == answers.end() ? std::nullopt : found->second;
        };
    }
};

TEST_F(FrenchG2PTest, TheFallbackIsAskedOnceForEachAllLetterWordTheLexiconLacks) {
    TableFallback table{{{"chat", "ʃa"}, {"gros", std::nullopt}}, {}};
    FrenchG2P g2p(lexicon(), table.function());
    // Traced: "chat" is answered ʃa and stressed to ʃˈa. "gros", "ogre", both parts of "au-delà",
    // "paris" and the "x" left after the digit get nothing and vanish. The space before "gros"
    // still stays, giving "ʃˈa ,".
    EXPECT_EQ(g2p.phonemize("Le chat, le chat gros, l'ogre au-delà et Paris 3x."), "lə ʃˈa, lə ʃˈa , l e .");
    // The second "chat" is not asked because answers are cached, and lexicon words such as "le"
    // and "et" never reach the fallback. "Paris" arrives lower-cased.
    EXPECT_EQ(table.asked, (std::vector<std::string>{"chat", "gros", "ogre", "au", "delà", "paris", "x"}));
    table.asked.clear();
    // Citation forms and lexicon words never reach it; words with an apostrophe or hyphen
    // only through their parts.
    EXPECT_EQ(g2p.phonemize("pays monde jusqu'ici quelqu'un"), "pɛˈi mˈɔ̃d ʒysk ˈœ̃");
    EXPECT_EQ(table.asked, (std::vector<std::string>{"ici", "quelqu"}));
    table.asked.clear();
    // Both answers come from the first call's cache, and the dropped last word leaves no trailing
    // space.
    EXPECT_EQ(g2p.phonemize("chat gros"), "ʃˈa");
    EXPECT_TRUE(table.asked.empty());  // an answer of nothing is remembered too
}

TEST_F(FrenchG2PTest, AFallbackErrorEndsTheCallAndEarlierAnswersStay) {
    TableFallback table{{{"chat", "ʃa"}}, {}};
    FrenchG2P g2p(lexicon(), table.function());
    // The throw from "erreur" stops the call before "chien" is asked.
    EXPECT_THROW(g2p.phonemize("chat erreur chien"), std::runtime_error);
    EXPECT_EQ(table.asked, (std::vector<std::string>{"chat", "erreur"}));
    table.asked.clear();
    // "chat" was answered before the throw, and that answer is still cached.
    EXPECT_EQ(g2p.phonemize("chat"), "ʃˈa");
    EXPECT_TRUE(table.asked.empty());
}

// If phonemize held a lock while the fallback ran, the second call here would wait forever and the
// test would hang.
TEST_F(FrenchG2PTest, AnotherCallFinishesWhileTheFallbackBlocks) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    FrenchG2P g2p(lexicon(), [&](const std::string&) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return "ʃa";
    });
    // std::launch::async forces a separate thread, so this call sits inside the fallback while the
    // main thread goes on.
    auto blocked = std::async(std::launch::async, [&] { return g2p.phonemize("chat"); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    // Needs only the lexicon, so it must finish while the other call is still blocked.
    EXPECT_EQ(g2p.phonemize("le monde"), "lə mˈɔ̃d");
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(blocked.get(), "ʃˈa");
}

// The French voices' order: numbers spelled first, then the French front end
// with the fallback the Kokoro store builds: the shared multilingual model asked
// for the word in French, its characters joined.
TEST_F(FrenchG2PTest, NumbersThenPhonemesWithTheSharedModelAsFallback) {
    // Points the cache home at the fixture folder, where the scripted multilingual bundles are
    // written.
    platform::foundation::ScopedEnvironment cacheHome{"XDG_CACHE_HOME", folder.path().string()};
    // The scripted model has an answer for the French-tagged request for "ans".
    testsupport::writeMultilingualG2PScriptedBundles(folder / "tessaro" / "Models" / "kokoro",
                                                     {.answers = {{"<fra>: ans", testsupport::multilingualByteIds("ɑ̃")}}});
    std::vector<std::string> asked;
    FrenchG2P g2p(lexicon(), [&](const std::string& word) -> std::optional<std::string> {
        asked.push_back(word);
        MultilingualG2PModel::shared().ensureModelsAvailable();
        const auto tokens = MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
        if (!tokens) return std::nullopt;
        std::string joined;
        for (const auto& token : *tokens) joined += token;
        return joined;
    });
    const auto spelled = RomanceNumberNormalizer::normalize("J'ai 21 ans, et l'homme a 80 amis.",
                                                            RomanceNumberNormalizer::Language::french);
    EXPECT_EQ(spelled, "J'ai vingt et un ans, et l'homme a quatre-vingts amis.");
    // Traced: "vingt" links with t before "et", and "un" links with n before "ans".
    // "quatre-vingts" is read as two stressed parts with z before "amis". Only "ans" needs the
    // model, and its ɑ̃ gains a stress mark.
    EXPECT_EQ(g2p.phonemize(spelled), "ʒˈe vˈɛ̃t e œ̃n ˈɑ̃, e lˈɔm a kˈatʁvˈɛ̃z amˈi.");
    EXPECT_EQ(asked, (std::vector<std::string>{"ans"}));
}

}  // namespace
}  // namespace tessaro
