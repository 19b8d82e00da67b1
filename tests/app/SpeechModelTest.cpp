/*
 * Checks the speech-model enum: its two cases in declaration order, and for each case its raw
 * string, display name, ASR model version and download repository. It also checks that parsing
 * accepts only exact raw strings, and that the coded form is the raw string in quotes.
 */
#include "app/SpeechModel.hpp"

#include <gtest/gtest.h>

using namespace quenly;

TEST(SpeechModelTest, CasesInOrderWithRawValuesNamesVersionsAndRepositories) {
    ASSERT_EQ(allCases<SpeechModel>().size(), 2u);
    EXPECT_EQ(allCases<SpeechModel>()[0], SpeechModel::v3);
    EXPECT_EQ(allCases<SpeechModel>()[1], SpeechModel::ultra);

    EXPECT_EQ(rawValue(SpeechModel::v3), "v3");
    EXPECT_EQ(rawValue(SpeechModel::ultra), "ultra");
    EXPECT_EQ(displayName(SpeechModel::v3), "Parakeet V3");
    EXPECT_EQ(displayName(SpeechModel::ultra), "Parakeet Ultra");
    EXPECT_EQ(modelVersion(SpeechModel::v3), AsrModelVersion::v3);
    EXPECT_EQ(modelVersion(SpeechModel::ultra), AsrModelVersion::ultra);
    EXPECT_EQ(repository(SpeechModel::v3), tessaro::Repo::parakeetV3);
    EXPECT_EQ(repository(SpeechModel::ultra), tessaro::Repo::parakeetUltra);
}

TEST(SpeechModelTest, ParsesOnlyExactRawValues) {
    EXPECT_EQ(fromRawValue<SpeechModel>("v3"), SpeechModel::v3);
    EXPECT_EQ(fromRawValue<SpeechModel>("ultra"), SpeechModel::ultra);
    // Matching is exact. A change of case, extra whitespace on either side, empty text, an unknown
    // version or a repository-style name all give nullopt rather than a near match.
    for (const char* text : {"", "V3", "Ultra", "ultra ", " v3", "v2", "parakeetV3"})
        EXPECT_EQ(fromRawValue<SpeechModel>(text), std::nullopt) << text;
}

TEST(SpeechModelTest, CodedAsItsRawString) {
    EXPECT_EQ(encodedRawValue(SpeechModel::ultra), "\"ultra\"");
    EXPECT_EQ(decodedRawValue<SpeechModel>("\"v3\""), SpeechModel::v3);
    // An unknown value inside well-formed quoted text throws DecodingError, while fromRawValue
    // returns nullopt for the same input.
    EXPECT_THROW(decodedRawValue<SpeechModel>("\"v4\""), DecodingError);
}
