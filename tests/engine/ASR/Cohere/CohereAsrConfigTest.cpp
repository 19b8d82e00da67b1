/*
 * Checks the Cohere language table in its declared order. Each language must round-trip through
 * its raw code and have a fixed English name and token id. Its prompt is a fixed ten-id sequence
 * with the language id at positions 4 and 5. The special token ids are also pinned down; most of
 * the prompt's fixed ids are among them (13764, 7, 4, 16, 5, 9, 11, 13).
 */
#include "engine/ASR/Cohere/CohereAsrConfig.hpp"

#include <gtest/gtest.h>

namespace Cohere = tessaro::CohereAsrConfig;
using Cohere::Language;

namespace {

struct LanguageCase {
    Language language;
    std::string_view rawValue;
    std::string_view name;
    int id;
};

}  // namespace

TEST(CohereAsrConfigTest, EveryLanguageHasItsRawValueNameIdAndPrompt) {
    const std::vector<LanguageCase> cases{
        {Language::english, "en", "English", 62},        {Language::french, "fr", "French", 69},
        {Language::german, "de", "German", 76},          {Language::spanish, "es", "Spanish", 169},
        {Language::italian, "it", "Italian", 97},        {Language::portuguese, "pt", "Portuguese", 149},
        {Language::dutch, "nl", "Dutch", 60},            {Language::polish, "pl", "Polish", 148},
        {Language::greek, "el", "Greek", 77},            {Language::arabic, "ar", "Arabic", 28},
        {Language::japanese, "ja", "Japanese", 98},      {Language::chinese, "zh", "Chinese", 50},
        {Language::vietnamese, "vi", "Vietnamese", 194}, {Language::korean, "ko", "Korean", 110},
    };
    ASSERT_EQ(Cohere::allLanguages.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& expected = cases[index];
        SCOPED_TRACE(expected.rawValue);
        EXPECT_EQ(Cohere::allLanguages[index], expected.language);
        EXPECT_EQ(Cohere::rawValue(expected.language), expected.rawValue);
        EXPECT_EQ(Cohere::englishName(expected.language), expected.name);
        EXPECT_EQ(Cohere::tokenId(expected.language), expected.id);
        EXPECT_EQ(Cohere::languageFromRawValue(expected.rawValue), expected.language);
        EXPECT_EQ(Cohere::promptSequence(expected.language),
                  (std::vector<int>{13764, 7, 4, 16, expected.id, expected.id, 5, 9, 11, 13}));
    }
    // Lookup is exact and case-sensitive, and "gr" is not accepted as another code for Greek,
    // which is "el".
    for (const std::string_view unknown : {"EN", "eng", "", "gr"}) {
        EXPECT_EQ(Cohere::languageFromRawValue(unknown), std::nullopt) << unknown;
    }
}

TEST(CohereAsrConfigTest, SpecialTokens) {
    namespace T = Cohere::SpecialTokens;
    // The two lists pair up by position, so each named constant is checked against one expected
    // id.
    EXPECT_EQ((std::vector<int>{T::unkToken, T::noSpeechToken, T::padToken, T::eosToken, T::startToken, T::pnc,
                                T::startOfContext, T::noitn, T::notimestamp, T::nodiarize, T::emoUndefined,
                                T::wordBoundary}),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 9, 11, 13, 16, 13764}));
}
