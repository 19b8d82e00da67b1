/*
 * Runs JapaneseG2P against a full ipadic that an external script builds with its features
 * reordered, sharing one instance across every test in the suite. SetUpTestSuite builds the
 * dictionary, writes a one-word list and constructs the converter, and TearDownTestSuite frees it.
 * If the build fails, the pointer stays null, so each test checks it before use.
 */
#include "engine/TTS/DudevaRer/G2P/Japanese/JapaneseG2P.hpp"

#include "tests/engine/TTS/DudevaRer/G2P/Japanese/IpadicSentences.hpp"
#include "tests/support/TinyMecabDictionary.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

// ipadic compiled with the features re-ordered to part of speech, pronunciation, reading.
class JapaneseG2PReorderedDictionary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::filesystem::path folder = JAPANESE_DICTIONARY_FOLDER;
        testsupport::ChildProcess build({JAPANESE_DICTIONARY_SCRIPT, folder.string()}, std::nullopt, true);
        ASSERT_EQ(build.waitForExit(std::chrono::seconds(300)), 0) << build.output();
        // Because 東京 is listed here, the second everyday sentence expects toːkʲoː as a single
        // word.
        testsupport::TinyMecabDictionary::write(folder / "ja_words.txt", "東京\n");
        g2p = new JapaneseG2P(folder);
    }
    static void TearDownTestSuite() {
        delete g2p;
        g2p = nullptr;
    }

    static JapaneseG2P* g2p;
};

JapaneseG2P* JapaneseG2PReorderedDictionary::g2p = nullptr;

TEST_F(JapaneseG2PReorderedDictionary, EverydaySentences) {
    ASSERT_NE(g2p, nullptr);
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        {"今日は良い天気ですね。", "kʲoː βa joi teŋkʲi desɨ ne."},
        {"東京に行って、友達に会った。", "toːkʲoː ɲi iʔte, tomodaʨi ɲi aʔta."},
        {"ありがとうございます。", "aɾʲiɡatoː ɡoʣai masɨ."},
        {"私は学生です。", "βataɕi βa ɡakɯsei desɨ."},
        {"駅はどこですか？", "ekʲi βa doko desɨ ka?"},
    };
    for (const auto& c : cases) EXPECT_EQ(g2p->phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(JapaneseG2PReorderedDictionary, GeneratedSentencesLeaveNoKanji) {
    ASSERT_NE(g2p, nullptr);
    for (const auto& sentence : testsupport::ipadicSentences(500)) {
        for (const char32_t c : platform::text::UnicodeText::scalars(g2p->phonemize(sentence))) {
            // U+4E00 to U+9FFF is the CJK Unified Ideographs block. The first hit in this range
            // stops the test and reports the sentence.
            ASSERT_FALSE(c >= 0x4E00 && c <= 0x9FFF) << sentence;
        }
    }
}

}  // namespace
}  // namespace tessaro
