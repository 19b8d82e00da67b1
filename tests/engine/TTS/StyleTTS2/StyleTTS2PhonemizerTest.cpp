#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ProcessEnvironment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using platform::log::LogType;
using tessaro::PhonemeTable;
using tessaro::StyleTTS2Error;
using tessaro::StyleTTS2Phonemizer;

namespace {

using Tokens = std::vector<std::string>;

// A neural model stand-in: records the words it is asked and answers from a
// table, answers nothing, or throws for the words it is told to fail on.
struct ScriptedFallback {
    std::map<std::string, Tokens> answers;
    std::set<std::string> failing;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();

    StyleTTS2Phonemizer::Fallback function() const {
        return [answers = answers, failing = failing, asked = asked](const std::string& word) -> std::optional<Tokens> {
            asked->push_back(word);
            if (failing.contains(word)) throw std::runtime_error("model exploded");
            const auto found = answers.find(word);
            if (found == answers.end()) return std::nullopt;
            return found->second;
        };
    }
};

// Letter names of the capitals the tests spell, as the lexicon writes them.
PhonemeTable letterNames() {
    return {{"A", {"ˈ", "A"}}, {"B", {"b", "ˈ", "i"}}, {"C", {"s", "ˈ", "i"}}, {"D", {"d", "ˈ", "i"}},
            {"E", {"ˈ", "i"}}, {"F", {"ˈ", "ɛ", "f"}}, {"I", {"ˈ", "I"}},      {"M", {"ˈ", "ɛ", "m"}},
            {"S", {"ˈ", "ɛ", "s"}}, {"U", {"j", "ˈ", "u"}}};
}

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    StyleTTS2Phonemizer phonemizer(PhonemeTable lower, PhonemeTable caseSensitive) const {
        return StyleTTS2Phonemizer(std::move(lower), std::move(caseSensitive), fallback_.function());
    }

    std::vector<std::string> messages(LogType type) const {
        std::vector<std::string> found;
        for (const auto& entry : log_.entries()) {
            if (entry.type == type) found.push_back(entry.message);
        }
        return found;
    }

    ScriptedFallback fallback_;
    testsupport::CapturedLog log_{"StyleTTS2Phonemizer"};
};

}  // namespace

TEST_F(StyleTTS2PhonemizerTest, BlankTextGivesNothingWithoutAsking) {
    const auto subject = phonemizer({{"a", {"ə"}}}, {});
    for (const std::string text : {"", "   ", "\n\t \r\n", "\u2028\u00A0\u3000", "\u0085"}) {
        EXPECT_EQ(subject.phonemize(text), "") << text;
        EXPECT_EQ(subject.encode(text), (std::vector<std::int32_t>{0})) << text;
    }
    EXPECT_TRUE(fallback_.asked->empty());
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(StyleTTS2PhonemizerTest, PunctuationAloneIsResolved) {
    const auto subject = phonemizer({}, {});
    EXPECT_EQ(subject.phonemize("?!"), "? !");
    EXPECT_EQ(subject.phonemize(" \u2026 \u00BF"), "\u2026 \u00BF");
    EXPECT_TRUE(fallback_.asked->empty());
}

TEST_F(StyleTTS2PhonemizerTest, LookupTriesAsWrittenThenTheKeyInEachTable) {
    const PhonemeTable caseSensitive{{"Polish", {"p", "ˈ", "O", "l", "ɪ", "ʃ"}},
                                     {"reading", {"ɹ", "ˈ", "ɛ", "d", "ɪ", "ŋ"}},
                                     {"Empty", {}}};
    const PhonemeTable lower{{"polish", {"p", "ˈ", "ɑ", "l", "ɪ", "ʃ"}}, {"reading", {"ɹ", "ˈ", "i", "d", "ɪ", "ŋ"}},
                             {"cat", {"k", "ˈ", "æ", "t"}},           {"empty", {"ˈ", "ɛ", "m", "p", "t", "i"}},
                             {"don'tstop", {"d", "ˈ", "O", "n", "t", "s", "t", "ˈ", "ɑ", "p"}}};
    fallback_.answers = {{"Empty", {"ɛ"}}};
    const auto subject = phonemizer(lower, caseSensitive);
    const struct {
        const char* word;
        const char* phonemes;
        const char* route;
    } rows[] = {
        {"Polish", "pˈoʊlɪʃ", "case-sensitive, as written"},
        {"polish", "pˈɑlɪʃ", "lower-case table (no case-sensitive entry for the key)"},
        {"Reading", "ɹˈɛdɪŋ", "case-sensitive, by the key"},
        {"CAT", "kˈæt", "lower-case, by the key"},
        {"Don't-stop", "dˈoʊntstˈɑp", "lower-case, by the key without the hyphen"},
        {"Empty", "ɛ", "an empty entry is no hit: the fallback"},
    };
    for (const auto& row : rows) EXPECT_EQ(subject.phonemize(row.word), row.phonemes) << row.route;
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"Empty"}));
}

TEST_F(StyleTTS2PhonemizerTest, KeysAreLowerCasedWithoutTheUsersLocale) {
    testsupport::ProcessEnvironment environment;
    environment.set("LANG", "tr_TR.UTF-8");
    environment.set("LC_ALL", "tr_TR.UTF-8");
    EXPECT_EQ(phonemizer({{"iris", {"ˈ", "I", "ɹ", "ɪ", "s"}}}, {}).phonemize("IRIS"), "ˈaɪɹɪs");
    EXPECT_TRUE(fallback_.asked->empty());
}

TEST_F(StyleTTS2PhonemizerTest, LetterNameOverridesSpellBeforeTheLexicon) {
    auto caseSensitive = letterNames();
    const PhonemeTable lower{{"ai", {"ˈ", "A"}}, {"us", {"ˈ", "ʌ", "s"}}};
    EXPECT_EQ(phonemizer(lower, caseSensitive).phonemize("AI US"), "ˈeɪ ˈaɪ jˈu ˈɛs");
    EXPECT_TRUE(messages(LogType::defaultType).empty());

    caseSensitive.erase("I");
    EXPECT_EQ(phonemizer(lower, caseSensitive).phonemize("AI"), "ˈeɪ");
    EXPECT_EQ(messages(LogType::defaultType),
              (std::vector<std::string>{"Letter-name override '<2 characters>' unspellable (missing per-letter lexicon "
                                        "entries); falling back to the bundled pronunciation"}));
    EXPECT_TRUE(fallback_.asked->empty());
}

TEST_F(StyleTTS2PhonemizerTest, ShortCapitalRunsAreSpelledLetterByLetter) {
    fallback_.answers = {{"ABCDEF", {"x"}}, {"IBm", {"y"}}};
    const auto subject = phonemizer({{"ab", {"ˈ", "æ", "b"}}}, letterNames());
    const struct {
        const char* word;
        const char* phonemes;
    } rows[] = {
        {"IBM", "ˈaɪ bˈi ˈɛm"},
        {"ABCDE", "ˈeɪ bˈi sˈi dˈi ˈi"},
        {"AB", "ˈæb"},  // the lexicon comes first
        {"ABCDEF", "x"},
        {"IBm", "y"},
    };
    for (const auto& row : rows) EXPECT_EQ(subject.phonemize(row.word), row.phonemes) << row.word;
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"ABCDEF", "IBm"}));
}

TEST_F(StyleTTS2PhonemizerTest, ShorthandDiphthongsAreWrittenOut) {
    fallback_.answers = {{"zoiw", {"z", "ˈ", "Y", "W"}}};
    const auto subject = phonemizer({{"day", {"d", "ˈ", "A"}}, {"my", {"m", "ˈ", "I"}}, {"go", {"ɡ", "ˈ", "O"}},
                                     {"now", {"n", "ˈ", "W"}}, {"boy", {"b", "ˈ", "Y"}}},
                                    {});
    EXPECT_EQ(subject.phonemize("day my go now boy"), "dˈeɪ mˈaɪ ɡˈoʊ nˈaʊ bˈɔɪ");
    EXPECT_EQ(subject.phonemize("zoiw"), "zˈɔɪaʊ");
}

TEST_F(StyleTTS2PhonemizerTest, EmptyTablesSendEveryWordToTheFallbackWithoutADebugLine) {
    fallback_.answers = {{"Hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈ", "ɜ", "ɹ", "l", "d"}}};
    EXPECT_EQ(phonemizer({}, {}).phonemize("Hello, world"), "həlˈoʊ , wˈɜɹld");
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"Hello", "world"}));
    EXPECT_TRUE(messages(LogType::debug).empty());

    phonemizer({{"hello", {"h", "i"}}}, {}).phonemize("Hello, world");
    EXPECT_EQ(messages(LogType::debug),
              (std::vector<std::string>{"Phonemized 3 tokens \u2014 lexicon hits: 1, G2P fallback: 1"}));
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedFailsQuotingAtMostFortyCharacters) {
    std::string word;
    for (int i = 0; i < 60; ++i) word += "e\u0301";  // 60 characters of two scalars each
    std::string quoted;
    for (int i = 0; i < 40; ++i) quoted += "e\u0301";
    const struct {
        std::string text;
        std::string quote;
    } rows[] = {
        {word, quoted},
        {"  blorf", "  blorf"},
        {"\xFF", "\uFFFD"},
        {"blorf zint", "blorf zint"},
    };
    const auto subject = phonemizer({{"cat", {"k", "æ", "t"}}}, {});
    for (const auto& row : rows) {
        try {
            subject.phonemize(row.text);
            ADD_FAILURE() << row.text;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.errorCase(), StyleTTS2Error::Case::phonemizationFailed);
            EXPECT_EQ(std::string(error.what()),
                      "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input='" + row.quote + "')");
        }
    }
    // A full stop resolves the text: the word's letters pass through.
    EXPECT_EQ(subject.phonemize("blorf."), "blorf .");
}

TEST_F(StyleTTS2PhonemizerTest, FallbackFailuresAreLoggedAndPassTheGraphemes) {
    fallback_.failing = {"crash"};
    fallback_.answers = {{"ok", {"o", "k"}}};
    EXPECT_EQ(phonemizer({}, {}).phonemize("crash blorf ok"), "crash blorf ok");
    EXPECT_EQ(messages(LogType::error),
              (std::vector<std::string>{"G2P failed for '<5 characters>': model exploded; passing graphemes"}));
    EXPECT_EQ(messages(LogType::defaultType),
              (std::vector<std::string>{"G2P returned nil for '<5 characters>'; passing graphemes"}));
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"crash", "blorf", "ok"}));
}

TEST_F(StyleTTS2PhonemizerTest, WordsKeepApostrophesHyphensAndNumbersAndSplitAtOtherMarks) {
    fallback_.answers = {{"rock-'n'-roll", {"r"}}, {"x²", {"s"}}, {"(", {"p"}}, {"#", {"h"}}};
    const auto subject = phonemizer({}, {});
    EXPECT_EQ(subject.phonemize("rock-'n'-roll (x²#"), "r p s h");
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"rock-'n'-roll", "(", "x²", "#"}));
}

TEST_F(StyleTTS2PhonemizerTest, ASentenceAsCallersUseIt) {
    auto caseSensitive = letterNames();
    caseSensitive["Dr"] = {"d", "ˈ", "ɑ", "k", "t", "ɚ"};
    const PhonemeTable lower{{"smith's", {"s", "m", "ˈ", "ɪ", "θ", "s"}}, {"three", {"θ", "ɹ", "ˈ", "i"}},
                             {"cats", {"k", "ˈ", "æ", "t", "s"}},          {"two", {"t", "ˈ", "u"}},
                             {"and", {"ˈ", "æ", "n", "d"}},               {"ai", {"ˈ", "ɑ", "j"}}};
    fallback_.answers = {{"blorf", {"b", "l", "ˈ", "O", "ɹ", "f"}}};
    const auto subject = phonemizer(lower, caseSensitive);
    const std::string text = "Dr. Smith's 3 cats, (ii) AI, IBM and blorf!";

    EXPECT_EQ(subject.phonemize(text), "dˈɑktɚ . smˈɪθs θɹˈi kˈæts , ( tˈu ) ˈeɪ ˈaɪ , ˈaɪ bˈi ˈɛm ˈænd blˈoʊɹf !");
    EXPECT_EQ(*fallback_.asked, (std::vector<std::string>{"(", ")", "blorf"}));
    EXPECT_EQ(messages(LogType::debug),
              (std::vector<std::string>{"Phonemized 15 tokens \u2014 lexicon hits: 8, G2P fallback: 1"}));

    const std::vector<std::int32_t> ids{
        0,                                     //
        46, 156, 69, 53, 62, 85, 16, 4, 16,    // dˈɑktɚ .
        61, 55, 156, 102, 119, 61, 16,         // smˈɪθs
        119, 123, 156, 51, 16,                 // θɹˈi
        53, 156, 72, 62, 61, 16, 3, 16, 16,    // kˈæts , (
        62, 156, 63, 16, 16,                   // tˈu )
        156, 47, 102, 16, 156, 43, 102, 16, 3, 16,  // ˈeɪ ˈaɪ ,
        156, 43, 102, 16, 44, 156, 51, 16, 156, 86, 55, 16,  // ˈaɪ bˈi ˈɛm
        156, 72, 56, 46, 16,                   // ˈænd
        44, 54, 156, 57, 135, 123, 48, 16, 5,  // blˈoʊɹf !
    };
    EXPECT_EQ(subject.encode(text), ids);
}
