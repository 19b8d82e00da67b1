/*
 * Checks the seeded generator, the Gaussian noise built from it, the flow decoder call and the
 * per-thread model-store context of the synthesizer. The generator tests pin its seeding and its
 * bounded draws, where a raw 64-bit word is rejected when the low half of its product with the
 * bound falls below a threshold. flowNoise turns pairs of such draws into one noise value each,
 * and flowDecode feeds that noise with the transformer output to a scripted decoder whose recorded
 * inputs are checked. The Context tests show that a Binding sets the current store only for its
 * own scope and thread.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <thread>

namespace tessaro {
namespace {

using Synth = PocketTtsSynthesizer;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::pocket_tts::StepScript;

using pocket_tts_steps::failureText;

// Hands out the words it was given, in order.
struct ScriptedWords {
    // Lets a test choose each raw word that SeededRNG::next consumes, so the deque must hold a
    // word for every draw made.
    std::deque<std::uint64_t> words;
    std::uint64_t next() {
        const auto word = words.front();
        words.pop_front();
        return word;
    }
};

// Draws lie in 0 to 2^24 inclusive, so dividing by 16777216.0 below maps them onto [0, 1] with
// both ends reachable.
constexpr std::uint32_t noiseBound = (1U << 24) + 1;

// Pins the four state words that seed 0 expands to and the first three outputs, so any change to
// seeding or to the step function fails here.
TEST(SeededRNGTest, SeedZeroStartsFromSplitMix64) {
    SeededRNG rng(0);
    EXPECT_EQ(rng.state(), (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                                          0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));
    EXPECT_EQ(rng.next(), 0x99EC5F36CB75F2B4ULL);
    EXPECT_EQ(rng.next(), 0xBF6E1F784956452AULL);
    EXPECT_EQ(rng.next(), 0x1A5F849D4933E6E0ULL);
}

TEST(SeededRNGTest, BoundedDrawRejectsBiasedWords) {
    // 0 lands below the rejection threshold and is drawn again.
    ScriptedWords rejected{{0, 0xFFFFFFFFULL}};
    // 0xFFFFFFFF times 16777217 has 16777216 in its upper 32 bits, the largest value this bound
    // allows.
    EXPECT_EQ(SeededRNG::next(rejected, noiseBound), 16777216U);
    EXPECT_TRUE(rejected.words.empty());
    // Below the bound but not below the threshold: kept; the high 32 bits never count.
    ScriptedWords kept{{0xABCDEF0001000000ULL, 7}};
    // 0x01000000 times 16777217 is 2^48 + 2^24: the result is the upper part, 65536, and the lower
    // 32 bits, 2^24, are not below the threshold, so only one word is used.
    EXPECT_EQ(SeededRNG::next(kept, noiseBound), 65536U);
    EXPECT_EQ(kept.words.size(), 1U);
}

// Each noise value takes two bounded draws, u1 for the radius and u2 for the angle, and is scaled
// by the square root of the temperature; the tiny offset keeps the log finite when u1 is 0.
TEST(PocketTtsSynthesizerFlowTest, NoiseFollowsTheBoxMullerCosineBranch) {
    SeededRNG rng(42);
    SeededRNG draws(42);
    const auto noise = Synth::flowNoise(0.7F, rng);
    for (std::size_t index = 0; index < noise.size(); ++index) {
        const double u1 = SeededRNG::next(draws, noiseBound) / 16777216.0;
        const double u2 = SeededRNG::next(draws, noiseBound) / 16777216.0;
        const double expected = std::sqrt(0.7) * std::sqrt(-2.0 * std::log(u1 + 1.401298464324817e-45)) *
                                std::cos(6.28318500518798828125 * u2);
        // The tolerance allows for a float result compared with a double reference.
        EXPECT_NEAR(noise[index], expected, 2e-5) << index;
    }
    // Equal states show that flowNoise takes exactly two draws per value and no others.
    EXPECT_EQ(rng.state(), draws.state());
    // Seed 42 at temperature 0.7, as this implementation first computed them.
    const std::array<std::uint32_t, 32> committed{
        0xBFEC43E4U, 0x3FB7E59DU, 0x3ED236AFU, 0x3F88181EU, 0xBF87A79BU, 0xBFFCB785U,
        0xBF734FBDU, 0xBD33842EU, 0x3ED4E4E2U, 0xBC8B2339U, 0xBEC9EFDBU, 0xBEFC8C13U,
        0x3EA52F09U, 0x3F84B686U, 0x3F9214EAU, 0x3FA0842CU, 0xBF4B4533U, 0xBDAC771CU,
        0x3F2340D3U, 0x3F216994U, 0x3D6FE507U, 0xBFA9681FU, 0xBF9EB6A0U, 0x3F268E5EU,
        0x3EE82A86U, 0x3C82535FU, 0xBF335647U, 0xBF227917U, 0xBF8771B7U, 0xBF2BA54AU,
        0x3F5A7965U, 0xBE88930DU,
    };
    // Bit-exact against fixed values, so seeded output stays reproducible.
    for (std::size_t index = 0; index < noise.size(); ++index) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(noise[index]), committed[index]) << index;
    }
}

TEST(PocketTtsSynthesizerFlowTest, TemperatureZeroGivesZeroNoise) {
    SeededRNG rng(7);
    for (const float value : Synth::flowNoise(0, rng)) EXPECT_EQ(value, 0.0F);
}

class PocketTtsSynthesizerFlowDecodeTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ml::MLModel> decoder(StepScript script) {
        return testsupport::pocket_tts::loadScripted(folder.path(), flowDecoderFunction(script));
    }

    // Shape {1, 1, count} with element i set to 0.5 i; the default 1024 is the fewest elements
    // flowDecode accepts.
    static std::shared_ptr<MLMultiArray> transformer(MLMultiArrayDataType type, std::int64_t count = 1024) {
        auto array = MLMultiArray::make({1, 1, count}, type);
        for (std::int64_t index = 0; index < count; ++index) array->setValue(index, 0.5 * static_cast<double>(index));
        return array;
    }

    testsupport::TemporaryFolder folder;
};

// The scripted decoder adds its latent_init input to the first 32 transformer values, so the
// latent must equal 0.5 i plus the noise that flowNoise draws from the same seed.
TEST_F(PocketTtsSynthesizerFlowDecodeTest, LatentIsTheDecoderOutputOnSeededNoise) {
    const auto model = decoder({.id = "flow_seeded"});
    SeededRNG rng(3);
    SeededRNG copy(3);
    const auto noise = Synth::flowNoise(0.7F, copy);
    const auto latent = Synth::flowDecode(*transformer(MLMultiArrayDataType::float32), 0.7F, *model, rng);
    ASSERT_EQ(latent.size(), 32U);
    for (std::size_t index = 0; index < 32; ++index) {
        EXPECT_EQ(latent[index], 0.5F * static_cast<float>(index) + noise[index]);
    }
    // flowDecode moves the generator exactly as one flowNoise call does.
    EXPECT_EQ(rng.state(), copy.state());
    const auto call = testsupport::pocket_tts::recordedCalls("flow_seeded").at(0);
    // transformer_out is passed as {1, 1024} whatever the array's own rank, and the noise as {1,
    // 32}.
    EXPECT_EQ(call.at("transformer_out").shape, (platform::ml::MLShape{1, 1024}));
    EXPECT_EQ(call.at("latent_init").shape, (platform::ml::MLShape{1, 32}));
}

// The second generator has another seed and is advanced by one draw, yet the latents match,
// because zero temperature gives zero noise.
TEST_F(PocketTtsSynthesizerFlowDecodeTest, TemperatureZeroIgnoresTheGeneratorState) {
    const auto model = decoder({.id = "flow_cold"});
    SeededRNG first(1);
    SeededRNG second(99);
    second.next();
    const auto input = transformer(MLMultiArrayDataType::float32);
    EXPECT_EQ(Synth::flowDecode(*input, 0, *model, first), Synth::flowDecode(*input, 0, *model, second));
}

TEST_F(PocketTtsSynthesizerFlowDecodeTest, TransformerOutputIsReadByItsType) {
    const auto model = decoder({.id = "flow_types"});
    SeededRNG rng(0);
    const auto expected = Synth::flowDecode(*transformer(MLMultiArrayDataType::float32), 0, *model, rng);
    // The first 32 values, 0 to 15.5, are exact in float16, so reading by element type gives the
    // same latent.
    EXPECT_EQ(Synth::flowDecode(*transformer(MLMultiArrayDataType::float16), 0, *model, rng), expected);

    // Two rows of 512 values with a gap of 512 after each.
    auto padded = MLMultiArray::wrap(new float[2048](), 2048 * sizeof(float), {1, 2, 512}, MLMultiArrayDataType::float32,
                                     {2048, 1024, 1}, [](void* data) { delete[] static_cast<float*>(data); });
    // setValue takes the logical index, so values land in the first 512 slots of each 1024-wide
    // row and the gaps stay 0; a matching latent shows flowDecode follows the strides and does not
    // read the buffer flat.
    for (std::int64_t index = 0; index < 1024; ++index) padded->setValue(index, 0.5 * static_cast<double>(index));
    EXPECT_EQ(Synth::flowDecode(*padded, 0, *model, rng), expected);

    // Element types other than float32 and float16 are refused, as are arrays with fewer than 1024
    // elements.
    EXPECT_EQ(failureText([&] { Synth::flowDecode(*transformer(MLMultiArrayDataType::int32), 0, *model, rng); }),
              "Processing failed: transformer_out output holds Int32 elements, expected Float32 or Float16");
    EXPECT_EQ(failureText([&] { Synth::flowDecode(*transformer(MLMultiArrayDataType::float32, 1000), 0, *model, rng); }),
              "Processing failed: transformer_out output has 1000 elements, expected at least 1024");
}

// The latent is found under latent_final or latent and in float32 or float16; a decoder with
// neither name fails.
TEST_F(PocketTtsSynthesizerFlowDecodeTest, DecoderOutputs) {
    const auto input = transformer(MLMultiArrayDataType::float32);
    SeededRNG rng(0);
    const auto expected = Synth::flowDecode(*input, 0, *decoder({.id = "flow_named"}), rng);
    EXPECT_EQ(Synth::flowDecode(*input, 0, *decoder({.id = "flow_other", .latentOutput = "latent"}), rng), expected);
    EXPECT_EQ(Synth::flowDecode(*input, 0, *decoder({.id = "flow_half", .float16 = true}), rng), expected);
    const auto none = decoder({.id = "flow_none", .latentOutput = ""});
    EXPECT_EQ(failureText([&] { Synth::flowDecode(*input, 0, *none, rng); }),
              "Processing failed: Missing fused flow decoder latent_final output");
}

// Used only as an identity for the context bindings.
std::shared_ptr<PocketTtsModelStore> store(PocketTtsLanguage language) {
    return std::make_shared<PocketTtsModelStore>(language, std::nullopt, PocketTtsPrecision::fp16,
                                                 PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
}

// A Binding installs a store for its lifetime and restores the previous one when destroyed,
// including during stack unwinding, so bindings nest.
TEST(PocketTtsSynthesizerContextTest, BindingNestsAndEndsWithItsScope) {
    const auto outer = store(PocketTtsLanguage::english);
    const auto inner = store(PocketTtsLanguage::german);
    EXPECT_EQ(Synth::Context::modelStore(), nullptr);
    {
        Synth::Context::Binding binding(outer);
        EXPECT_EQ(Synth::Context::modelStore(), outer);
        [&] {
            Synth::Context::Binding nested(inner);
            EXPECT_EQ(Synth::Context::modelStore(), inner);
        }();
        EXPECT_EQ(Synth::Context::modelStore(), outer);
        EXPECT_THROW(
            {
                Synth::Context::Binding nested(inner);
                throw std::runtime_error("generation failed");
            },
            std::runtime_error);
        EXPECT_EQ(Synth::Context::modelStore(), outer);
    }
    EXPECT_EQ(Synth::Context::modelStore(), nullptr);
}

// The binding is per thread: a new thread sees no store until it binds one, here the creator's
// store captured by value when the thread is made.
TEST(PocketTtsSynthesizerContextTest, BindingBelongsToItsThread) {
    const auto bound = store(PocketTtsLanguage::english);
    Synth::Context::Binding binding(bound);
    std::shared_ptr<PocketTtsModelStore> seenElsewhere = bound;
    std::shared_ptr<PocketTtsModelStore> takenOver;
    std::thread([&, creator = Synth::Context::modelStore()] {
        seenElsewhere = Synth::Context::modelStore();
        Synth::Context::Binding inherited(creator);
        takenOver = Synth::Context::modelStore();
    }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(takenOver, bound);
}

}  // namespace
}  // namespace tessaro
