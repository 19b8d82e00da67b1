/*
 * Builds LuxTtsTokenizer from tokens.txt text written into a temporary folder. It checks what the
 * parse accepts, the message for each rejection, and how phoneme strings and token lists map to
 * ids, including what is logged for unknown phonemes.
 */
#include "engine/TTS/LuxTTS/LuxTtsTokenizer.hpp"

#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

class LuxTtsTokenizerTest : public ::testing::Test {
protected:
    LuxTtsTokenizer read(std::string_view text) const { return LuxTtsTokenizer(folder.write("tokens.txt", text)); }

    // The description of the failure reading `text`, or "" when it reads.
    std::string failure(std::string_view text) const {
        // Every rejection must be tokenizerFailed, and the returned text is the full message with
        // its prefix.
        try {
            read(text);
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.errorCase(), LuxTtsError::Case::tokenizerFailed);
            return error.what();
        }
        return "";
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(LuxTtsTokenizerTest, ReadsTokensWithEmptySpaceAndSignedIdentifiers) {
    // A line starting with a tab gives the empty token, blank lines are skipped, and ids may carry
    // a sign, so +12 reads as 12.
    const auto tokenizer = read("\t7\n \t3\n_\t0\n\nə\t-2\nˈ\t+12\n\n");
    const LuxTtsTokenizer::TokenMap expected{{"", 7}, {" ", 3}, {"_", 0}, {"ə", -2}, {"ˈ", 12}};
    EXPECT_EQ(tokenizer.tokenToId(), expected);
    EXPECT_EQ(tokenizer.padId(), 0);
    EXPECT_EQ(tokenizer.vocabSize(), 5u);
}

TEST_F(LuxTtsTokenizerTest, VocabSizeCountsEntriesNotTheLargestIdentifier) {
    // Two tokens may share id 900, since only duplicate tokens are rejected; the pad id comes from
    // the '_' line.
    const auto tokenizer = read("_\t5\na\t900\nb\t900\n");
    EXPECT_EQ(tokenizer.vocabSize(), 3u);
    EXPECT_EQ(tokenizer.padId(), 5);
}

TEST_F(LuxTtsTokenizerTest, ReadingFailuresNameTheirCause) {
    const std::string prefix = "LuxTTS tokenizer failure: ";
    // The id must be the whole rest of the line after one tab, with no spaces, extra tabs or lone
    // sign, and it must fit in 32 bits. An empty file fails for lacking the pad token.
    const std::pair<std::string, std::string> rows[] = {
        {"_\t0\nab\n", "malformed tokens.txt line: ab"},
        {"_\t0\na\t1x\n", "malformed tokens.txt line: a\t1x"},
        {"_\t0\na\t1 \n", "malformed tokens.txt line: a\t1 "},
        {"_\t0\na\t\n", "malformed tokens.txt line: a\t"},
        {"_\t0\na\t-\n", "malformed tokens.txt line: a\t-"},
        {"_\t0\na\t1\t2\n", "malformed tokens.txt line: a\t1\t2"},
        {"_\t0\na\t2147483648\n", "malformed tokens.txt line: a\t2147483648"},
        {"_\t0\na\t-2147483649\n", "malformed tokens.txt line: a\t-2147483649"},
        {"_\t0\na\t99999999999999999999999\n", "malformed tokens.txt line: a\t99999999999999999999999"},
        {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r\na\t1\r\n"},
        {"_\t0\na\t1\na\t2\n", "duplicate token: a"},
        {"a\t1\nb\t1\n", "tokens.txt has no pad token '_'"},
        {"", "tokens.txt has no pad token '_'"},
    };
    for (const auto& [text, message] : rows) EXPECT_EQ(failure(text), prefix + message) << text;
}

TEST_F(LuxTtsTokenizerTest, ThirtyTwoBitLimitsAreAccepted) {
    // Both ends of the signed 32-bit range read.
    const auto tokenizer = read("_\t2147483647\na\t-2147483648\n");
    EXPECT_EQ(tokenizer.padId(), 2147483647);
    EXPECT_EQ(tokenizer.tokenToId().at("a"), -2147483648LL);
}

TEST_F(LuxTtsTokenizerTest, TheFirstFailingLineEndsTheReading) {
    // The duplicate a lines are never reached, because the bad line stops the reading first.
    EXPECT_EQ(failure("_\t0\nbad\na\t1\na\t2\n"), "LuxTTS tokenizer failure: malformed tokens.txt line: bad");
}

TEST_F(LuxTtsTokenizerTest, UnreadableOrNonUtf8FilesFail) {
    const auto missing = folder / "absent.txt";
    try {
        LuxTtsTokenizer tokenizer(missing);
        FAIL() << "read a missing file";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "LuxTTS tokenizer failure: cannot read " + missing.string() + ": No such file or directory");
    }
    // A lone 0xE9 byte followed by a tab is not valid UTF-8.
    const auto file = folder.write("latin1.txt", "_\t0\n\xe9\t1\n");
    try {
        LuxTtsTokenizer tokenizer(file);
        FAIL() << "read a file that is not UTF-8";
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "LuxTTS tokenizer failure: cannot read " + file.string() + ": the file is not valid UTF-8 text");
    }
}

TEST_F(LuxTtsTokenizerTest, PhonemesMapScalarByScalarAndWarnOnceSorted) {
    const auto tokenizer = read("_\t0\n \t1\na\t2\nb\t3\n\xcc\x81\t4\nab\t9\n");
    testsupport::CapturedLog log("LuxTtsTokenizer");
    // "á" as a + combining acute: two scalars, both in the vocabulary.
    EXPECT_EQ(tokenizer.tokenIds("ba a\xcc\x81"), (std::vector<std::int64_t>{3, 2, 1, 2, 4}));
    EXPECT_TRUE(log.messages().empty());
    // z, ə and the second z are out of vocabulary and skipped, and the warning lists each distinct
    // one once, in sorted order. The adjacent a and b map singly, never to the ab token.
    EXPECT_EQ(tokenizer.tokenIds("zab\xc9\x99z"), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Skipped OOV phoneme tokens: z \xc9\x99"}));
    EXPECT_EQ(log.entries().front().type, platform::log::LogType::error);  // warnings go out as errors
}

TEST_F(LuxTtsTokenizerTest, EmptyPhonemesGiveNothingAndLogNothing) {
    const auto tokenizer = read("_\t0\n");
    testsupport::CapturedLog log("LuxTtsTokenizer");
    EXPECT_TRUE(tokenizer.tokenIds(std::string_view()).empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LuxTtsTokenizerTest, TokenListsReachMultiScalarTokensAndDropUnknownsSilently) {
    const auto tokenizer = read("_\t0\nab\t9\na\t2\n");
    testsupport::CapturedLog log("LuxTtsTokenizer");
    // Listed tokens are looked up whole, so ab reaches id 9, while the unknown x is dropped
    // without a log line.
    EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"ab", "x", "a", "_"}), (std::vector<std::int64_t>{9, 2, 0}));
    EXPECT_TRUE(log.messages().empty());
    // Phonemes go scalar by scalar and never reach the two-scalar token.
    EXPECT_EQ(tokenizer.tokenIds("ab"), (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace tessaro
