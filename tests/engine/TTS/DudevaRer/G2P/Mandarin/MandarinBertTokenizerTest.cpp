/*
 * Checks a tokenizer that reads a newline-separated vocabulary and numbers each token by its line.
 * It encodes a list of characters into equal-length id, attention-mask and token-type arrays. The
 * helpers either build the tokenizer from a small in-memory vocabulary through parseVocab or write
 * a file into a temporary folder and call load. Parsing, special-token ids, framing with [CLS] and
 * [SEP], padding with [PAD], truncation and file errors are each checked through those two entry
 * points.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "platform/foundation/FileError.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

using tessaro::MandarinBertTokenizer;

namespace {

// Ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 银 5, e + combining acute 6.
constexpr const char* vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n银\ne\xCC\x81\n";

// Built afresh on every call from the inline vocabulary, so every test starts from the ids listed
// above.
MandarinBertTokenizer tokenizer() { return MandarinBertTokenizer(MandarinBertTokenizer::parseVocab(vocabText)); }

std::vector<std::string> repeated(const std::string& character, std::size_t count) {
    return std::vector<std::string>(count, character);
}

// Writes the content as vocab.txt in a fresh temporary folder and returns the message of whatever
// exception load throws. An empty string means the load succeeded, which lets a test assert that a
// vocabulary with its special tokens in another order still loads.
std::string loadFailure(const std::string& content) {
    testsupport::TemporaryFolder folder;
    try {
        MandarinBertTokenizer::load(folder.write("vocab.txt", content));
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST(MandarinBertTokenizerTest, SpecialTokensTakeTheirLineNumbers) {
    const auto bert = tokenizer();
    EXPECT_EQ(bert.padId(), 0);
    EXPECT_EQ(bert.unkId(), 1);
    EXPECT_EQ(bert.clsId(), 2);
    EXPECT_EQ(bert.sepId(), 3);
}

TEST(MandarinBertTokenizerTest, ASentenceIsFramedAndPadded) {
    const auto encoded = tokenizer().encode({"银", "行", "x"}, 8);
    // The expected ids trace as [CLS] 2, 银 5, 行 4, then the unknown x as [UNK] 1, then [SEP] 3,
    // then three [PAD] 0 to reach length 8. The mask is 1 over those five real tokens.
    EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 5, 4, 1, 3, 0, 0, 0}));
    EXPECT_EQ(encoded.attentionMask, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(encoded.tokenTypeIds, std::vector<std::int32_t>(8, 0));
    // Character i sits at token i+1 because [CLS] takes position 0.
    EXPECT_EQ(encoded.tokenPositionForChar, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(MandarinBertTokenizerTest, LengthsAtAndPastTheLimit) {
    const auto bert = tokenizer();
    // 510 characters plus [CLS] and [SEP] fill exactly 512 slots, so no padding appears.
    const auto full = bert.encode(repeated("行", 510), 512);
    EXPECT_EQ(full.inputIds.size(), 512u);
    EXPECT_EQ(full.inputIds.front(), 2);
    EXPECT_EQ(full.inputIds.back(), 3);
    EXPECT_EQ(std::count(full.inputIds.begin(), full.inputIds.end(), 0), 0);
    EXPECT_EQ(full.attentionMask, std::vector<std::int32_t>(512, 1));

    // 600 characters are cut to the 510 that fit, giving output identical to the exact fit. The
    // last kept character maps to token 510, just before [SEP] at 511.
    const auto cut = bert.encode(repeated("行", 600), 512);
    EXPECT_EQ(cut, full);
    EXPECT_EQ(cut.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(cut.tokenPositionForChar.back(), 510);

    // With no characters only [CLS] and [SEP] remain, followed by 510 pads.
    const auto empty = bert.encode({}, 512);
    EXPECT_EQ(empty.inputIds[0], 2);
    EXPECT_EQ(empty.inputIds[1], 3);
    EXPECT_EQ(std::vector<std::int32_t>(empty.inputIds.begin() + 2, empty.inputIds.end()), std::vector<std::int32_t>(510, 0));
    EXPECT_EQ(std::count(empty.attentionMask.begin(), empty.attentionMask.end(), 1), 2);
    EXPECT_TRUE(empty.tokenPositionForChar.empty());

    // A length of 2 leaves room only for the two framing tokens, so the one character is dropped.
    // A length of 1 cannot hold both and is rejected.
    EXPECT_EQ(bert.encode({"行"}, 2).inputIds, (std::vector<std::int32_t>{2, 3}));
    EXPECT_THROW(bert.encode({"行"}, 1), std::invalid_argument);
}

TEST(MandarinBertTokenizerTest, ACharacterIsLookedUpByItsWholeText) {
    // A composed é matches the decomposed token; e alone and a flag of two scalars are unknown.
    const auto encoded = tokenizer().encode({"\xC3\xA9", "e", "🇨🇳"}, 5);
    EXPECT_EQ(encoded.inputIds, (std::vector<std::int32_t>{2, 6, 1, 1, 3}));
}

TEST(MandarinBertTokenizerTest, VocabLinesNumberFromZero) {
    // Each row pairs a vocabulary text with the token-to-id map it must parse to, and the name
    // labels a failure. A repeated token keeps the id of its later line, so two empty lines
    // collapse to a single empty key with id 1.
    const struct {
        const char* name;
        std::string text;
        MandarinBertTokenizer::Vocab expected;
    } rows[] = {
        {"LF", "a\nb\n", {{"a", 0}, {"b", 1}}},
        {"CR LF", "a\r\nb\r\n", {{"a", 0}, {"b", 1}}},
        {"no final line feed", "a\nb", {{"a", 0}, {"b", 1}}},
        {"empty lines count", "a\n\nb\n", {{"a", 0}, {"", 1}, {"b", 2}}},
        {"last duplicate wins", "a\nb\na\n", {{"a", 2}, {"b", 1}}},
        {"only line feeds", "\n\n", {{"", 1}}},
    };
    for (const auto& row : rows) EXPECT_EQ(MandarinBertTokenizer::parseVocab(row.text), row.expected) << row.name;
}

TEST(MandarinBertTokenizerTest, LoadingReportsTheFirstMissingPieceOrAnEmptyFile) {
    testsupport::TemporaryFolder folder;
    // CR LF endings are stripped, so 行 keeps id 4 instead of becoming a key with a trailing
    // carriage return.
    const auto bert = MandarinBertTokenizer::load(folder.write("vocab.txt", "[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n"));
    EXPECT_EQ(bert.vocab().at("行"), 4);

    // [CLS] is checked before [SEP], and only the first absent special token is named in the
    // message.
    EXPECT_EQ(loadFailure("[CLS]\n[PAD]\n"), "BERT vocab is missing required special token '[SEP]'");
    EXPECT_EQ(loadFailure("\n\n"), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[PAD]\n[UNK]"), "");
    // A zero-byte file is its own LoadError case, with a message that carries the path, rather
    // than a missing-token error.
    const auto empty = folder.write("empty/vocab.txt", "");
    try {
        MandarinBertTokenizer::load(empty);
        FAIL() << "an empty vocabulary loaded";
    } catch (const MandarinBertTokenizer::LoadError& error) {
        EXPECT_EQ(error.errorCase(), MandarinBertTokenizer::LoadError::Case::emptyVocab);
        EXPECT_EQ(std::string(error.what()), "BERT vocab at " + empty.string() + " is empty");
    }
}

TEST(MandarinBertTokenizerTest, UnreadableOrNonUtf8FilesFailNamingTheFile) {
    testsupport::TemporaryFolder folder;
    // The last line holds a byte that is not valid UTF-8, so load throws a FileError carrying the
    // path instead of parsing.
    const auto latin1 = folder.write("vocab.txt", "[CLS]\n[SEP]\n[PAD]\n[UNK]\ncaf\xE9\n");
    try {
        MandarinBertTokenizer::load(latin1);
        FAIL() << "a Latin-1 vocabulary loaded";
    } catch (const platform::foundation::FileError& error) {
        EXPECT_EQ(error.path(), latin1);
        EXPECT_NE(std::string(error.what()).find(latin1.string()), std::string::npos);
    }
    // A path that does not exist surfaces as std::system_error rather than FileError.
    EXPECT_THROW(MandarinBertTokenizer::load(folder / "missing.txt"), std::system_error);
}
