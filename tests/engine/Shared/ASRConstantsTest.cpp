/*
 * Checks the ASRConstants helpers: encoder frame counts from sample counts, the minimum sample
 * count for a rate, how punctuation token ids are picked from a vocabulary, and the fixed set of
 * sentence-final marks.
 */
#include "engine/Shared/ASRConstants.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

TEST(ASRConstantsTest, EncoderFramesRoundUp) {
    // Results are rounded toward positive infinity, not away from zero. For example, 240000 / 1280
    // = 187.5 gives 188, 1281 gives 2, -1 gives 0 and -1281 gives -1.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {240000, 188}, {1280, 1}, {1281, 2}, {0, 0}, {-1, 0}, {-1281, -1},
    };
    for (const auto& [samples, frames] : cases) {
        EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
    }
}

TEST(ASRConstantsTest, MinimumRequiredSamplesDropsTheFraction) {
    // Each expected value is three tenths of the rate: 16000 gives 4800, 44100 gives 13230 and
    // 22050 gives 6615.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(22050), 6615);
}

TEST(ASRConstantsTest, PunctuationTokenIdsStripOneLeadingMarkerOrSpace) {
    const std::unordered_map<std::int64_t, std::string> vocabulary{
        {1, "\u2581."},        // marker + full stop
        {2, "."},
        {3, "\u2581\u2581."},  // two markers
        {4, "\u3002"},
        {5, "\uFF01"},
        {6, " ?"},
        {7, "  ?"},
        {8, ". "},             // nothing trimmed at the end
        {9, "\u2581hello"},
        {10, "\uFF1F"},
    };
    // Id 3 is left out because only one leading marker is removed. Id 7 is left out because only
    // one space is removed. Id 8 is left out because trailing text is never trimmed. Id 9 is not
    // punctuation.
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<std::int64_t>{1, 2, 4, 5, 6, 10}));
    EXPECT_TRUE(ASRConstants::punctuationTokenIds({}).empty());
}

TEST(ASRConstantsTest, SentenceFinalPunctuationHoldsExactlySixMarks) {
    EXPECT_EQ(ASRConstants::sentenceFinalPunctuation(),
              (std::set<std::string, std::less<>>{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"}));
}

}  // namespace
}  // namespace tessaro
