/*
 * Checks loading and scoring of an ARPA language model that holds unigrams and bigrams. Each test
 * writes ARPA text into a temporary folder and loads it. It then reads the tables back through the
 * forEach visitors or through the lookup and score methods. Warnings the loader logs under the
 * "ARPALanguageModel" category are collected by the fixture and compared in order. Loaded base-10
 * values are expected in natural log, while values given to setUnigram and setBigram are scored
 * exactly as given.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sys/stat.h>
#include <tuple>

namespace {

using tessaro::ARPAError;
using tessaro::ARPALanguageModel;

// Loaded ARPA values are base-10 logs, and the model holds them multiplied by this factor: -1.0 in
// a file is expected back as -2.3025851, and -0.5 as -1.1512926.
constexpr float ln10 = ARPALanguageModel::log10ToNat;
// Expected log probability for the "-inf d" line, the one infinity the loader keeps.
constexpr float negativeInfinity = -INFINITY;

using Unigrams = std::map<std::string, std::pair<float, float>>;
using Bigrams = std::map<std::pair<std::string, std::string>, std::pair<float, float>>;

// Fixture that collects the loader's warnings into warnings_ and gives each test a fresh temporary
// folder to write model files into.
class ARPALanguageModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only entries of the loader's own category are kept, so warnings_ can be compared exactly
        // against a case's expected list.
        platform::log::SystemLog::setCapture([this](const platform::log::LogEntry& entry) {
            if (entry.category == "ARPALanguageModel") warnings_.push_back(entry.message);
        });
        // Standard error is swallowed so that the many malformed-input cases do not flood the test
        // output.
        platform::log::StandardError::setCapture([](std::string_view) {});
    }
    void TearDown() override {
        // Both captures are cleared because the SystemLog lambda holds this, and no later log call
        // may reach a fixture that has been destroyed.
        platform::log::SystemLog::setCapture({});
        platform::log::StandardError::setCapture({});
    }

    // Every call overwrites the same "model.arpa", so a test can load several contents in turn
    // from one folder.
    ARPALanguageModel loadText(std::string_view content) {
        return ARPALanguageModel::load(folder_.write("model.arpa", content));
    }

    // Flattens the model into a word-keyed map through forEachUnigram, which lets a whole table be
    // compared with expectSameEntries.
    static Unigrams unigramsOf(const ARPALanguageModel& model) {
        Unigrams result;
        model.forEachUnigram([&](std::string_view word, ARPALanguageModel::Entry entry) {
            result[std::string(word)] = {entry.logProb, entry.backoff};
        });
        return result;
    }
    // Same as unigramsOf for bigrams, keyed by the (first, second) word pair.
    static Bigrams bigramsOf(const ARPALanguageModel& model) {
        Bigrams result;
        model.forEachBigram([&](std::string_view first, std::string_view second, ARPALanguageModel::Entry entry) {
            result[{std::string(first), std::string(second)}] = {entry.logProb, entry.backoff};
        });
        return result;
    }

    testsupport::TemporaryFolder folder_;
    std::vector<std::string> warnings_;
};

// Equal sizes plus every expected key being found means both maps hold the same keys. The ASSERTs
// return from this helper only, so the calling loop still runs its remaining checks. Values are
// compared with EXPECT_FLOAT_EQ, which allows a few ulps for the ln10 products.
void expectSameEntries(const auto& actual, const auto& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, entry] : expected) {
        const auto found = actual.find(key);
        ASSERT_NE(found, actual.end());
        EXPECT_FLOAT_EQ(found->second.first, entry.first);
        EXPECT_FLOAT_EQ(found->second.second, entry.second);
    }
}

// One loader scenario: name labels the trace, the tables hold expected natural-log (logProb,
// backoff) pairs, and warnings lists the expected log messages in order.
struct LoadCase {
    const char* name;
    std::string content;
    Unigrams unigrams;
    Bigrams bigrams;
    std::vector<std::string> warnings;
};

TEST_F(ARPALanguageModelTest, LoadsEveryEdgeCase) {
    const std::string standard = "\\data\\\nngram 1=2\nngram 2=1\n\n\\1-grams:\n-1.0\ta\t-0.7\n-2.0\tb\n\n"
                                 "\\2-grams:\n-0.3\ta b\t-0.1\n\n\\end\\\n";
    // "b" has no back-off field in the file, so its back-off is expected to be 0.
    const Unigrams standardUnigrams{{"a", {-1.0f * ln10, -0.7f * ln10}}, {"b", {-2.0f * ln10, 0}}};
    const Bigrams standardBigrams{{{"a", "b"}, {-0.3f * ln10, -0.1f * ln10}}};
    std::string crlf;
    // Rebuilds the standard text with every line feed replaced by CR LF, so it must load to the
    // same tables.
    for (const char c : standard) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    const std::vector<LoadCase> cases{
        {"empty file", "", {}, {}, {}},
        {"header only", "\\data\\\nngram 1=3\nngram 2=4\n", {}, {}, {}},
        {"unigram with back-off", "\\1-grams:\n-1.0\tw\t-0.5\n", {{"w", {-2.3025851f, -1.1512926f}}}, {}, {}},
        {"two-field unigram and three-field bigram", "\\1-grams:\n-1\tw\n\\2-grams:\n-2\tw\tv\n",
         {{"w", {-ln10, 0}}}, {{{"w", "v"}, {-2 * ln10, 0}}}, {}},
        {"standard layout, words separated by a space", standard, standardUnigrams, standardBigrams, {}},
        {"all tabs", "\\1-grams:\n-1.0\ta\t-0.7\n-2.0\tb\n\\2-grams:\n-0.3\ta\tb\t-0.1\n", standardUnigrams,
         standardBigrams, {}},
        {"runs of spaces and tabs", "\\2-grams:\n  -0.3 \t a  \t b \t\t -0.1  \n", {}, standardBigrams, {}},
        {"windows line endings", crlf, standardUnigrams, standardBigrams, {}},
        {"no final line feed", "\\1-grams:\n-1.0\ta\t-0.7\n-2.0\tb", standardUnigrams, {}, {}},
        {"2-grams before 1-grams", "\\2-grams:\n-0.3\ta b -0.1\n\\1-grams:\n-1.0 a -0.7\n-2.0 b\n",
         standardUnigrams, standardBigrams, {}},
        {"3-gram section dropped, its junk warned", "\\1-grams:\n-2 b\n\\3-grams:\n-0.5 a b c\nzzz a b c\n",
         {{"b", {-2 * ln10, 0}}}, {}, {"Skipping malformed ARPA line: zzz a b c"}},
        {"lines after end never read", "\\1-grams:\n-2 b\n\\end\\\n-1 c\nnot a number\n\xff\n",
         {{"b", {-2 * ln10, 0}}}, {}, {}},
        {"malformed line warns, loading goes on", "\\1-grams:\n<s> -1\n-2 b\n", {{"b", {-2 * ln10, 0}}}, {},
         {"Skipping malformed ARPA line: <s> -1"}},
        {"invalid UTF-8 line skipped", "\\1-grams:\n-1 \xc3\x28\n-2 b\n", {{"b", {-2 * ln10, 0}}}, {},
         {"Skipping ARPA line 2: not valid UTF-8"}},
        {"lines before any section ignored silently", "-1 a\n\\1-grams:\n-2 b\n", {{"b", {-2 * ln10, 0}}}, {},
         {}},
        {"too few fields ignored silently", "\\1-grams:\n-1\n\\2-grams:\n-1 a\n", {}, {}, {}},
        {"later line replaces earlier", "\\1-grams:\n-1 b -1\n-2 b\n", {{"b", {-2 * ln10, 0}}}, {}, {}},
        {"words keep case and characters", "\\1-grams:\n-1 <S>\n-2 Été\n",
         {{"<S>", {-ln10, 0}}, {"Été", {-2 * ln10, 0}}}, {}, {}},
        {"leading plus and exponents", "\\1-grams:\n+1e-1 a +2\n", {{"a", {0.1f * ln10, 2 * ln10}}}, {}, {}},
        {"unparsable and NaN back-offs count as 0", "\\1-grams:\n-1 a x\n-1 b nan\n",
         {{"a", {-ln10, 0}}, {"b", {-ln10, 0}}}, {}, {}},
        {"NaN and positive infinity are malformed, negative infinity kept",
         "\\1-grams:\nnan a\ninf b\n+inf c\n-inf d\n", {{"d", {negativeInfinity, 0}}}, {},
         {"Skipping malformed ARPA line: nan a", "Skipping malformed ARPA line: inf b",
          "Skipping malformed ARPA line: +inf c"}},
        {"number must be whole, in the C locale", "\\1-grams:\n-1,5 a\n-1.5x b\n", {}, {},
         {"Skipping malformed ARPA line: -1,5 a", "Skipping malformed ARPA line: -1.5x b"}},
        {"bigram count far above what the file holds", "\\data\\\nngram 2=18446744073709551615\n\\2-grams:\n-0.3 a b -0.1\n",
         {}, standardBigrams, {}},
        {"bigram count below the entries", "ngram 2=1\n\\2-grams:\n-1 a b\n-1 b a\n-1 a a\n", {},
         {{{"a", "b"}, {-ln10, 0}}, {{"b", "a"}, {-ln10, 0}}, {{"a", "a"}, {-ln10, 0}}}, {}},
        {"data line with a suffix and section names kept whole", "\\data\\ extra\n\\1-grams: \n-1 a\n",
         {{"a", {-ln10, 0}}}, {}, {}},
    };
    // The cases share one fixture, so warnings_ is cleared for each one, and SCOPED_TRACE names
    // the failing case.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        warnings_.clear();
        const auto model = loadText(testCase.content);
        expectSameEntries(unigramsOf(model), testCase.unigrams);
        expectSameEntries(bigramsOf(model), testCase.bigrams);
        EXPECT_EQ(warnings_, testCase.warnings);
    }
}

// Scores use values set directly, with no ln10 conversion. An unknown word with no previous word
// gets unkLogProb. A known bigram gives its own logProb. Otherwise a known previous word adds its
// back-off to the word's unigram, as in z after a: -0.7 + -3.0. An unknown previous word adds
// nothing, so b after "unknown" stays -2.0.
TEST_F(ARPALanguageModelTest, ScoresEveryPath) {
    ARPALanguageModel model;
    model.setUnigram("a", {-1.0f, -0.7f});
    model.setUnigram("b", {-2.0f, 0});
    model.setUnigram("z", {-3.0f, -0.2f});
    model.setBigram("a", "b", {-0.25f, 0});
    model.setBigram("a", "q", {-0.5f, 0});
    // Each tuple is (word, previous word or none, expected score). The "nothing after a" row
    // expects unkLogProb to be about -23.026, added to a's back-off.
    const std::vector<std::tuple<const char*, std::optional<std::string_view>, float>> cases{
        {"b", std::nullopt, -2.0f},
        {"q", std::nullopt, ARPALanguageModel::unkLogProb},
        {"b", "a", -0.25f},
        {"q", "a", -0.5f},
        {"z", "a", -0.7f - 3.0f},
        {"nothing", "a", -0.7f - 23.026f},
        {"b", "unknown", -2.0f},
        {"b", "z", -0.2f - 2.0f},
        {"a", "b", -1.0f},
    };
    for (const auto& [word, prev, expected] : cases) {
        // "nothing" labels the no-previous-word case in the trace; it is only a label.
        SCOPED_TRACE(std::string(word) + " after " + std::string(prev.value_or("nothing")));
        EXPECT_FLOAT_EQ(model.score(word, prev), expected);
    }
}

// 3000 unigrams and 21000 bigrams force the tables to grow many times while loading. Every entry
// must still be found afterwards, both by a lookup and through score.
TEST_F(ARPALanguageModelTest, EntriesSurviveTheTablesGrowing) {
    std::string content = "\\1-grams:\n";
    // Word wN gets logProb -1.(N mod 10) and back-off -0.5, for example w4 is -1.4 and w5 is -1.5.
    for (int i = 0; i < 3000; ++i) content += "-1." + std::to_string(i % 10) + " w" + std::to_string(i) + " -0.5\n";
    content += "\\2-grams:\n";
    Bigrams expected;
    for (int i = 0; i < 3000; ++i) {
        for (int k = 1; k <= 7; ++k) {
            const std::string first = "w" + std::to_string(i);
            // For one i, k = 1..7 gives seven different second words (977·k mod 3000 takes 977,
            // 1954, 2931, 908, 1885, 2862, 839), so no bigram line replaces another.
            const std::string second = "w" + std::to_string((i * 31 + k * 977) % 3000);
            content += "-0." + std::to_string(k) + " " + first + " " + second + "\n";
            // "-0.k" is a base-10 value of -0.1·k, and there is no back-off field, so the back-off
            // is 0.
            expected[{first, second}] = {-0.1f * static_cast<float>(k) * ln10, 0};
        }
    }
    const auto model = loadText(content);
    EXPECT_EQ(model.unigramCount(), 3000u);
    expectSameEntries(bigramsOf(model), expected);
    for (const auto& [pair, entry] : expected) {
        EXPECT_FLOAT_EQ(model.score(pair.second, pair.first), entry.first);
        EXPECT_EQ(model.bigram(pair.first, pair.second), (ARPALanguageModel::Entry{entry.first, entry.second}));
    }
    // For i = 4 the second words are 1101, 2078, 55, 1032, 2009, 2986 and 963, so (w4, w5) is not
    // a bigram. The score backs off: w4's -0.5 plus w5's -1.5, both times ln10.
    EXPECT_FLOAT_EQ(model.score("w5", "w4"), -0.5f * ln10 - 1.5f * ln10);
    EXPECT_EQ(model.bigram("w5", "nothing"), std::nullopt);
    // The longest word is "w2999", 5 characters.
    EXPECT_EQ(model.longestWordLength(), 5u);
}

// Pre-sizing shows in the heap peak: a table that grows holds its old and new
// slots at once. Every padding of the count line must size it the same way.
TEST_F(ARPALanguageModelTest, SizesTheBigramTableFromAnyPaddingOfTheCountLine) {
    // Without heap measurement the peak comparisons would mean nothing, so the test stops here.
    ASSERT_TRUE(testsupport::HeapPeak::measuring());
    std::string body = "\\2-grams:\n";
    // 2000 bigrams with distinct first words a0..a1999, all followed by "b".
    for (int i = 0; i < 2000; ++i) body += "-1\ta" + std::to_string(i) + "\tb\n";
    // Measures only the peak heap use of load itself, because the file is written before the
    // HeapPeak is created.
    const auto peakOf = [&](const std::string& header) {
        const auto path = folder_.write("model.arpa", "\\data\\\n" + header + "\n" + body);
        testsupport::HeapPeak peak;
        const auto model = ARPALanguageModel::load(path);
        EXPECT_EQ(model.bigramCount(), 2000u);
        return peak.bytes();
    };
    const auto compact = peakOf("ngram 2=2000");
    // A header giving only a unigram count leaves the bigram table unsized, so it has to grow, and
    // the peak must be higher than when it is pre-sized.
    EXPECT_LT(compact, peakOf("ngram 1=2001"));
    // Extra spaces and tabs around "2", "=" and the number must be read as the same count, so the
    // peak must be the same.
    for (const char* header : {"ngram  2=    2000", "ngram 2 = 2000", "ngram \t2\t=\t 2000 \t"}) {
        SCOPED_TRACE(header);
        EXPECT_EQ(peakOf(header), compact);
    }
    // A count the file cannot hold is capped by its size; a malformed line sizes nothing.
    EXPECT_LT(peakOf("ngram  2=  18446744073709551615"), 1 << 20);
    // A trailing "3" makes the count line malformed, so it sizes exactly as little as a header
    // with no bigram count.
    EXPECT_EQ(peakOf("ngram 2=2000 3"), peakOf("ngram 1=2001"));
}

// With no entries, both the lone word and the word after the unknown "b" score unkLogProb; the
// unknown previous word adds no back-off.
TEST_F(ARPALanguageModelTest, EmptyModelScoresUnknownWords) {
    const auto model = loadText("\\data\\\nngram 1=0\n");
    EXPECT_FLOAT_EQ(model.score("a", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(model.score("a", "b"), -23.026f);
}

// The filler loop stops at 65530 bytes (10-byte lines after a 10-byte header), so the 52-byte line
// that follows spans offset 65536. The final "-2 last" has no line feed and must still load.
TEST_F(ARPALanguageModelTest, ReadsALineStraddlingTheFirstChunkWhole) {
    std::string content = "\\1-grams:\n";
    while (content.size() < 65536 - 10) content += "-1 filler\n";
    const std::string word(40, 'w');
    content += "-1.5 " + word + " -0.25\n-2 last";
    const auto model = loadText(content);
    ASSERT_TRUE(model.unigram(word));
    EXPECT_FLOAT_EQ(model.unigram(word)->logProb, -1.5f * ln10);
    EXPECT_FLOAT_EQ(model.unigram(word)->backoff, -0.25f * ln10);
    EXPECT_TRUE(model.unigram("last"));
    EXPECT_TRUE(warnings_.empty());
}

TEST_F(ARPALanguageModelTest, SkipsLinesLongerThanOneMebibyte) {
    const std::string longLine = "-1 " + std::string((1 << 20) + 1, 'x');
    const std::string limitLine = "-1 " + std::string((1 << 20) - 3, 'y');
    const auto model = loadText("\\1-grams:\n" + longLine + "\n" + limitLine + "\n-2 b\n" + longLine);
    EXPECT_EQ(model.unigramCount(), 2u);
    EXPECT_TRUE(model.unigram(std::string((1 << 20) - 3, 'y')));
    EXPECT_TRUE(model.unigram("b"));
    EXPECT_EQ(warnings_, (std::vector<std::string>{"Skipping ARPA line 2: longer than 1 MiB",
                                                   "Skipping ARPA line 5: longer than 1 MiB"}));
}

// A missing file, a directory, a FIFO and the /dev/null character device must all fail as
// cannotOpen, with the path in the message.
TEST_F(ARPALanguageModelTest, RefusesWhatIsNotARegularFile) {
    const auto fifo = folder_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {folder_ / "missing.arpa", folder_.path(), fifo, std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        try {
            ARPALanguageModel::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const ARPAError& error) {
            EXPECT_EQ(error.errorCase(), ARPAError::Case::cannotOpen);
            EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        }
    }
}

TEST_F(ARPALanguageModelTest, ReportsAReadErrorInsteadOfAnEarlyEnd) {
    // A regular file whose first read fails (address 0 is never mapped).
    const std::string path = "/proc/self/mem";
    try {
        ARPALanguageModel::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const ARPAError& error) {
        EXPECT_EQ(error.errorCase(), ARPAError::Case::readFailed);
        EXPECT_EQ(std::string(error.what()), "Cannot read ARPA file: /proc/self/mem");
    }
}

// 300 reproducible trials (seed 5). Fragments include NUL, invalid UTF-8 bytes, "nan", "-inf" and
// the overflowing "1e999". Loading must not throw, and no stored unigram may score NaN.
TEST_F(ARPALanguageModelTest, SurvivesRandomInput) {
    // Fragments of ARPA syntax and stray bytes in random order.
    const std::vector<std::string> fragments{"\\data\\", "\\1-grams:", "\\2-grams:", "\\3-grams:", "\\end\\",
                                             "ngram 1=", "-1.5", "+", "nan", "-inf", "1e999", "a", "b c", "\t", " ",
                                             "\n", "\r\n", "\xff", "\xc3", "\x80", std::string(1, '\0'), "\u2581"};
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        std::string content;
        // Between 0 and 59 fragments per trial, so some contents are empty.
        const auto pieces = random() % 60;
        for (std::uint32_t i = 0; i < pieces; ++i) content += fragments[random() % fragments.size()];
        SCOPED_TRACE(content);
        const auto model = loadText(content);
        model.forEachUnigram([&](std::string_view word, ARPALanguageModel::Entry) {
            EXPECT_FALSE(std::isnan(model.score(word, std::nullopt)));
        });
    }
}

}  // namespace
