/*
 * Tests Supertonic3TextChunker::chunk, which trims text and never lets paragraphs share a chunk.
 * It packs sentences, then comma parts, then words into chunks of at most maxLen, leaving a single
 * longer word whole. The case table covers blank input, sentence ends, abbreviations,
 * perceived-character counting and ill-formed UTF-8. The other tests cover each abbreviation, case
 * sensitivity and a long mixed text.
 */
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaro {
namespace {

using Chunks = std::vector<std::string>;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int index = 0; index < times; ++index) text += piece;
    return text;
}

struct ChunkCase {
    const char* name;
    std::string text;
    std::int64_t maxLen;
    Chunks expected;
};

// part30 and part34 are 30 and 34 ASCII characters. "p30, p30, p34." makes 99, over 70, while the
// first two with their comma make 62.
const std::string part30 = repeated("abcde", 6);
const std::string part34 = repeated("fghij", 6) + "klmn";
const std::string word90 = repeated("w", 90);
// Twenty repeats of ten scalars, 200 in all, with no ASCII mark, comma or space to split at.
const std::string japanese200 = repeated("\u65e5\u672c\u8a9e\u3067\u3059\u3002\u3053\u308c\u3001\u3042", 20);
// Each unit is an e plus a combining acute accent: one perceived character but two scalars. So 35
// + 1 + 34 = 70 fits the limit of 70, which a scalar count of 139 would exceed.
const std::string decomposed35 = repeated("e\u0301", 35);
const std::string decomposed34 = repeated("e\u0301", 34);

TEST(Supertonic3TextChunkerTest, ChunksAsTheEdgeCasesRequire) {
    const ChunkCase cases[] = {
        {"blank text gives no chunk", "   \n  ", 70, {}},
        {"empty text gives no chunk", "", 70, {}},
        {"text that fits is one trimmed chunk", "  Hello there.  \n", 70, {"Hello there."}},
        {"paragraphs never share a chunk", "First paragraph.\n\nSecond paragraph.", 70,
         {"First paragraph.", "Second paragraph."}},
        {"white space between the newlines still parts paragraphs", "One.\n \t\nTwo.\n\n\n\nThree.", 70,
         {"One.", "Two.", "Three."}},
        {"one newline is no paragraph break", "One.\nTwo.", 70, {"One.\nTwo."}},
        {"an abbreviation never ends a sentence", "Ask the Dr. about it. He is in.", 25,
         {"Ask the Dr. about it.", "He is in."}},
        {"exclamation and question marks end sentences", "Stop! Go? Now.", 6, {"Stop!", "Go?", "Now."}},
        {"sentences are packed while they fit", "One two. Three four. Five six seven.", 20,
         {"One two. Three four.", "Five six seven."}},
        {"a long sentence is packed by comma parts", part30 + ", " + part30 + ", " + part34 + ".", 70,
         {part30 + ", " + part30, part34 + "."}},
        {"a comma part longer than the limit is packed by words", "ab, " + repeated("word ", 15) + "end", 20,
         {"ab", "word word word word", "word word word word", "word word word word", "word word word end"}},
        {"a word longer than the limit stays whole", word90, 70, {word90}},
        {"a long word in a sentence is a chunk of its own", "short words " + word90 + " tail", 70,
         {"short words", word90, "tail"}},
        {"a mark without white space after it ends no sentence", "Version 3.5 is out today", 12,
         {"Version 3.5", "is out today"}},
        {"text without ASCII marks, commas or spaces stays one chunk", japanese200, 57, {japanese200}},
        {"lengths count user-perceived characters", decomposed35 + " " + decomposed34, 70,
         {decomposed35 + " " + decomposed34}},
        {"ill-formed UTF-8 reads as U+FFFD", "ab\xff", 70, {"ab\xef\xbf\xbd"}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Supertonic3TextChunker::chunk(row.text, row.maxLen), row.expected) << row.name;
    }
}

TEST(Supertonic3TextChunkerTest, EveryAbbreviationKeepsItsSentenceGoing) {
    const char* const abbreviations[] = {"Dr.",   "Mr.",  "Mrs.", "Ms.",  "Prof.", "Sr.",  "Jr.",
                                         "St.",   "Ave.", "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                         "Co.",   "Corp.", "etc.", "vs.",  "i.e.",  "e.g.", "Ph.D."};
    for (const std::string abbreviation : abbreviations) {
        // Had the abbreviation ended the sentence, the two spaces after it would be
        // packed into one.
        const std::string first = "Met " + abbreviation + "  Smith today.";
        const std::string second = "Then we left the place.";
        // The limit holds the first sentence alone but not both sentences with their joining
        // space, so they split.
        const auto limit = static_cast<std::int64_t>(first.size()) + 2;
        EXPECT_EQ(Supertonic3TextChunker::chunk(first + " " + second, limit), (Chunks{first, second})) << abbreviation;
    }
}

TEST(Supertonic3TextChunkerTest, AbbreviationTestIsCaseSensitiveAndLooksOnlyAtTheEnd) {
    // "dr." is no abbreviation; "xDr." ends with one.
    EXPECT_EQ(Supertonic3TextChunker::chunk("See dr.  Who now. Bye all.", 18),
              (Chunks{"See dr. Who now.", "Bye all."}));
    // After "xDr." the sentence goes on with both spaces kept, 18 characters within 19.
    EXPECT_EQ(Supertonic3TextChunker::chunk("See xDr.  Who now. Bye all.", 19),
              (Chunks{"See xDr.  Who now.", "Bye all."}));
}

TEST(Supertonic3TextChunkerTest, EveryChunkOfAMixedTextKeepsItsLimitUnlessOneWordIsLonger) {
    std::string text;
    // Forty sentences with a paragraph break after every seventh. All of it is ASCII, so size() in
    // bytes equals the character count checked against 30.
    for (int index = 0; index < 40; ++index) {
        text += "Sentence number " + std::to_string(index) + " has, among others, some words. ";
        if (index % 7 == 6) text += "\n\n";
    }
    const auto chunks = Supertonic3TextChunker::chunk(text, 30);
    ASSERT_FALSE(chunks.empty());
    std::string joined;
    for (const auto& chunk : chunks) {
        EXPECT_LE(chunk.size(), 30u) << chunk;
        EXPECT_FALSE(chunk.empty());
        joined += chunk;
    }
    // The last sentence must survive packing.
    EXPECT_NE(joined.find("Sentence number 39"), std::string::npos);
}

}  // namespace
}  // namespace tessaro
