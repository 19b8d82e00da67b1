/*
 * Tests DudevaRerEnglishPhonemizer, which is built from a word table, a case-sensitive table, a
 * custom lexicon and a set of allowed punctuation. phonemize splits text into words and resolves
 * each one in turn: custom lexicon, letter-name overrides, the case-sensitive and lower-case
 * tables, initialism spelling, possessive and hyphen handling, and last the fallback callback with
 * the word's lower-cased key. Allowed punctuation stays attached to its word and other marks are
 * dropped. Log lines give a word's length instead of the word.
 */
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using tessaro::DudevaRerEnglishPhonemizer;
using tessaro::DudevaRerError;
using tessaro::PhonemeTable;

namespace {

// Single capitals give letter names for spelling initialisms and overrides. "Polish" has an empty
// entry, which the resolution test shows sends the word on to the fallback.
PhonemeTable caseSensitiveEntries() {
    return {{"A", {"eɪ"}}, {"B", {"b", "i"}}, {"C", {"s", "i"}}, {"I", {"aɪ"}}, {"N", {"ɛ", "n"}},
            {"S", {"ɛ", "s"}}, {"U", {"j", "u"}}, {"Polish", {}}, {"May", {"m", "eɪ"}}};
}

// "mother-in-law" has a marker pronunciation, so a whole-compound hit can be told apart from a
// split one. "blank" has no tokens.
PhonemeTable wordEntries() {
    return {{"hello", {"h", "ə", "l", "O"}}, {"world", {"w", "ɜ", "l", "d"}}, {"ai", {"ˈ", "a", "ɪ"}},
            {"us", {"ʌ", "s"}},              {"nasa", {"n", "æ", "s", "ə"}},   {"cat", {"k", "æ", "t"}},
            {"bus", {"b", "ʌ", "s"}},        {"bee", {"b", "i"}},              {"church", {"ʧ", "ɜ", "ʧ"}},
            {"well", {"w", "ɛ", "l"}},       {"known", {"n", "O", "n"}},       {"don't", {"d", "O", "n", "t"}},
            {"'twas", {"t", "w", "ʌ", "z"}}, {"mother", {"m", "ʌ", "ð", "ɚ"}}, {"in", {"ɪ", "n"}},
            {"law", {"l", "ɔ"}},             {"mother-in-law", {"M", "I", "L"}}, {"polish", {"p", "ɑ", "l"}},
            {"may", {"m", "e"}},             {"blank", {}},                      {"o'clock", {"ə", "k", "l", "ɑ", "k"}}};
}

// A fallback that answers with the key between angle brackets and records every key it saw.
struct RecordingFallback {
    std::vector<std::string> keys;
    std::vector<std::string> silent;  // keys it has no pronunciation for

    // The lambda captures this, so the recorder must outlive the call. Keys listed in silent get
    // nullopt; every other key comes back wrapped as <, key, >.
    DudevaRerEnglishPhonemizer::Fallback function() {
        return [this](const std::string& key) -> std::optional<std::vector<std::string>> {
            keys.push_back(key);
            if (std::find(silent.begin(), silent.end(), key) != silent.end()) return std::nullopt;
            return std::vector<std::string>{"<", key, ">"};
        };
    }
};

class DudevaRerEnglishPhonemizerTest : public ::testing::Test {
protected:
    DudevaRerEnglishPhonemizer phonemizer(std::unordered_map<std::string, std::string> custom = {},
                                          std::set<std::string, std::less<>> punctuation = {",", "."},
                                          PhonemeTable caseSensitive = caseSensitiveEntries()) {
        return DudevaRerEnglishPhonemizer(wordEntries(), std::move(caseSensitive), std::move(custom),
                                          std::move(punctuation));
    }

    std::string run(const std::string& text) { return phonemizer().phonemize(text, fallback_.function()); }

    std::string failure(const DudevaRerEnglishPhonemizer& subject, const std::string& text) {
        try {
            subject.phonemize(text, fallback_.function());
        } catch (const DudevaRerError& error) {
            EXPECT_EQ(error.errorCase(), DudevaRerError::Case::inputProcessingFailed);
            return error.what();
        }
        return {};
    }

    RecordingFallback fallback_;
    testsupport::CapturedLog log_{"DudevaRerEnglishPhonemizer"};
};

}  // namespace

TEST_F(DudevaRerEnglishPhonemizerTest, EmptyInputAndInputWithoutPhonemesFail) {
    // Whitespace alone, U+2028 included, leaves no input. Punctuation alone yields no phonemes,
    // and the message quotes the trimmed input.
    EXPECT_EQ(failure(phonemizer(), " \n\t\r\u2028 "), "DudevaRer input processing failed: (empty input)");
    EXPECT_EQ(failure(phonemizer(), "  ?! \n"), "DudevaRer input processing failed: produced no phonemes for input '?!'");
    // An empty custom pronunciation also counts as no phonemes.
    EXPECT_EQ(failure(phonemizer({{"blank", ""}}), "blank"),
              "DudevaRer input processing failed: produced no phonemes for input 'blank'");
}

TEST_F(DudevaRerEnglishPhonemizerTest, AllowedPunctuationFollowsItsWord) {
    // Allowed marks attach to the preceding word without a space, and a leading mark stands alone.
    EXPECT_EQ(run("hello, world."), "həlO, wɜld.");
    EXPECT_EQ(run(", hello"), ", həlO");
    // Marks outside the allowed set are dropped, and runs of whitespace become a single space.
    EXPECT_EQ(run("hello; world!"), "həlO wɜld");
    EXPECT_EQ(run("  hello \n\n world  "), "həlO wɜld");
    EXPECT_TRUE(fallback_.keys.empty());
}

TEST_F(DudevaRerEnglishPhonemizerTest, ApostrophesInsideAndAroundWords) {
    // Typographic and modifier-letter apostrophes all match the ASCII "don't" entry.
    EXPECT_EQ(run("don\u2019t don't don\u2018t don\u02BCt"), "dOnt dOnt dOnt dOnt");
    // Leading-apostrophe words such as "'twas" are looked up whole, after case folding.
    EXPECT_EQ(run("'Twas o'clock"), "twʌz əklɑk");
    // With the apostrophe not allowed, the quotes around "hello" are stripped.
    EXPECT_EQ(run("'hello'"), "həlO");
    const auto quoting = phonemizer({}, {"'"});
    EXPECT_EQ(quoting.phonemize("'hello'", fallback_.function()), "' həlO'");
    // 'n is no known leading word: the apostrophe stands alone and the letter goes on as a word.
    EXPECT_EQ(quoting.phonemize("'n", fallback_.function()), "' <n>");
}

TEST_F(DudevaRerEnglishPhonemizerTest, LetterNameOverridesWinOverTheLexicon) {
    // The case-sensitive letters spell "AI" and "US" as letter names, even though the lexicon has
    // "ai" and "us".
    EXPECT_EQ(run("AI US"), "eɪ aɪ ju ɛs");
    auto withoutI = caseSensitiveEntries();
    withoutI.erase("I");
    // Without "I" the override cannot be spelled, so the lexicon's "ai" entry is used. One warning
    // is logged, giving the length rather than the word.
    EXPECT_EQ(phonemizer({}, {}, withoutI).phonemize("AI", fallback_.function()), "ˈaɪ");
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Letter-name override '<2 characters>' unspellable (missing "
                                                        "per-letter lexicon entries); falling back to the bundled pronunciation"});
}

TEST_F(DudevaRerEnglishPhonemizerTest, InitialismsAreSpelledOnlyForShortAllCapitalWordsTheLexiconLacks) {
    // "NASA" is in the lexicon and stays a word; "CAB" is not, so its capitals are spelled out.
    EXPECT_EQ(run("NASA CAB"), "næsə si eɪ bi");
    EXPECT_EQ(run("nasa"), "næsə");
    // A trailing lower-case letter, six capitals and mixed case all skip spelling and reach the
    // fallback with the lower-cased key.
    EXPECT_EQ(run("NASAs ABCABC Cab"), "<nasas> <abcabc> <cab>");
}

TEST_F(DudevaRerEnglishPhonemizerTest, PossessiveSuffixFollowsTheStemsLastSound) {
    // The suffix is ᵻz after s or ʧ, s after t, and z after a vowel.
    EXPECT_EQ(run("bus's church's cat's bee's hello's"), "bʌsᵻz ʧɜʧᵻz kæts biz həlOz");
    // An unknown stem never reaches the model by itself: the whole key does.
    EXPECT_EQ(run("Zork's"), "<zork's>");
    EXPECT_EQ(fallback_.keys, std::vector<std::string>{"zork's"});
}

// Each "'s" is peeled in turn and adds its own suffix; a long chain must not exhaust the stack.
TEST_F(DudevaRerEnglishPhonemizerTest, PossessiveChains) {
    // The first "'s" on "bee" adds z; each later one follows that z and adds ᵻz.
    EXPECT_EQ(run("cat's's bee's's's"), "kætsᵻz bizᵻzᵻz");
    std::string chain = "bee";
    std::string expected = "bi";
    // The expected string is built by the same rule: z for the first level, then ᵻz for each later
    // level.
    for (int level = 0; level < 600; ++level) {
        chain += "'s";
        expected += level == 0 ? "z" : "ᵻz";
    }
    EXPECT_EQ(run(chain), expected);
    EXPECT_TRUE(fallback_.keys.empty());
}

TEST_F(DudevaRerEnglishPhonemizerTest, HyphenatedCompounds) {
    // Each part of a hyphenated compound is resolved on its own, and the results are joined by a
    // space.
    EXPECT_EQ(run("well-known"), "wɛl nOn");
    fallback_.silent = {"zork"};
    // When a part gets no answer, one error is logged for that part. The parts are then rejoined
    // without the hyphen, and that key goes to the fallback.
    EXPECT_EQ(run("well-zork"), "<wellzork>");
    EXPECT_EQ(fallback_.keys, (std::vector<std::string>{"zork", "wellzork"}));
    const auto messages = log_.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "G2P returned nil for word '<4 characters>' \u2014 skipping");
    EXPECT_EQ(log_.entries()[0].type, platform::log::LogType::error);
}

TEST_F(DudevaRerEnglishPhonemizerTest, CustomLexiconWinsUnderTheWordOrItsKey) {
    // Custom entries match "AI" exactly, and match "HELLO" and "Hello" through the lower-cased key
    // "hello".
    const auto custom = phonemizer({{"AI", "CUSTOM-AI"}, {"hello", "CUSTOM-hello"}});
    EXPECT_EQ(custom.phonemize("AI HELLO Hello", fallback_.function()), "CUSTOM-AI CUSTOM-hello CUSTOM-hello");
}

TEST_F(DudevaRerEnglishPhonemizerTest, WordsWithAnEmptyKeyAreSkippedWithoutTheModel) {
    // The double hyphen leaves nothing for a key, so it is dropped with no fallback call and no
    // log.
    EXPECT_EQ(run("hello -- world"), "həlO wɜld");
    EXPECT_TRUE(fallback_.keys.empty());
    EXPECT_TRUE(log_.messages().empty());
}

// Each row is decided by its route although a later one would answer too.
TEST_F(DudevaRerEnglishPhonemizerTest, ResolutionOrder) {
    // "cat" is in both the custom lexicon and the word table, so the first row shows which one
    // wins.
    const auto subject = phonemizer({{"cat", "CUSTOM"}});
    const struct {
        std::string route;
        std::string word;
        std::string expected;
    } rows[] = {
        {"custom lexicon over the lexicon", "cat", "CUSTOM"},
        {"override over the lexicon", "US", "ju ɛs"},
        {"lexicon over initialism", "NASA", "næsə"},
        {"case-sensitive entry over the lower-case one", "May", "meɪ"},
        {"initialism over the fallback", "CAB", "si eɪ bi"},
        {"whole-compound possessive over the hyphen split", "mother-in-law's", "MILz"},
        {"hyphen split over the fallback", "mother-in", "mʌðɚ ɪn"},
        {"possessive over the fallback", "well's", "wɛlz"},
        {"an empty case-sensitive entry ends the lexicon: fallback", "Polish", "<polish>"},
        {"fallback with the key", "Zork\u00B2", "<zork>"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(subject.phonemize(row.word, fallback_.function()), row.expected) << row.route;
    }
    // Only the two fallback rows call the fallback, and the superscript two is removed from the
    // key.
    EXPECT_EQ(fallback_.keys, (std::vector<std::string>{"polish", "zork"}));
}

TEST_F(DudevaRerEnglishPhonemizerTest, AFailingFallbackEndsTheWholeTextWithItsOwnError) {
    const auto subject = phonemizer();
    // A throwing fallback aborts phonemize with the same exception, after one error log that gives
    // the word's length.
    const auto failing = [](const std::string&) -> std::optional<std::vector<std::string>> {
        throw std::runtime_error("model exploded");
    };
    try {
        subject.phonemize("hello zork world", failing);
        FAIL() << "the fallback's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "model exploded");
    }
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"G2P failed on word '<4 characters>': model exploded"});
}

TEST_F(DudevaRerEnglishPhonemizerTest, NoLoggedLineQuotesAWordOfTheInput) {
    auto withoutI = caseSensitiveEntries();
    withoutI.erase("I");
    fallback_.silent = {"zorkable"};
    const auto subject = phonemizer({}, {}, withoutI);
    // The override warning for "AI" and the nil error for "zorkable" are the two logged lines;
    // "qwerty" gets an answer and is not logged.
    EXPECT_EQ(subject.phonemize("AI zorkable qwerty", fallback_.function()), "ˈaɪ <qwerty>");
    const auto messages = log_.messages();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& message : messages) {
        for (const char* word : {"AI", "zorkable", "qwerty"}) EXPECT_EQ(message.find(word), std::string::npos) << message;
    }
}

TEST_F(DudevaRerEnglishPhonemizerTest, EightThreadsGetTheSerialResults) {
    // One const phonemizer is shared by eight threads for twenty rounds each. Every result must
    // equal the serial answer for its text, which is found by index modulo the number of texts.
    const auto subject = phonemizer();
    const std::vector<std::string> texts = {"hello, world.", "AI US NASA", "bus's church's cat's", "well-known zork",
                                            "'Twas o'clock", "mother-in-law's CAB", "don\u2019t Polish", "unknown words here"};
    const auto answer = [](const std::string& key) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"[", key, "]"};
    };
    std::vector<std::string> serial;
    for (const auto& text : texts) serial.push_back(subject.phonemize(text, answer));
    std::vector<std::vector<std::string>> parallel(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < 20; ++round) {
                for (const auto& text : texts) parallel[index].push_back(subject.phonemize(text, answer));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& results : parallel) {
        for (std::size_t index = 0; index < results.size(); ++index) EXPECT_EQ(results[index], serial[index % texts.size()]);
    }
}
