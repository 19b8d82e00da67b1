/*
 * Pins the NeuTTS model numbers, speakers and emotions. The sample rate of 24,000 and the hop of
 * 480 mean 50 codec codes per second of audio.
 */
#include "engine/TTS/NeuTts/NeuTtsConstants.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace tessaro {
namespace {

TEST(NeuTtsConstantsTest, HoldTheModelNumbers) {
    EXPECT_EQ(NeuTtsConstants::sampleRate, 24000);
    EXPECT_EQ(NeuTtsConstants::hopLength, 480);
    EXPECT_EQ(NeuTtsConstants::codebookSize, 65536);
    EXPECT_EQ(NeuTtsConstants::prefillLength, 768);
    EXPECT_EQ(NeuTtsConstants::maxContext, 2048);
    EXPECT_EQ(NeuTtsConstants::maxCodecCodes, 2000);
    EXPECT_EQ(NeuTtsConstants::temperature, 1.0F);
    EXPECT_EQ(NeuTtsConstants::topK, 50);
    EXPECT_EQ(NeuTtsConstants::minNewTokens, 50);
    EXPECT_EQ(NeuTtsConstants::layerCount, 28);
    // Only the product is pinned. With maxContext at 2048, kvHeads times headDim must equal 512.
    EXPECT_EQ(NeuTtsConstants::kvHeads * NeuTtsConstants::maxContext * NeuTtsConstants::headDim, 1048576);
    EXPECT_EQ(NeuTtsConstants::defaultSpeaker, "emily");
    EXPECT_EQ(NeuTtsConstants::defaultEmotion, "neutral");
}

// The order of both lists is checked exactly, not just their contents.
TEST(NeuTtsConstantsTest, ListSpeakersAndEmotionsInOrder) {
    EXPECT_EQ(std::vector<std::string_view>(NeuTtsConstants::speakers.begin(), NeuTtsConstants::speakers.end()),
              (std::vector<std::string_view>{"emily", "paul", "sophie", "steven"}));
    EXPECT_EQ(std::vector<std::string_view>(NeuTtsConstants::emotions.begin(), NeuTtsConstants::emotions.end()),
              (std::vector<std::string_view>{"angry", "disgusted", "fearful", "happy", "neutral", "sad", "surprised"}));
}

}  // namespace
}  // namespace tessaro
