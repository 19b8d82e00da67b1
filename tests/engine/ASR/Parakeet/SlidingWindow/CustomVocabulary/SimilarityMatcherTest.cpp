/*
 * Checks that comparing two texts prepared by the matcher always gives the same float as the
 * rescorer's one-off string similarity. Every ordered pair of the sample texts is compared. The
 * samples include the empty string, case variants, composed and decomposed accents, CRLF, invalid
 * UTF-8 bytes, stacked combining marks and an emoji sequence.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/SimilarityMatcher.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

// Prepared once, the texts must compare exactly as the one-off similarity does.
TEST(SimilarityMatcherTest, AgreesWithStringSimilarity) {
    const char* texts[] = {
        "", "abc", "Kubernetes", "kubernetes", "color", "colour", "caf\xC3\xA9", "cafe\xCC\x81", "CAF\xC3\x89",
        "a\r\nb", "a\nb", "acb", "kitten", "sitting", "\xFF\xFE", "\xFF", "e\xCC\x81\xCC\x81x", "\xC3\xA9\xCC\x81x",
        "na\xC3\xAFve", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok",
    };
    SimilarityMatcher matcher;
    // Each left text is prepared once and reused for all 20 right texts, 400 comparisons in all.
    for (const char* a : texts) {
        const auto first = matcher.prepare(a);
        for (const char* b : texts) {
            EXPECT_FLOAT_EQ(matcher.similarity(first, matcher.prepare(b)), VocabularyRescorer::stringSimilarity(a, b))
                << a << " / " << b;
        }
    }
}

}  // namespace
}  // namespace tessaro
