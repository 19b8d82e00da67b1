/*
 * Tests discovery of the Mimi decoder's state keys from a model's description. Each case writes a
 * bundle with the given input and output features, loads it, and runs PocketTtsMimiKeys::discover
 * on it. The cases check four things: the [1, 1, 1920] output becomes the audio output, a state
 * input pairs with the output of the same name or else with one of the same shape, inputs without
 * a shape are not state, and unmatched shapes raise a DiscoveryError with a fixed message.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"

#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

namespace pocket = testsupport::pocket_tts;
using platform::ml::MLShape;
using Pairs = std::vector<PocketTtsMimiKeys::StatePair>;

const MLShape audio{1, 1, 1920};
const MLShape latent{1, 32, 1};
const MLShape history{1, 512, 6};

// Discovery runs while the temporary folder is still in scope, so the bundle exists when it is
// loaded; only the keys are returned.
PocketTtsMimiKeys discover(const std::vector<pocket::Feature>& inputs, const std::vector<pocket::Feature>& outputs) {
    const testsupport::TemporaryFolder folder;
    pocket::writeDescribedBundle(folder / "mimi_decoder.mlmodelc", inputs, outputs);
    return PocketTtsMimiKeys::discover(*platform::ml::MLModel::load(folder / "mimi_decoder.mlmodelc"));
}

// Any other exception type passes through; a discovery that succeeds yields the "no failure"
// sentinel.
std::string failureOf(const std::vector<pocket::Feature>& inputs, const std::vector<pocket::Feature>& outputs) {
    try {
        discover(inputs, outputs);
    } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
        return error.what();
    }
    return "no failure";
}

// "latent" is an input but gets neither a pair nor a shape entry, so the mapping and shapes cover
// exactly the 24 canonical state inputs, in their canonical order.
TEST(PocketTtsMimiKeysTest, OutputsBearingTheInputNamesPairWithThemInCanonicalOrder) {
    const auto canonical = pocket::mimiStateInputs();
    auto inputs = canonical;
    auto outputs = canonical;
    inputs.push_back({"latent", latent});
    outputs.push_back({"audio", audio});
    const auto keys = discover(inputs, outputs);
    EXPECT_EQ(keys.audioOutput, "audio");
    ASSERT_EQ(keys.stateMapping.size(), 24U);
    for (std::size_t index = 0; index < 24; ++index) {
        const std::string& name = canonical[index].name;
        EXPECT_EQ(keys.stateMapping[index], (PocketTtsMimiKeys::StatePair{name, name}));
        EXPECT_EQ(keys.stateShapes.at(name), *canonical[index].shape);
    }
    EXPECT_FALSE(keys.stateShapes.contains("latent"));
    EXPECT_EQ(keys.stateShapes.size(), 24U);
}

// out_7 goes to conv0_prev and out_12 to res0_conv0_prev, so numbered outputs are ordered by
// value, not text. "spare" has no number and stays unused. extra_state has no matching output, yet
// it still gets a shape entry and discovery does not fail. The shapeless "flag" is ignored.
TEST(PocketTtsMimiKeysTest, UnnamedOutputsPairByShapeInTrailingNumberOrder) {
    const auto keys = discover({{"latent", latent}, {"res0_conv0_prev", history}, {"conv0_prev", history},
                                {"extra_state", MLShape{3}}, {"attn0_offset", MLShape{1}}},
                               {{"out_12", history}, {"out_7", history}, {"pcm", audio}, {"attn0_offset", MLShape{1}},
                                {"spare", history}, {"flag", std::nullopt}});
    EXPECT_EQ(keys.audioOutput, "pcm");
    EXPECT_EQ(keys.stateMapping, (Pairs{{"attn0_offset", "attn0_offset"}, {"conv0_prev", "out_7"},
                                        {"res0_conv0_prev", "out_12"}}));
    EXPECT_EQ(keys.stateShapes.at("extra_state"), MLShape{3});
}

TEST(PocketTtsMimiKeysTest, ModelWithoutStateInputsHasAnEmptyMapping) {
    // "step" has no shape, so nothing counts as state and both collections stay empty.
    const auto keys = discover({{"step", std::nullopt}}, {{"audio", audio}, {"extra", history}});
    EXPECT_TRUE(keys.stateMapping.empty());
    EXPECT_TRUE(keys.stateShapes.empty());
}

TEST(PocketTtsMimiKeysTest, MissingOutputsFailWithTheirMessages) {
    // The only audio candidate is [1, 1, 960], so discovery fails before any state is paired.
    EXPECT_EQ(failureOf({{"conv0_prev", history}}, {{"audio", MLShape{1, 1, 960}}, {"conv0_prev", history}}),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    // out_1 is the only [1, 512, 6] output and conv0_prev takes it, which leaves conv_final_prev
    // unmatched.
    EXPECT_EQ(failureOf({{"conv0_prev", history}, {"conv_final_prev", history}}, {{"audio", audio}, {"out_1", history}}),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 6] for state input 'conv_final_prev'");
    EXPECT_EQ(failureOf({{"upsample_partial", MLShape{1, 512, 16}}}, {{"audio", audio}, {"out_1", history}}),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 16] for state input 'upsample_partial'");
}

}  // namespace
}  // namespace tessaro
