/*
 * Checks AsrManager's static seam helpers, which read word pieces where a U+2581 mark or a leading
 * space starts a word. The helpers find the trailing word, tell punctuation pieces apart, measure
 * word extents and reduce pieces to lowercase word cores. reconcileFinalWindowSeam returns how
 * many tokens to drop on each side of the seam between a previous and a current window. reconcile
 * hands it token ids from 1 for the previous window and from 101 for the current one.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"

#include <gtest/gtest.h>

using tessaro::AsrManager;

namespace {

using Pieces = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;

const std::string M = "\u2581";  // the word-boundary mark

// Token ids 1, 2, 3, ... for the previous window and 101, 102, ... for the
// current one, so no current token equals a previous one.
Frames ids(std::size_t count, std::int64_t first) {
    Frames values;
    for (std::size_t index = 0; index < count; ++index) values.push_back(first + static_cast<std::int64_t>(index));
    return values;
}

AsrManager::SeamReconciliation reconcile(const Pieces& previous, const Frames& previousFrames, std::int64_t w,
                                         const Pieces& current, const Frames& currentFrames,
                                         const Pieces& suppressed = {}, const Frames& suppressedFrames = {}) {
    // The current pieces come before the previous pieces in the argument list, and the last two
    // arguments are fixed at 5 and 10.
    return AsrManager::reconcileFinalWindowSeam(ids(previous.size(), 1), previousFrames, w, ids(current.size(), 101),
                                                currentFrames, current, previous, suppressed, suppressedFrames, 5, 10);
}

}  // namespace

TEST(AsrManagerSeamsTest, TrailingWordStart) {
    // A start is returned only when some piece after index 0 starts a word, so {the, re} gives
    // nothing. A leading space counts as a start, and a trailing "." does not.
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", M + "cat", "s"}), 1u);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", "re"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"ab", "cd"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"ab", " cd", "."}), 1u);
}

TEST(AsrManagerSeamsTest, PunctuationPieces) {
    struct Case {
        std::string piece;
        bool punctuation;
    };
    // The mark alone or an empty piece is not punctuation. Punctuation with one mark, or padded by
    // spaces, counts as punctuation, while a doubled mark before "." does not.
    for (const Case& c : std::vector<Case>{{M, false},
                                           {"", false},
                                           {M + "a", false},
                                           {M + "?!", true},
                                           {"\u2019", true},
                                           {M + M + ".", false},
                                           {" , ", true}}) {
        EXPECT_EQ(AsrManager::isPunctuationPiece(c.piece), c.punctuation) << c.piece;
    }
}

TEST(AsrManagerSeamsTest, WordStartsAndExtents) {
    // A mark followed by "'" starts a word only when a continuation piece follows; "," never does.
    // "go" has no start, while " go" has one.
    EXPECT_TRUE(AsrManager::startsWordPiece({M + "'", "em"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + "'", M + "em"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + "'"}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({M + ","}, 0));
    EXPECT_FALSE(AsrManager::startsWordPiece({"go"}, 0));
    EXPECT_TRUE(AsrManager::startsWordPiece({" go"}, 0));
    // Apostrophe pieces stay in the word, so "don't" spans 3 pieces. "." and "-" end a word at 1,
    // and an empty piece does not end it (3).
    EXPECT_EQ(AsrManager::wordExtent({M + "don", "'", "t", M + "go"}, 0), 3u);
    EXPECT_EQ(AsrManager::wordExtent({M + "end", ".", M + "so"}, 0), 1u);
    EXPECT_EQ(AsrManager::wordExtent({M + "well", "-", M + "known"}, 0), 1u);
    EXPECT_EQ(AsrManager::wordExtent({M + "a", "", "b"}, 0), 3u);
}

TEST(AsrManagerSeamsTest, WordCoresWordsAndFirstWord) {
    // The core is lowercased, U+2019 becomes an ASCII apostrophe, and trailing punctuation goes. A
    // word of punctuation only gives "", and non-ASCII capitals are lowercased too.
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "Don", "\u2019", "t", "!"}), "don't");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "...", "?"}), "");
    EXPECT_EQ(AsrManager::wordCore(Pieces{M + "\u00c9T\u00c9"}), "\u00e9t\u00e9");
    // With 2 as the last argument, only pieces 0 and 1 are read, so the second word is "b" without
    // "c". Each word carries the frame of its first piece.
    EXPECT_EQ(AsrManager::words({M + "a", M + "b", "c"}, {3, 7, 9}, 2),
              (std::vector<AsrManager::WordAt>{{"a", 3}, {"b", 7}}));
    // The leading fragment "x" and the punctuation-only word "," yield no word.
    EXPECT_EQ(AsrManager::words({"x", M + ",", M + "b"}, {1, 2, 3}, 10), (std::vector<AsrManager::WordAt>{{"b", 3}}));
    // The leading fragment "me" is skipped, and the pieces of the first real word are returned;
    // pieces with no word start give nothing.
    EXPECT_EQ(AsrManager::firstWordPieces({"me", M + "now", "s", M + "then"}), (Pieces{M + "now", "s"}));
    EXPECT_TRUE(AsrManager::firstWordPieces({"me", ","}).empty());
}

TEST(AsrManagerSeamsTest, GuardFailuresDropNothing) {
    const Pieces previous{M + "go", M + "home"};
    const Frames frames{10, 20};
    const Pieces current{M + "home"};
    // Each call breaks one condition and expects {0, 0}: w of 0, w equal to the two previous
    // pieces, one frame for two previous pieces, no current pieces, and two current frames for one
    // current piece.
    EXPECT_EQ(reconcile(previous, frames, 0, current, {21}), (AsrManager::SeamReconciliation{0, 0}));
    EXPECT_EQ(reconcile(previous, frames, 2, current, {21}), (AsrManager::SeamReconciliation{0, 0}));
    EXPECT_EQ(reconcile(previous, {10}, 1, current, {21}), (AsrManager::SeamReconciliation{0, 0}));
    EXPECT_EQ(reconcile(previous, frames, 1, {}, {}), (AsrManager::SeamReconciliation{0, 0}));
    EXPECT_EQ(reconcile(previous, frames, 1, current, {21, 22}), (AsrManager::SeamReconciliation{0, 0}));
}

TEST(AsrManagerSeamsTest, ReconcilingTheWordCutByTheSeam) {
    struct Case {
        std::string name;
        Pieces previous;
        Frames previousFrames;
        std::int64_t w;
        Pieces current;
        Frames currentFrames;
        Pieces suppressed;
        Frames suppressedFrames;
        AsrManager::SeamReconciliation expected;
    };
    // "went" ends in the fragment "ho" at frame 20, and its rows use w = 2.
    const Pieces went{M + "I", M + "went", M + "ho"};
    // The expected pair counts drops from the previous window, then from the current one. The
    // fragment "ho" gives way to "home" when the current text reaches frame 30, but not 24. A
    // repeat of "home" at frame 21 is dropped from the current window, in one piece or two, but
    // not at frame 31. A suppressed "home" drops nothing, and a leading fragment "me" is dropped.
    // Punctuation after a repeated word, and an earlier repeated word, are dropped with it.
    const std::vector<Case> cases{
        {"current does not reach beyond the previous window", went, {10, 14, 20}, 2, {M + "home", M + "now"},
         {20, 24}, {}, {}, {0, 0}},
        {"the previous fragment ho gives way to home", went, {10, 14, 20}, 2, {M + "home", M + "now"}, {20, 30}, {}, {},
         {1, 0}},
        {"the same word again at the same frame", {M + "go", M + "home"}, {10, 20}, 1, {M + "home", M + "now"},
         {21, 40}, {}, {}, {0, 1}},
        {"the same word too far away", {M + "go", M + "home"}, {10, 20}, 1, {M + "home", M + "now"}, {31, 40}, {}, {},
         {0, 0}},
        {"the word again in two pieces", {M + "go", M + "home"}, {10, 20}, 1, {M + "ho", "me", M + "now"},
         {21, 22, 40}, {}, {}, {0, 2}},
        {"the suppressed tokens show the word", {M + "go", M + "home"}, {10, 20}, 1, {M + "ho", "me", M + "now"},
         {21, 22, 40}, {M + "home"}, {22}, {0, 0}},
        {"a leading fragment is always dropped", went, {10, 14, 20}, 2, {"me", M + "now"}, {21, 30}, {}, {}, {0, 1}},
        {"punctuation after a repeated word that ended in punctuation", {M + "go", M + "home", "."}, {10, 20, 21}, 1,
         {M + "home", ".", M + "now"}, {21, 22, 40}, {}, {}, {0, 2}},
        {"a word of the previous window repeated before the trailing word", {M + "go", M + "home"}, {10, 20}, 1,
         {M + "go", M + "home", M + "now"}, {11, 21, 40}, {}, {}, {0, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reconcile(c.previous, c.previousFrames, c.w, c.current, c.currentFrames, c.suppressed,
                            c.suppressedFrames),
                  c.expected)
            << c.name;
    }
}
