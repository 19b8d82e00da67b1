/*
 * Exercises SlidingWindowTranscript in two ways. Its static helpers (frame offsets, joining
 * volatile text, picking the rendered last word) are checked against tables. A transcript is also
 * driven through accumulate, update, setLastRenderedWord, removeDroppedText, dropPreviousTokens,
 * startStream and reset. The state tests depend on call order: update moves the volatile text to
 * the confirmed text only when its second argument is true, so transcriptWith feeds the confirmed
 * text first and the volatile text second.
 */
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowTranscript.hpp"

#include <gtest/gtest.h>

using tessaro::RescoringResult;
using tessaro::SlidingWindowTranscript;

namespace {

RescoringResult replacement(std::string original, std::optional<std::string> word, bool shouldReplace = true) {
    // Fills the result positionally: the original text, a 0.0f value, the replacement word, an
    // empty optional, the replace flag and a fixed label.
    return {std::move(original), 0.0f, std::move(word), std::nullopt, shouldReplace, "test"};
}

// A transcript whose windows gave `confirmed`, then `volatileText`, with `tokens` held.
SlidingWindowTranscript transcriptWith(const std::string& confirmed, const std::string& volatileText,
                                       std::vector<std::int64_t> tokens = {1, 2, 3, 4}) {
    SlidingWindowTranscript transcript;
    // The tokens go in with no timestamps, so each held token gets a -1 timestamp, as the token
    // test below shows.
    transcript.accumulate(tokens, {});
    // With confirmed "the start" and volatile "next words", the first update leaves "the start"
    // volatile. The second update, flagged true, promotes it to confirmed and makes "next words"
    // volatile. With no confirmed text, only one unflagged update runs.
    if (!confirmed.empty()) transcript.update(confirmed, false);
    transcript.update(volatileText, !confirmed.empty());
    return transcript;
}

TEST(SlidingWindowTranscriptTest, GlobalFrameOffsetsCountWholeFrames) {
    // Offsets count whole 1280-sample frames, rounded down: 1279 adds 0, 1280 adds 1, and 144000 /
    // 1280 = 112.5 adds 112, turning {0, 5} into {112, 117}.
    const std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> cases{
        {0, {0, 5}}, {1279, {0, 5}}, {1280, {1, 6}}, {144000, {112, 117}}};
    for (const auto& [start, expected] : cases) {
        EXPECT_EQ(SlidingWindowTranscript::applyGlobalFrameOffset({0, 5}, start), expected) << start;
    }
    EXPECT_TRUE(SlidingWindowTranscript::applyGlobalFrameOffset({}, 144000).empty());
}

TEST(SlidingWindowTranscriptTest, VolatileTextJoinsTheNonEmptyParts) {
    // Parts are joined with one space, and an empty part adds neither itself nor a space.
    EXPECT_EQ(SlidingWindowTranscript::appendingVolatile("a b", "c"), "a b c");
    EXPECT_EQ(SlidingWindowTranscript::appendingVolatile("", "c"), "c");
    EXPECT_EQ(SlidingWindowTranscript::appendingVolatile("a", ""), "a");
    EXPECT_EQ(SlidingWindowTranscript::appendingVolatile("", ""), "");
}

TEST(SlidingWindowTranscriptTest, TheRenderedLastWordFollowsAnAppliedReplacement) {
    struct Case {
        std::string raw;
        std::string rendered;
        std::vector<RescoringResult> replacements;
        std::optional<std::string> word;
    };
    // The rows expect a matching replacement to win despite case and trailing punctuation ("OK"
    // against "ok."). An empty or missing replacement word, a false replace flag, or a replacement
    // of another word falls back to the rendered text's last word, punctuation kept. With two
    // matches the later one wins. An empty raw text, or an empty rendered text with no
    // replacement, gives no word.
    const std::vector<Case> cases{
        {"ok.", "okay.", {replacement("OK", "okay")}, "okay"},
        {"ok.", "fine okay.", {replacement("OK", "")}, "okay."},
        {"ok.", "fine okay.", {replacement("OK", std::nullopt)}, "okay."},
        {"say jon", "say John", {replacement("jon", "John")}, "John"},
        {"say jon", "say John", {replacement("jon", "Jan", false)}, "John"},
        {"say jon", "say Jon", {replacement("jon", "Jonny"), replacement("JON!", "Jonathan")}, "Jonathan"},
        {"say jon", "say jon", {replacement("say", "said")}, "jon"},
        {"  hello  world ", "", {}, std::nullopt},
        {"", "anything", {replacement("", "x")}, std::nullopt},
        {"hello world", "hello world", {}, "world"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(SlidingWindowTranscript::renderedLastWord(row.raw, row.rendered, row.replacements), row.word)
            << row.raw;
    }
}

TEST(SlidingWindowTranscriptTest, DroppedTokensLeaveTheEndOfTheText) {
    struct Case {
        std::string confirmed;
        std::string volatileText;
        std::string dropped;
        std::optional<std::string> lastWord;
        std::string confirmedAfter;
        std::string volatileAfter;
    };
    // The dropped text comes off the end of the volatile text when it ends there, else off the end
    // of the confirmed text, so "the start" loses "start". It must match whole words, so "word"
    // leaves "hello world" alone. A set last rendered word stands in for the raw word, so dropping
    // "jon" removes "John". With an empty volatile text, the whole confirmed text can go.
    const std::vector<Case> cases{
        {"", "good morning hello world", "world", std::nullopt, "", "good morning hello"},
        {"", "good morning", "good morning", std::nullopt, "", ""},
        {"the start", "next words", "start", std::nullopt, "the", "next words"},
        {"the start", "start", "start", std::nullopt, "the start", ""},  // the volatile text first
        {"", "say John", "jon", "John", "", "say"},                      // the word as it was published
        {"", "hello world", "word", std::nullopt, "", "hello world"},    // not at a word boundary
        {"", "hello world", "", std::nullopt, "", "hello world"},
        {"all of it", "", "all of it", std::nullopt, "", ""},
    };
    for (const auto& row : cases) {
        auto transcript = transcriptWith(row.confirmed, row.volatileText);
        transcript.setLastRenderedWord(row.lastWord);
        transcript.removeDroppedText(row.dropped);
        EXPECT_EQ(transcript.confirmedTranscript(), row.confirmedAfter) << row.dropped;
        EXPECT_EQ(transcript.volatileTranscript(), row.volatileAfter) << row.dropped;
    }
}

TEST(SlidingWindowTranscriptTest, OnlyFewerTokensThanHeldAreDropped) {
    SlidingWindowTranscript transcript;
    // Four tokens with three timestamps: the missing timestamp is padded with -1.
    transcript.accumulate({1, 2, 3, 4}, {10, 11, 12});
    EXPECT_EQ(transcript.accumulatedTokenTimestamps(), (std::vector<std::int64_t>{10, 11, 12, -1}));
    // A count covering every held token, a count of zero or a negative count drops nothing and
    // leaves all four tokens held.
    EXPECT_TRUE(transcript.dropPreviousTokens(4).empty());  // all of them: nothing
    EXPECT_TRUE(transcript.dropPreviousTokens(0).empty());
    EXPECT_TRUE(transcript.dropPreviousTokens(-1).empty());
    // Dropping 2 of the 4 returns the last two tokens and trims the timestamps to the same length.
    EXPECT_EQ(transcript.dropPreviousTokens(2), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(transcript.accumulatedTokens(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(transcript.accumulatedTokenTimestamps(), (std::vector<std::int64_t>{10, 11}));
    // Two tokens with three timestamps: the extra timestamp is cut, so both lists keep the same
    // length.
    transcript.accumulate({5, 6}, {20, 21, 22});  // extra frames are cut
    EXPECT_EQ(transcript.accumulatedTokenTimestamps(), (std::vector<std::int64_t>{10, 11, 20, 21}));
}

TEST(SlidingWindowTranscriptTest, ConfirmedWindowsPromoteTheVolatileText) {
    SlidingWindowTranscript transcript;
    transcript.update("first", true);  // nothing volatile yet: the confirmed text stays empty
    EXPECT_EQ(transcript.confirmedTranscript(), "");
    EXPECT_EQ(transcript.volatileTranscript(), "first");
    // An empty unconfirmed update leaves the volatile text unchanged.
    transcript.update("", false);
    EXPECT_EQ(transcript.volatileTranscript(), "first");
    // Unconfirmed text is appended to the volatile text after a space.
    transcript.update("second", false);
    EXPECT_EQ(transcript.volatileTranscript(), "first second");
    // A confirmed update moves the current volatile text to the end of the confirmed text and
    // starts the volatile text anew with the given text.
    transcript.update("third", true);
    EXPECT_EQ(transcript.confirmedTranscript(), "first second");
    EXPECT_EQ(transcript.volatileTranscript(), "third");
    // An empty confirmed update still promotes, leaving the volatile text empty.
    transcript.update("", true);
    EXPECT_EQ(transcript.confirmedTranscript(), "first second third");
    EXPECT_EQ(transcript.volatileTranscript(), "");
    EXPECT_EQ(transcript.text(), "first second third");

    transcript.accumulate({1}, {0});
    transcript.setLastRenderedWord("third");
    // startStream clears the held tokens and the last rendered word but keeps the text; only reset
    // clears the text.
    transcript.startStream();
    EXPECT_TRUE(transcript.accumulatedTokens().empty());
    EXPECT_EQ(transcript.lastWindowRenderedLastWord(), std::nullopt);
    EXPECT_EQ(transcript.text(), "first second third");
    transcript.reset();
    EXPECT_EQ(transcript.text(), "");
}

}  // namespace
