#include "tests/engine/TTS/Chatterbox/ChatterboxSynthesizerFixture.hpp"

namespace tessaro {
namespace {

using namespace chatterbox_test;

// Where generation ends: the windows' budgets, the end of speech and the analyzer's forced stop.
class ChatterboxSynthesizerBudgetTest : public ChatterboxSynthesizerFixture {};

TEST_F(ChatterboxSynthesizerBudgetTest, TheTextMustLeaveRoomForTheStartPositions) {
    // One letter is one id, the tag and the full stop two more.
    std::string fits(216, 'a');
    ASSERT_EQ(textIds(fits).size(), 220U);
    try {
        run(fits + "a");
        FAIL() << "221 ids were accepted";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
        EXPECT_EQ(error.tokens(), 221);
        EXPECT_EQ(error.max(), 220);
    }
    EXPECT_EQ(Scripted::predictionCount(), 0U);

    // L = 256: the budget is 767 tokens, all kept, and the flow window is checked after the loop.
    Scripted::script(0, {{6561, 5, 9, 7000, 11, 13}, true, 0.0F});
    try {
        run(fits, greedy);
        FAIL() << "767 tokens fitted the flow window";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.errorCase(), ChatterboxError::Case::generationTooLong);
        EXPECT_EQ(error.tokens(), 511);  // of 767 draws, 6561 and 7000 are fed back, never kept
        EXPECT_EQ(error.max(), 460);
    }
    const auto decodes = Scripted::decodeCalls();
    ASSERT_EQ(decodes.size(), 767U);
    EXPECT_EQ(decodes[0].embeds[0], cb::tableValue(1, 6561, 0) + cb::tableValue(3, 1, 0));
    EXPECT_EQ(decodes[3].embeds[0], cb::tableValue(1, 7000, 0) + cb::tableValue(3, 4, 0));
    EXPECT_EQ(decodes.back().curLen, 256 + 766);
    EXPECT_TRUE(Scripted::flowCalls().empty());
}

TEST_F(ChatterboxSynthesizerBudgetTest, EndOfSpeechFirstIsNoSpeech) {
    Scripted::script(0, {{}});
    EXPECT_EQ(failure([] { run("a"); }), "Chatterbox synthesis failed: no speech tokens generated");
    EXPECT_TRUE(Scripted::decodeCalls().empty());
}

TEST_F(ChatterboxSynthesizerBudgetTest, ARepeatedTokenForcesTheEndOfSpeech) {
    Scripted::script(0, {{5, 5, 9, 11}});
    const auto result = run("a", greedy);
    EXPECT_EQ(flowSpeech(), (std::vector<std::int32_t>{5, 5}));
    EXPECT_EQ(result.drawnTokenCount, 3);
}


TEST_F(ChatterboxSynthesizerBudgetTest, EqualInputsGiveEqualTokensAndSamples) {
    Scripted::script(0, {{5, 9, 11, 20, 30}, false, 0.1F, true});
    const Sampling loose{0.5F, 1.0F, 1.2F, 0.0F, 0.9F};
    const auto first = run(shared(), "ab", loose, "en", 7);
    const auto second = run(shared(), "ab", loose, "en", 7);
    EXPECT_EQ(first.samples, second.samples);
    const auto flows = Scripted::flowCalls();
    ASSERT_EQ(flows.size(), 2U);
    EXPECT_EQ(flows[0].tokens, flows[1].tokens);
    EXPECT_EQ(flows[0].z, flows[1].z);
}

}  // namespace
}  // namespace tessaro
