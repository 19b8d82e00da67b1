/*
 * Pins the per-variant table: the order of allDudevaRerVariants, raw names and their parsing,
 * repository, default voice, the voices-subdirectory flag, and the voice lists. It then checks the
 * shape of voice names and the shared constants.
 */
#include "engine/TTS/DudevaRer/DudevaRerVariant.hpp"

#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tessaro;

namespace {

TEST(DudevaRerVariantTest, Cases) {
    struct Case {
        DudevaRerVariant variant;
        const char* raw;
        Repo repo;
        const char* voice;
        bool voicesSubdir;
        std::size_t voices;
        const char* firstVoice;
        const char* lastVoice;
    };
    // Rows must follow the order of allDudevaRerVariants, since each row is compared by index.
    const std::vector<Case> cases{
        {DudevaRerVariant::english, "english", Repo::dudevaRer, "af_heart", false, 54, "af_alloy", "zm_yunyang"},
        {DudevaRerVariant::mandarin, "mandarin", Repo::dudevaRerZh, "zf_001", true, 103, "af_maple", "zm_100"},
        {DudevaRerVariant::japanese, "japanese", Repo::dudevaRerJa, "jf_alpha", true, 5, "jf_alpha", "jm_kumo"},
        {DudevaRerVariant::spanish, "spanish", Repo::dudevaRer, "ef_dora", false, 3, "ef_dora", "em_santa"},
        {DudevaRerVariant::french, "french", Repo::dudevaRer, "ff_siwis", false, 1, "ff_siwis", "ff_siwis"},
    };
    ASSERT_EQ(allDudevaRerVariants.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(allDudevaRerVariants[index], c.variant);
        EXPECT_EQ(rawValue(c.variant), c.raw);
        EXPECT_EQ(dudevaRerVariantFromRawValue(c.raw), c.variant);
        EXPECT_EQ(repo(c.variant), c.repo);
        EXPECT_EQ(defaultVoice(c.variant), c.voice);
        EXPECT_EQ(useVoicesSubdir(c.variant), c.voicesSubdir);
        const auto voices = knownVoices(c.variant);
        EXPECT_EQ(voices.size(), c.voices);
        EXPECT_EQ(voices.front(), c.firstVoice);
        EXPECT_EQ(voices.back(), c.lastVoice);
        // Each default voice must be one of its own variant's known voices.
        EXPECT_NE(std::find(voices.begin(), voices.end(), defaultVoice(c.variant)), voices.end());
    }
    // Parsing is exact: a capitalised name and an empty string both give nullopt.
    EXPECT_EQ(dudevaRerVariantFromRawValue("English"), std::nullopt);
    EXPECT_EQ(dudevaRerVariantFromRawValue(""), std::nullopt);
}

TEST(DudevaRerVariantTest, VoiceListsAreWellFormedAndShared) {
    for (DudevaRerVariant variant : allDudevaRerVariants) {
        const auto voices = knownVoices(variant);
        for (std::string_view voice : voices) {
            // A name has at least four characters, with f or m second and an underscore third, as
            // in af_heart, and appears only once in its list.
            EXPECT_GT(voice.size(), 3u) << voice;
            EXPECT_TRUE(voice[1] == 'f' || voice[1] == 'm') << voice;
            EXPECT_EQ(voice[2], '_') << voice;
            EXPECT_EQ(std::count(voices.begin(), voices.end(), voice), 1) << voice;
        }
    }
    // Japanese, Spanish and French voices must all appear in the English list; Mandarin is left
    // out of this check.
    const auto english = knownVoices(DudevaRerVariant::english);
    for (DudevaRerVariant variant : {DudevaRerVariant::japanese, DudevaRerVariant::spanish, DudevaRerVariant::french}) {
        for (std::string_view voice : knownVoices(variant)) {
            EXPECT_NE(std::find(english.begin(), english.end(), voice), english.end()) << voice;
        }
    }
    // Fixed positions inside the Mandarin list, checked directly on the constant.
    EXPECT_EQ(DudevaRerConstants::mandarinVoices[3], "zf_001");
    EXPECT_EQ(DudevaRerConstants::mandarinVoices[58], "zm_009");
}

TEST(DudevaRerVariantTest, Constants) {
    EXPECT_EQ(DudevaRerConstants::bosTokenId, 0);
    // Start and end both use token 0, which is why the manager tests see 0 at each end of
    // inputIds.
    EXPECT_EQ(DudevaRerConstants::eosTokenId, 0);
    EXPECT_EQ(DudevaRerConstants::sampleRate, 24000);
    // Two tokens more than the phoneme limit leaves room for the start and end tokens.
    EXPECT_EQ(DudevaRerConstants::maxInputTokens, DudevaRerConstants::maxPhonemeLength + 2);
    // 130560 values make one voice pack; the manager test reads a pack of exactly this size.
    EXPECT_EQ(DudevaRerConstants::voicePackRows * DudevaRerConstants::voicePackCols, 130560);
    EXPECT_EQ(DudevaRerConstants::maxAcousticFrames, 2000);
    EXPECT_EQ(DudevaRerConstants::defaultSpeed, 1.0f);
    // These are the same five names the fixture copies into ANE-ja/assets.
    EXPECT_EQ(DudevaRerConstants::japaneseG2PFiles,
              (std::array<std::string_view, 5>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
}

}  // namespace
