/*
 * Checks the synthesizer's static text and tensor helpers in isolation: normalisation, sentence
 * and clause splitting, frame and cache budgets, word and chunk splitting, token embedding and the
 * latent-sized step tensors. Most tests are row tables run in a loop that streams each input into
 * its failure message, so a broken row names itself. Token counts come from the fixture's
 * character tokenizer, which makes expected chunk boundaries countable by hand. Error paths are
 * checked through the message that failureText returns.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"

#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace tessaro {
namespace {

using Synth = PocketTtsSynthesizer;
using Chunk = PocketTtsSynthesizer::TextChunk;
using Chunks = std::vector<Chunk>;
using Strings = std::vector<std::string>;
constexpr auto english = PocketTtsLanguage::english;
constexpr auto french = PocketTtsLanguage::french24L;

using pocket_tts_steps::characterTokenizer;
using pocket_tts_steps::failureText;

TEST(PocketTtsSynthesizerTextTest, CharacterTokenizerCountsCharacters) {
    EXPECT_EQ(characterTokenizer().encode("").size(), 0U);
    // Five characters encode to six tokens, and every token count quoted in the later tests
    // follows this n + 1 rule for non-empty text.
    EXPECT_EQ(characterTokenizer().encode("Ab c.").size(), 6U);
}

TEST(PocketTtsSynthesizerTextTest, NormalizeText) {
    struct Row {
        std::string text;
        bool midSentence;
        PocketTtsLanguage language;
        std::string expected;
        // Expected trailing frames are 3 for texts under five words, which also get the
        // eight-space pad, and 1 for longer or mid-sentence text.
        int framesAfterEos;
    };
    const std::string pad(8, ' ');
    // Four words get the pad and 3 frames, while five drop both. Mid-sentence text keeps its case,
    // gains no full stop and loses trailing spaces. Runs of whitespace collapse to one space, and
    // a trailing ",;" or ",:" becomes one full stop. Guillemets and no-break spaces become plain
    // quotes and spaces only for French; under English they stay as they are. A leading ß
    // upper-cases to SS.
    const std::vector<Row> rows{
        {"hello world", false, english, pad + "Hello world.", 3},
        {"one  two\tthree", false, english, pad + "One two three.", 3},
        {"one two three four five", false, english, "One two three four five.", 1},
        {"and then, ", true, english, "and then,", 1},
        {"Wait,;", false, english, pad + "Wait.", 3},
        {"hi", true, english, "hi", 1},
        {"Really?", false, english, pad + "Really?", 3},
        {"", false, english, pad, 3},
        {" \n\t ", false, english, pad, 3},
        {"\u2018quoted\u2019\n\n \u201Ctext\u201D  here", false, english, pad + "'quoted' \"text\" here.", 3},
        {"\u00ABbonjour\u00BB\u00A0\u00E0\u202Ftous", false, french, pad + "\"bonjour\" \u00E0 tous.", 3},
        {"\u00ABbonjour\u00BB", false, english, pad + "\u00ABbonjour\u00BB.", 3},
        {"\u00DFtra\u00DFe", false, english, pad + "SStra\u00DFe.", 3},
        {"\u00E9t\u00E9 chaud", false, french, pad + "\u00C9t\u00E9 chaud.", 3},
        {"3 apples,:", false, english, pad + "3 apples.", 3},
    };
    for (const auto& row : rows) {
        const auto result = Synth::normalizeText(row.text, row.midSentence, row.language);
        EXPECT_EQ(result.text, row.expected) << row.text;
        EXPECT_EQ(result.framesAfterEos, row.framesAfterEos) << row.text;
    }
}

TEST(PocketTtsSynthesizerTextTest, SplitSentences) {
    struct Row {
        std::string text;
        PocketTtsLanguage language;
        Strings expected;
    };
    // Periods after "dr.", inside "3.5", after a lone capital as in "B.", or in the spaced "Mr ."
    // do not end a sentence, while ? and ! do. "p." and "fig." count as abbreviations only for
    // French, so the same text splits four ways under English. A leading full stop stands as its
    // own sentence, and empty text yields none.
    const std::vector<Row> rows{
        {"Ask the dr. about it. Then go.", english, {"Ask the dr. about it.", "Then go."}},
        {"It costs 3.5 euros.", english, {"It costs 3.5 euros."}},
        {"Plan B. Then rest.", english, {"Plan B. Then rest."}},
        {"Really? Yes!", english, {"Really?", "Yes!"}},
        {"Voir p. 3 et fig. 2. Fin.", french, {"Voir p. 3 et fig. 2.", "Fin."}},
        {"Voir p. 3 et fig. 2. Fin.", english, {"Voir p.", "3 et fig.", "2.", "Fin."}},
        {"Mr . Smith left", english, {"Mr . Smith left"}},
        {". Then", english, {".", "Then"}},
        {"", english, {}},
        {"no stop at all", english, {"no stop at all"}},
    };
    for (const auto& row : rows) EXPECT_EQ(Synth::splitSentences(row.text, row.language), row.expected) << row.text;
}

TEST(PocketTtsSynthesizerTextTest, SplitAtClauseBoundaries) {
    // A comma between digits, as in "1,000", stays inside its piece. A comma, semicolon or colon
    // elsewhere ends a piece even with no space after it. A trailing comma adds no empty piece,
    // and empty text gives none.
    const std::vector<std::pair<std::string, Strings>> rows{
        {"1,000 people, mostly adults", {"1,000 people,", "mostly adults"}},
        {"a;b: c", {"a;", "b:", "c"}},
        {",x", {",", "x"}},
        {"end,", {"end,"}},
        {"1, 2", {"1,", "2"}},
        {"", {}},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(Synth::splitAtClauseBoundaries(text), expected) << text;
}

TEST(PocketTtsSynthesizerTextTest, FrameBudgets) {
    // Starting from 25 frames for empty text, each space-separated word adds 12 or 13, so one, two
    // and three words give 37, 50 and 62; the double space below still counts as two words.
    EXPECT_EQ(Synth::estimateMaxFrames("one two three"), 62);
    EXPECT_EQ(Synth::estimateMaxFrames("one"), 37);
    EXPECT_EQ(Synth::estimateMaxFrames("one  two"), 50);
    EXPECT_EQ(Synth::estimateMaxFrames("one\ntwo"), 37);  // only U+0020 separates space words
    EXPECT_EQ(Synth::estimateMaxFrames(""), 25);
    // Cache estimates have their own expected values, with empty text again at 25 and the
    // newline-joined pair at 38, one above its frame estimate of 37.
    EXPECT_EQ(Synth::estimateRequiredCacheFrames("a b c d e f g h i j"), 88);
    EXPECT_EQ(Synth::estimateRequiredCacheFrames("one\ntwo"), 38);
    EXPECT_EQ(Synth::estimateRequiredCacheFrames(""), 25);
}

TEST(PocketTtsSynthesizerTextTest, EffectiveMaxTokensPerChunk) {
    const std::vector<std::tuple<int, int, int>> rows{
        {100, 510, 1}, {600, 0, 511}, {100, 0, 100}, {100, 411, 100}, {100, 412, 99},
    };
    // Every row fits min(requested, 511 − position): position 510 leaves 1, position 412 leaves
    // 99, and a request of 600 at position 0 is cut to 511.
    for (const auto& [requested, position, expected] : rows) {
        EXPECT_EQ(Synth::effectiveMaxTokensPerChunk(requested, position), expected) << requested << " " << position;
    }
    // A zero request, a negative position and a position with no room left, such as 511, are each
    // rejected with their own message.
    EXPECT_EQ(failureText([] { Synth::effectiveMaxTokensPerChunk(0, 511); }),
              "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(failureText([] { Synth::effectiveMaxTokensPerChunk(10, -1); }),
              "Processing failed: PocketTTS voice cache position cannot be negative");
    EXPECT_EQ(failureText([] { Synth::effectiveMaxTokensPerChunk(10, 511); }),
              "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little "
              "room for generation");
}

TEST(PocketTtsSynthesizerTextTest, VoiceCachePosition) {
    // Without a snapshot, a 125-frame prompt ends at position 126 and an empty one at 0. With a
    // snapshot, the result is the largest position the snapshot holds, 127 here rather than the
    // prompt count plus one, and 40 when the snapshot has no entries.
    EXPECT_EQ(Synth::voiceCachePosition({std::vector<float>(125 * 1024), 125, std::nullopt}), 126);
    EXPECT_EQ(Synth::voiceCachePosition({{}, 0, std::nullopt}), 0);
    PocketTtsVoiceCacheSnapshot snapshot{{{{}, 125}, {{}, 127}, {{}, 126}}, 125};
    EXPECT_EQ(Synth::voiceCachePosition({{}, 125, snapshot}), 127);
    EXPECT_EQ(Synth::voiceCachePosition({{}, 0, PocketTtsVoiceCacheSnapshot{{}, 40}}), 40);
}

TEST(PocketTtsSynthesizerTextTest, SplitAtWordBoundaries) {
    const auto& tokenizer = characterTokenizer();
    // Ten words of "xxx" normalise to 41 tokens; eleven would need 45.
    const std::string eleven = "x01 x02 x03 x04 x05 x06 x07 x08 x09 x10 x11";
    // Ten words fill the 41-token limit and would leave x11 alone, so x10 moves down to pair with
    // it.
    EXPECT_EQ(Synth::splitAtWordBoundaries(eleven, tokenizer, 41, std::nullopt, english),
              (Strings{"x01 x02 x03 x04 x05 x06 x07 x08 x09", "x10 x11"}));
    // The last word with the one before it no longer fits: the chunks stay.
    const std::string longLast = "x01 x02 x03 x04 x05 x06 x07 x08 x09 x10 " + std::string(30, 'y');
    EXPECT_EQ(Synth::splitAtWordBoundaries(longLast, tokenizer, 41, std::nullopt, english),
              (Strings{"x01 x02 x03 x04 x05 x06 x07 x08 x09 x10", std::string(30, 'y')}));
    // A single word is never cut, however long.
    EXPECT_EQ(Synth::splitAtWordBoundaries(std::string(90, 'z'), tokenizer, 10, std::nullopt, english),
              (Strings{std::string(90, 'z')}));
    // With a limit of 1 no word fits, yet each word still forms its own chunk.
    EXPECT_EQ(Synth::splitAtWordBoundaries("aaaa bbbb", tokenizer, 1, std::nullopt, english),
              (Strings{"aaaa", "bbbb"}));
}

TEST(PocketTtsSynthesizerTextTest, ChunkingShortcutsAndEmptyText) {
    const auto& tokenizer = characterTokenizer();
    for (const std::string text : {"", "   \n\t  "}) {
        // Empty or all-whitespace text yields one empty, non-mid-sentence chunk rather than none.
        EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 100, 50, 126, english), (Chunks{{"", false}}));
    }
    // Chunk text is only trimmed, collapsed and quote-straightened; unlike normalizeText output,
    // it gains no pad, capital or full stop.
    EXPECT_EQ(Synth::chunkTextWithMetadata("  \u201CHi\u201D   there\n", tokenizer, 100, 50, std::nullopt, english),
              (Chunks{{"\"Hi\" there", false}}));
}

TEST(PocketTtsSynthesizerTextTest, ChunkingMergesSentencesUpToTheTarget) {
    const auto& tokenizer = characterTokenizer();
    const std::string text = "One two three four five. Six seven eight nine ten. Eleven twelve.";
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 200, 30, std::nullopt, english),
              (Chunks{{"One two three four five.", false},
                      {"Six seven eight nine ten.", false},
                      {"Eleven twelve.", false}}));
    // Each sentence is 25 tokens, so none merge at target 30. At 60 the first two join as 50
    // characters and 51 tokens, while adding the third would make 66 characters.
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 200, 60, std::nullopt, english),
              (Chunks{{"One two three four five. Six seven eight nine ten.", false}, {"Eleven twelve.", false}}));
}

TEST(PocketTtsSynthesizerTextTest, ChunkingSplitsOversizedSentences) {
    const auto& tokenizer = characterTokenizer();
    const std::string text = "a1 b1 c1 d1 e1, a2 b2 c2 d2 e2, a3 b3 c3 d3 e3.";
    // One clause fits (16 tokens), two do not (32); mid-sentence pieces merge only
    // with each other and only within the target.
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 30, std::nullopt, std::nullopt, english),
              (Chunks{{"a1 b1 c1 d1 e1,", false}, {"a2 b2 c2 d2 e2,", true}, {"a3 b3 c3 d3 e3.", true}}));
    // At 40 the first two clauses, 31 characters and 32 tokens, fit together, and the third stays
    // a separate mid-sentence chunk.
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 40, std::nullopt, std::nullopt, english),
              (Chunks{{"a1 b1 c1 d1 e1, a2 b2 c2 d2 e2,", false}, {"a3 b3 c3 d3 e3.", true}}));
}

TEST(PocketTtsSynthesizerTextTest, MidSentencePiecesMergeWhenTheyFitAsMidSentence) {
    const auto& tokenizer = characterTokenizer();
    // Fitted on their own, two-word pieces carry the short-text padding (15 tokens),
    // so "aa bb cc dd ee ff" splits in three; merged as mid-sentence text, without
    // padding, capital or full stop, the last two take 12 tokens.
    EXPECT_EQ(Synth::chunkTextWithMetadata("aa bb cc dd ee ff", tokenizer, 15, std::nullopt, std::nullopt, english),
              (Chunks{{"aa bb", false}, {"cc dd ee ff", true}}));
    // splitOversizedSentence on its own stops at the three pieces that each fit alone; only the
    // later merge in chunkTextWithMetadata joins the last two.
    EXPECT_EQ(Synth::splitOversizedSentence("aa bb cc dd ee ff", tokenizer, 15, std::nullopt, english),
              (Strings{"aa bb", "cc dd", "ee ff"}));
}

TEST(PocketTtsSynthesizerTextTest, ChunkingCountsTheCacheSum) {
    const auto& tokenizer = characterTokenizer();
    // 16 tokens + position + 57 reserved frames: 512 at position 439, 513 at 440.
    const std::string text = "a1 b1 c1 d1 e1.";
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 100, std::nullopt, 439, english), (Chunks{{text, false}}));
    // At 440 the single chunk would need 513 positions, so it falls back to word chunks and flags
    // the second as mid-sentence.
    EXPECT_EQ(Synth::chunkTextWithMetadata(text, tokenizer, 100, std::nullopt, 440, english),
              (Chunks{{"a1 b1 c1", false}, {"d1 e1.", true}}));
}

TEST(PocketTtsSynthesizerTextTest, ChunkingSurvivesAnyBytes) {
    const auto& tokenizer = characterTokenizer();
    // Invalid leading bytes and a truncated trailing sequence must not throw, and the first chunk
    // starts with the UTF-8 replacement character.
    const auto chunks = Synth::chunkTextWithMetadata("\xFF\xFE ok. \xC3", tokenizer, 10, 5, 500, english);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().text.substr(0, 3), "\xEF\xBF\xBD");
    // A lone truncated sequence becomes one replacement character, then gets the short-text pad
    // and a full stop.
    EXPECT_EQ(Synth::normalizeText("\xE2\x82", false, english).text, std::string(8, ' ') + "\xEF\xBF\xBD.");
}

TEST(PocketTtsSynthesizerTextTest, EmbedTokensClampsWithAWarning) {
    // A three-row table of 1024 rising floats per row, so each row's first and last values
    // identify it.
    PocketTtsConstantsBundle constants{{}, testsupport::pocket_tts::ramp(3 * 1024), characterTokenizer(), {}};
    testsupport::CapturedLog log("PocketTtsSynthesizer");
    // Token 3 clamps to the last row and -1 to the first, and each logs one warning naming the
    // valid range.
    const auto rows = Synth::embedTokens({2, 0, 3, -1}, constants);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0].front(), 2048.0F);
    EXPECT_EQ(rows[0].back(), 3071.0F);
    EXPECT_EQ(rows[1].front(), 0.0F);
    EXPECT_EQ(rows[2], rows[0]);
    EXPECT_EQ(rows[3], rows[1]);
    EXPECT_EQ(log.messages(), (Strings{"Token ID 3 out of range [0, 3), clamping",
                                       "Token ID -1 out of range [0, 3), clamping"}));
    EXPECT_TRUE(Synth::embedTokens({}, constants).empty());
    // A table one float short of a single row makes any lookup fail, even for token 0.
    constants.textEmbedTable.resize(1023);
    EXPECT_EQ(failureText([&] { Synth::embedTokens({0}, constants); }),
              "Processing failed: text embedding table has 1023 floats, expected at least 1024");
}

TEST(PocketTtsSynthesizerTextTest, StepTensors) {
    const auto latent = testsupport::pocket_tts::ramp(32, 1);
    // The ramp starts at 1, so the first of the 32 values is 1 and the last is 32.
    const auto sequence = Synth::createSequenceFromLatent(latent);
    EXPECT_EQ(sequence->shape(), (platform::ml::MLShape{1, 1, 32}));
    EXPECT_EQ(sequence->dataType(), platform::ml::MLMultiArrayDataType::float32);
    EXPECT_EQ(sequence->value(31), 32.0);
    const auto bos = Synth::createBosEmbedding(latent);
    EXPECT_EQ(bos->shape(), (platform::ml::MLShape{32}));
    EXPECT_EQ(bos->value(0), 1.0);
    const auto nan = Synth::createNaNSequence();
    EXPECT_EQ(nan->shape(), (platform::ml::MLShape{1, 1, 32}));
    // Every element must carry the standard single-precision quiet NaN bit pattern, not just any
    // NaN.
    for (const float value : nan->storage<float>()) EXPECT_EQ(std::bit_cast<std::uint32_t>(value), 0x7FC00000U);
    const std::vector<float> short31(31);
    // A latent one float short is rejected by both builders, each under its own label.
    EXPECT_EQ(failureText([&] { Synth::createSequenceFromLatent(short31); }),
              "Processing failed: latent has 31 floats, expected 32");
    EXPECT_EQ(failureText([&] { Synth::createBosEmbedding(short31); }),
              "Processing failed: BOS embedding has 31 floats, expected 32");
}

}  // namespace
}  // namespace tessaro
