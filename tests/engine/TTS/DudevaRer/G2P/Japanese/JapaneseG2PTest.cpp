/*
 * Exercises JapaneseG2P over a two-entry dictionary compiled fresh in each test's temporary
 * folder, where 東 and 京 exist only as separate words. Each test writes its own ja_words.txt before
 * constructing the converter, because the word list is read at construction. The failure helper
 * turns an input error into its message for comparison.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"

#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "platform/foundation/FileError.hpp"
#include "tests/support/TinyMecabDictionary.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace tessaro {
namespace {

using testsupport::TinyMecabDictionary;

class JapaneseG2PTest : public ::testing::Test {
protected:
    void SetUp() override {
        TinyMecabDictionary tiny;
        tiny.words = "東,1,1,200,名詞,ヒガシ,ヒガシ\n京,1,1,200,名詞,キョウ,キョウ\n";
        ASSERT_NO_FATAL_FAILURE(tiny.compile(folder.path()));
    }

    // Returns the payload of a DudevaRerError, which must be of the input-processing case. Other
    // exception types pass through, and a call that succeeds yields "no error".
    std::string failure(JapaneseG2P& g2p, std::string_view text) {
        try {
            g2p.phonemize(text);
        } catch (const DudevaRerError& error) {
            EXPECT_EQ(error.errorCase(), DudevaRerError::Case::inputProcessingFailed);
            return error.payload();
        }
        return "no error";
    }

    testsupport::TemporaryFolder folder;
};

TEST_F(JapaneseG2PTest, PhonemizesWithTheWordList) {
    TinyMecabDictionary::write(folder / "ja_words.txt", "  東京\t\r\n\r\nほか\r\n");
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(g2p.dictionaryWords(), (std::unordered_set<std::string>{"東京", "ほか"}));
    // Blanks, tabs and CRs around list entries are dropped, and blank lines add nothing. The
    // listed 東京 joins its two dictionary words with no space between them, while tokens still sees
    // two words.
    EXPECT_EQ(g2p.phonemize(" 東京\n"), "çiɡaɕikʲoɯ");
    EXPECT_EQ(g2p.tokens("東京").size(), 2u);
}

TEST_F(JapaneseG2PTest, LineEndingsGiveTheSameSet) {
    TinyMecabDictionary::write(folder / "ja_words.txt", "東京\r\nほか\r\n");
    const auto crlf = JapaneseG2P(folder.path()).dictionaryWords();
    TinyMecabDictionary::write(folder / "ja_words.txt", "東京\nほか\n");
    EXPECT_EQ(JapaneseG2P(folder.path()).dictionaryWords(), crlf);
    // U+2028, vertical tab, form feed and U+0085 each end a line just as LF does, and the trailing
    // space is trimmed.
    TinyMecabDictionary::write(folder / "ja_words.txt", "東京\u2028ほか\x0B\x0C\u0085 \n");
    EXPECT_EQ(JapaneseG2P(folder.path()).dictionaryWords(), crlf);
}

TEST_F(JapaneseG2PTest, Errors) {
    TinyMecabDictionary::write(folder / "ja_words.txt", "東京\n");
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(failure(g2p, ""), "Japanese G2P received empty text.");
    EXPECT_EQ(failure(g2p, " \n\t"), "Japanese G2P received empty text.");
    // A symbol without unknown-word reading and no ASCII: no phonemes.
    EXPECT_EQ(failure(g2p, " ★ "), "Japanese G2P produced no phonemes for ' ★ '.");
}

TEST_F(JapaneseG2PTest, WordListMustExistAndBeUtf8) {
    // No ja_words.txt has been written yet, so construction throws std::system_error.
    EXPECT_THROW(JapaneseG2P{folder.path()}, std::system_error);
    TinyMecabDictionary::write(folder / "ja_words.txt", "\xFF\n");
    try {
        JapaneseG2P g2p(folder.path());
        ADD_FAILURE() << "no error";
    } catch (const platform::foundation::FileError& error) {
        EXPECT_EQ(std::string(error.what()), "ja_words.txt is not valid UTF-8");
    }
}

}  // namespace
}  // namespace tessaro
