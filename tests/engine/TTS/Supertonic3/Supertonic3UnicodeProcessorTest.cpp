/*
 * Tests Supertonic3UnicodeProcessor. preprocess applies compatibility decomposition, symbol
 * replacements, removal of emoji and some symbols, and spacing rules. It collapses doubled marks
 * and white space, adds a final period except after the marks and quotes shown, and wraps the
 * result in language tags. encode checks language codes, preprocesses, maps each scalar through
 * the indexer into 128-wide id rows and builds matching masks. mask makes rows of ones up to each
 * length.
 */
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"

#include "engine/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/text/UnicodeText.hpp"
#include "tests/engine/TTS/Supertonic3/Supertonic3Fixtures.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tessaro {
namespace {

namespace fixtures = testsupport::supertonic3;
using platform::text::UnicodeText;
using Processor = Supertonic3UnicodeProcessor;

struct TextCase {
    std::string input;
    std::string normalized;  // between the tags of "en"
};

// Runs preprocess with "en" and expects each normalized text between <en> and </en>.
void expectNormalized(const std::vector<TextCase>& cases) {
    for (const auto& row : cases) {
        EXPECT_EQ(Processor::preprocess(row.input, "en"), "<en>" + row.normalized + "</en>") << row.input;
    }
}

std::vector<float> maskRow(std::size_t ones, std::size_t width) {
    std::vector<float> row(width, 0.0f);
    for (std::size_t index = 0; index < ones; ++index) row[index] = 1.0f;
    return row;
}

// Returns the case of the Supertonic3Error the action throws, or records a test failure when
// nothing is thrown. Other exceptions pass through.
Supertonic3Error::Case caseOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Supertonic3Error& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return Supertonic3Error::Case::notInitialized;
}

TEST(Supertonic3UnicodeProcessorTest, PreprocessFollowsTheEdgeCases) {
    // The space rule runs before white space collapses: in "world  !" only the space touching "!"
    // is dropped, so one survives. No period follows "?", an ideographic full stop or a closing
    // guillemet, and blank text stays empty.
    expectNormalized({
        {"Hello  world !", "Hello world!"},
        {"Hello world  !", "Hello world !"},
        {"a@b", "a at b."},
        {"Really?", "Really?"},
        {"\u65e5\u672c\u3002", "\u65e5\u672c\u3002"},
        {"\u00abOui\u00bb", "\u00abOui\u00bb"},
        {"   ", ""},
        {"  padded \t\n", "padded."},
    });
    // The emoji is removed and the trailing space trimmed, é decomposes into e plus a combining
    // accent, and the tag follows the code.
    EXPECT_EQ(Processor::preprocess("Meet me at the caf\u00e9 \U0001F600", "fr"), "<fr>Meet me at the cafe\u0301.</fr>");
}

TEST(Supertonic3UnicodeProcessorTest, EachSymbolReplacementAppliesOnceDecompositionAllowing) {
    // Brackets vanish, pipes, slashes, hashes and arrows become spaces, and curly quotes become
    // straight. A text ending in a quote gets no period.
    expectNormalized({
        {"a\u2013b", "a-b."},
        {"a\u2011b", "a\u2010b."},  // the decomposition already made it U+2010, which no rule changes
        {"a\u2014b", "a-b."},
        {"a_b", "a b."},
        {"\u201ca\u201d", "\"a\""},
        {"\u2018a\u2019", "'a'"},
        {"a\u00b4b", "a \u0301b."},  // decomposed into a space and a combining accent first
        {"a`b", "a'b."},
        {"[a]", "a."},
        {"a|b", "a b."},
        {"a/b", "a b."},
        {"a#b", "a b."},
        {"a\u2192b", "a b."},
        {"a\u2190b", "a b."},
        {"\u201cquoted\u201d and \u2018single\u2019", "\"quoted\" and'single'"},  // " '" loses its space later
    });
}

TEST(Supertonic3UnicodeProcessorTest, RemovalsExpressionsSpaceRulesAndDoubledMarks) {
    expectNormalized({
        {"a\u2665b", "ab."},
        {"a\u2606b", "ab."},
        {"a\u2661b", "ab."},
        {"a\u00a9b", "ab."},
        {"a\\b", "ab."},
        {"x@y", "x at y."},
        {"e.g., this", "for example, this."},
        {"i.e., that", "that is, that."},
        {"a ,b", "a,b."},
        {"a .b", "a.b."},
        {"a !b", "a!b."},
        {"a ?b", "a?b."},
        {"a ;b", "a;b."},
        {"a :b", "a:b."},
        {"a 'b", "a'b."},
        {"a\"\"\"\"b", "a\"b."},
        {"a'''b", "a'b."},
        {"a``b", "a'b."},  // backticks were already apostrophes
        {"a\t\n \u3000b", "a b."},
    });
}

TEST(Supertonic3UnicodeProcessorTest, EmojiRangesAreRemovedBoundsIncluded) {
    // Four ranges are removed with their bounds: U+2600–U+27BF, U+1F1E6–U+1F1FF, U+1F300–U+1F64F
    // and U+1F680–U+1FAFF. Each row beside a bound shows its outside neighbour kept.
    expectNormalized({
        {"a\u25ffb", "a\u25ffb."},
        {"a\u2600b", "ab."},
        {"a\u27bfb", "ab."},
        {"a\u27c0b", "a\u27c0b."},
        {"a\U0001F1E5b", "a\U0001F1E5b."},
        {"a\U0001F1E6b", "ab."},
        {"a\U0001F1FFb", "ab."},
        {"a\U0001F2FFb", "a\U0001F2FFb."},
        {"a\U0001F300b", "ab."},
        {"a\U0001F64Fb", "ab."},
        {"a\U0001F650b", "a\U0001F650b."},
        {"a\U0001F67Fb", "a\U0001F67Fb."},
        {"a\U0001F680b", "ab."},
        {"a\U0001FAFFb", "ab."},
        {"a\U0001FB00b", "a\U0001FB00b."},
    });
}

TEST(Supertonic3UnicodeProcessorTest, CompatibilityDecompositionComesFirst) {
    // The ellipsis becomes three dots and gets no extra period. Fullwidth letters and digits turn
    // ASCII, and a stray 0xFF byte reads as U+FFFD.
    expectNormalized({
        {"Wait\u2026", "Wait..."},
        {"\uff21\uff22\uff23\uff11", "ABC1."},
        {"\u00e9", "e\u0301."},
        {"bad \xff byte", "bad \xef\xbf\xbd byte."},
    });
}

TEST(Supertonic3UnicodeProcessorTest, EncodeReadsTheIndexerPerScalar) {
    // The fixture indexer maps scalar s to s % 251. "<en>Hi.</en>" is 4 + 3 + 5 = 12 scalars, and
    // positions 12 to 127 hold 0 under mask 0.
    const Processor processor(fixtures::indexer());
    const auto encoded = processor.encode({"Hi."}, {"en"});
    const std::u32string scalars = U"<en>Hi.</en>";
    ASSERT_EQ(encoded.ids.size(), 1u);
    ASSERT_EQ(encoded.ids[0].size(), 128u);
    for (std::size_t position = 0; position < 128; ++position) {
        const std::int64_t expected = position < scalars.size() ? scalars[position] % 251 : 0;
        EXPECT_EQ(encoded.ids[0][position], expected) << position;
    }
    EXPECT_EQ(encoded.mask, (std::vector<std::vector<std::vector<float>>>{{maskRow(12, 128)}}));
}

TEST(Supertonic3UnicodeProcessorTest, UnknownScalarsGetMinusOne) {
    // "~" is marked unknown by the indexer itself; the ideograph lies beyond a short one.
    const auto fromFile = Processor(fixtures::indexer()).encode({"~"}, {"en"});
    EXPECT_EQ(fromFile.ids[0][4], -1);
    // An indexer of 200 entries, all 7: ">" and "." fall inside it.
    std::vector<std::int64_t> shortIndexer(200, 7);
    const auto beyond = Processor(shortIndexer).encode({"\u65e5"}, {"ja"});
    EXPECT_EQ(beyond.ids[0][3], 7);   // ">"
    EXPECT_EQ(beyond.ids[0][4], -1);  // U+65E5
    EXPECT_EQ(beyond.ids[0][5], 7);   // "."
}

TEST(Supertonic3UnicodeProcessorTest, ProcessedTextBeyondTheRowIsCut) {
    const Processor processor(fixtures::indexer());
    // 4 + 120 + 5 = 129 scalars: the last ">" of the closing tag is lost.
    const auto encoded = processor.encode({std::string(119, 'a') + "."}, {"en"});
    // All 128 positions are used. Text runs from 4 to 123, and only "</en" of the closing tag fits
    // at 124 to 127.
    EXPECT_EQ(encoded.mask[0][0], maskRow(128, 128));
    EXPECT_EQ(encoded.ids[0][123], '.' % 251);
    EXPECT_EQ(encoded.ids[0][124], '<' % 251);
    EXPECT_EQ(encoded.ids[0][127], 'n' % 251);

    // A long paragraph without sentence marks keeps its first 128 scalars, the opening tag included.
    std::string japanese;
    for (int index = 0; index < 20; ++index) japanese += "\u65e5\u672c\u8a9e\u306e\u6587\u3002\u305d\u308c\u3001\u3042";
    const auto cut = processor.encode({japanese}, {"ja"});
    const std::u32string scalars = UnicodeText::scalars(Processor::preprocess(japanese, "ja"));
    ASSERT_GT(scalars.size(), 128u);
    for (std::size_t position = 0; position < 128; ++position) {
        const auto value = static_cast<std::size_t>(scalars[position]);
        // Scalars below 0x3100 read from the fixture indexer, higher ones as -1.
        EXPECT_EQ(cut.ids[0][position], value < 0x3100 ? fixtures::indexer()[value] : -1) << position;
    }
    EXPECT_EQ(cut.mask[0][0], maskRow(128, 128));
}

TEST(Supertonic3UnicodeProcessorTest, EncodeRowsFollowTheTextsInOrder) {
    const Processor processor(fixtures::indexer());
    // "na" is an accepted code, so row 1 starts "<na>". "<en>a.</en>" is 11 scalars and
    // "<na>bc.</na>" is 12.
    const auto encoded = processor.encode({"a", "bc"}, {"en", "na"});
    ASSERT_EQ(encoded.ids.size(), 2u);
    EXPECT_EQ(encoded.ids[1][1], 'n' % 251);
    EXPECT_EQ(encoded.mask[0][0], maskRow(11, 128));
    EXPECT_EQ(encoded.mask[1][0], maskRow(12, 128));
}

TEST(Supertonic3UnicodeProcessorTest, EncodeRejectsUnknownCodesBeforeNormalisingAndEmptyTexts) {
    const Processor processor(fixtures::indexer());
    using Case = Supertonic3Error::Case;
    // Codes match case-sensitively, and an unknown code fails even when the text would normalize
    // to nothing. Text that normalizes to empty, or any empty text in a batch, fails as emptyText.
    EXPECT_EQ(caseOf([&] { processor.encode({"Hello"}, {"EN"}); }), Case::unsupportedLanguage);
    EXPECT_EQ(caseOf([&] { processor.encode({"\U0001F600"}, {"xx"}); }), Case::unsupportedLanguage);
    EXPECT_EQ(caseOf([&] { processor.encode({"\U0001F600\u2665 / \\"}, {"en"}); }), Case::emptyText);
    EXPECT_EQ(caseOf([&] { processor.encode({"fine", ""}, {"en", "en"}); }), Case::emptyText);
    // The error's subject carries the rejected code.
    try {
        processor.encode({"Hello"}, {"xx"});
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.subject(), "xx");
    }
}

TEST(Supertonic3UnicodeProcessorTest, EncodeRejectsArraysOfUnequalLength) {
    const Processor processor(fixtures::indexer());
    // Unequal text and language counts throw std::invalid_argument, not Supertonic3Error. Two
    // empty lists give an empty result.
    EXPECT_THROW(processor.encode({"a", "b"}, {"en"}), std::invalid_argument);
    EXPECT_THROW(processor.encode({}, {"en"}), std::invalid_argument);
    EXPECT_TRUE(processor.encode({}, {}).ids.empty());
}

TEST(Supertonic3UnicodeProcessorTest, MaskHoldsOnesUpToEachLength) {
    // Each length becomes one [1][width] row. Lengths past the width are clipped (9 gives 5 ones),
    // and width 0 gives one empty row per length.
    const auto rows = Processor::mask({0, 3, 5, 9}, 5);
    EXPECT_EQ(rows, (std::vector<std::vector<std::vector<float>>>{
                        {maskRow(0, 5)}, {maskRow(3, 5)}, {maskRow(5, 5)}, {maskRow(5, 5)}}));
    EXPECT_TRUE(Processor::mask({}, 128).empty());
    EXPECT_EQ(Processor::mask({4}, 0), std::vector<std::vector<std::vector<float>>>(1, std::vector<std::vector<float>>(1)));
}

TEST(Supertonic3UnicodeProcessorTest, MaskRejectsNegativeLengths) {
    // A negative length or width throws.
    EXPECT_THROW(Processor::mask({3, -1}, 5), std::invalid_argument);
    EXPECT_THROW(Processor::mask({3}, -1), std::invalid_argument);
}

}  // namespace
}  // namespace tessaro
