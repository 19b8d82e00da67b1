/*
 * Checks the synthesizer's Mimi decoder helpers: loading initial state tensors from per-name float
 * files, running one decoder step that turns a latent into samples and swaps each mapped state
 * tensor for its output, and reading output arrays back as floats. The fixture writes state files
 * under pack/constants_bin/mimi_init_state in a temporary folder and loads scripted decoders whose
 * inputs are recorded under the script id. The state that loadMimiInitialState returns is passed
 * by reference into each runMimiDecoder call, which replaces its tensors, so frames must run in
 * order on one state object.
 */
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/TTS/PocketTTS/PocketTtsStepFixture.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Synth = PocketTtsSynthesizer;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using pocket_tts_steps::failureText;
using pocket_tts_steps::mimiKeys;
using testsupport::pocket_tts::floatBytes;
using testsupport::pocket_tts::ramp;
using testsupport::pocket_tts::recordedCalls;
using testsupport::pocket_tts::StepScript;

class PocketTtsSynthesizerMimiTest : public ::testing::Test {
protected:
    // Builds the decoder from a script inside the temporary folder; the script id is the key
    // recordedCalls reads its inputs by, and each test here uses its own id.
    std::shared_ptr<platform::ml::MLModel> decoder(StepScript script) {
        return testsupport::pocket_tts::loadScripted(folder.path(), mimiDecoderFunction(script));
    }
    // Writes the bytes as <name>.bin where loadMimiInitialState reads a tensor's initial values.
    // Nothing checks the length, so tests can write files too short or too long for the declared
    // shape.
    void writeState(const std::string& name, const std::string& bytes) {
        folder.write(std::filesystem::path("pack") / "constants_bin" / "mimi_init_state" / (name + ".bin"), bytes);
    }
    // Flattens through value(index) in index order, so shape and element type drop out of the
    // comparisons.
    std::vector<float> values(const MLMultiArray& array) {
        std::vector<float> result;
        for (std::int64_t index = 0; index < array.count(); ++index) result.push_back(static_cast<float>(array.value(index)));
        return result;
    }

    testsupport::TemporaryFolder folder;
    // Declared after folder because members initialise in declaration order and this path is built
    // from it.
    const std::filesystem::path pack = folder / "pack";
};

TEST_F(PocketTtsSynthesizerMimiTest, InitialStateFromFiles) {
    // The keys are the audio output name, an empty state mapping and four shapes: 'exact' gets 6
    // floats for 2×3, 'short' 3 floats and 'long' 5 floats for 4 elements, and 'missing' no file.
    PocketTtsMimiKeys keys{"audio", {}, {{"exact", {2, 3}}, {"short", {4}}, {"long", {4}}, {"missing", {1, 2}}}};
    writeState("exact", floatBytes(ramp(6, 1)));
    writeState("short", floatBytes(ramp(3, 1)));
    writeState("long", floatBytes(ramp(5, 1)));
    const auto state = Synth::loadMimiInitialState(pack, keys);
    ASSERT_EQ(state.tensors.size(), 4U);
    EXPECT_EQ(state.tensors.at("exact")->shape(), (MLShape{2, 3}));
    EXPECT_EQ(values(*state.tensors.at("exact")), ramp(6, 1));
    // A file whose float count differs from the shape's element count, fewer or more, yields zeros
    // rather than a partial read, just as a missing file does.
    EXPECT_EQ(values(*state.tensors.at("short")), std::vector<float>(4));
    EXPECT_EQ(values(*state.tensors.at("long")), std::vector<float>(4));
    EXPECT_EQ(values(*state.tensors.at("missing")), std::vector<float>(2));
    for (const auto& [name, tensor] : state.tensors) EXPECT_EQ(tensor->dataType(), MLMultiArrayDataType::float32);
}

// A state with a dimension of 0 is an empty array whose file is never read
// (a folder in its place would fail the read); an empty shape is one float.
TEST_F(PocketTtsSynthesizerMimiTest, ZeroSizeAndEmptyShapes) {
    std::filesystem::create_directories(pack / "constants_bin" / "mimi_init_state" / "none.bin");
    writeState("scalar", floatBytes({2.5F}));
    const auto state = Synth::loadMimiInitialState(pack, {"audio", {}, {{"none", {1, 0, 4}}, {"scalar", {}}}});
    EXPECT_EQ(state.tensors.at("none")->shape(), (MLShape{1, 0, 4}));
    EXPECT_EQ(state.tensors.at("none")->count(), 0);
    EXPECT_EQ(state.tensors.at("scalar")->shape(), MLShape{});
    EXPECT_EQ(values(*state.tensors.at("scalar")), std::vector<float>{2.5F});

    writeState("hostile", floatBytes({1.0F}));
    // A negative dimension is refused with MLError instead of being sized as an empty or huge
    // array.
    EXPECT_THROW(Synth::loadMimiInitialState(pack, {"audio", {}, {{"hostile", {1, -1}}}}), platform::ml::MLError);
}

// A decoder program whose convolution carry-over holds nothing runs frame after
// frame on the model-program backend, passing the empty state on.
TEST_F(PocketTtsSynthesizerMimiTest, ADecoderWithAZeroSizeStateStarts) {
    // An empty coremldata.bin beside the program text is enough for MLModel::load here. The
    // program reshapes the 32-float latent to 1×1×32 and tiles it 60 times, giving 32 × 60 = 1920
    // samples, and doubles the 1×0×4 conv state, which stays empty.
    folder.write("decoder.mlmodelc/coremldata.bin", "");
    folder.write("decoder.mlmodelc/model.mil", R"(program(1.3)
{
    func main<ios17>(tensor<fp32, [1, 32]> latent, tensor<fp32, [1, 0, 4]> conv) {
            tensor<fp32, [1, 1, 32]> row = reshape(x = latent, shape = tensor<int32, [3]>([1, 1, 32]))[name = string("row")];
            tensor<fp32, [1, 1, 1920]> audio = tile(x = row, reps = tensor<int32, [3]>([1, 1, 60]))[name = string("audio")];
            tensor<fp32, [1, 0, 4]> conv_next = mul(x = conv, y = fp32(2))[name = string("conv_next")];
        } -> (audio, conv_next);
}
)");
    const auto model = platform::ml::MLModel::load(folder / "decoder.mlmodelc");
    // Input conv is fed from output conv_next after each frame; its shape has a zero dimension, so
    // no state file is needed.
    const PocketTtsMimiKeys keys{"audio", {{"conv", "conv_next"}}, {{"conv", {1, 0, 4}}}};
    auto state = Synth::loadMimiInitialState(pack, keys);
    for (int frame = 0; frame < 2; ++frame) {
        const auto samples = Synth::runMimiDecoder(ramp(32, 1), state, *model, keys);
        ASSERT_EQ(samples.size(), 1920U);
        // Sample 1919 is the last value of the 60th copy, so it equals the latent's last value,
        // 32.
        EXPECT_EQ(samples[1919], 32.0F);
        EXPECT_EQ(state.tensors.at("conv")->shape(), (MLShape{1, 0, 4}));
    }
}

TEST_F(PocketTtsSynthesizerMimiTest, PackWithoutStateFolderStartsAtZero) {
    // No such pack exists, so each tensor from mimiKeys comes back zero-filled at its declared
    // size: 32 floats for sum, one for frame.
    const auto state = Synth::loadMimiInitialState(folder / "no-pack", mimiKeys());
    EXPECT_EQ(values(*state.tensors.at("sum")), std::vector<float>(32));
    EXPECT_EQ(values(*state.tensors.at("frame")), std::vector<float>{0});
}

TEST_F(PocketTtsSynthesizerMimiTest, DecodingCarriesTheStateForward) {
    // The expected numbers trace the decoder's arithmetic: each sample is the latent value plus
    // the frame state, tiled to 1920, and the next state is frame + 1 and sum + latent. With frame
    // 10 and latent 1..32, sample 0 is 11 and sample 31 is 42; the second call sees frame 11, so
    // sample 0 is 12, and sum ends at 2, 4, ..., 64.
    const auto model = decoder({.id = "mimi_frames"});
    writeState("frame", floatBytes({10}));
    auto state = Synth::loadMimiInitialState(pack, mimiKeys());
    const auto latent = ramp(32, 1);
    const auto first = Synth::runMimiDecoder(latent, state, *model, mimiKeys());
    ASSERT_EQ(first.size(), 1920U);
    EXPECT_EQ(first[0], 11.0F);
    EXPECT_EQ(first[31], 42.0F);
    EXPECT_EQ(first[1919], 42.0F);
    // Copies the map of pointers, so afterFirst holds the very arrays the first call left in the
    // state.
    const auto afterFirst = state.tensors;
    const auto second = Synth::runMimiDecoder(latent, state, *model, mimiKeys());
    EXPECT_EQ(second[0], 12.0F);
    EXPECT_EQ(values(*state.tensors.at("sum")), ramp(32, 2, 2));
    const auto calls = recordedCalls("mimi_frames");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].at("latent").shape, (MLShape{1, 32}));
    for (const auto& name : {"frame", "sum"}) {
        // The second call received those arrays themselves, and afterwards the state holds new
        // ones: state reaches the model by pointer and is replaced, not written into.
        EXPECT_EQ(calls[1].at(name).array, afterFirst.at(name).get()) << name;
        EXPECT_NE(state.tensors.at(name), afterFirst.at(name)) << name;
    }
}

TEST_F(PocketTtsSynthesizerMimiTest, LatentTakesTheDeclaredShape) {
    // The script declares its latent input as 1×32×1, and the 32 floats are shaped to that
    // declared shape instead of a fixed 1×32.
    const auto model = decoder({.id = "mimi_column", .latentShape = {1, 32, 1}});
    auto state = Synth::loadMimiInitialState(pack, mimiKeys());
    EXPECT_EQ(Synth::runMimiDecoder(ramp(32), state, *model, mimiKeys())[5], 5.0F);
    EXPECT_EQ(recordedCalls("mimi_column").at(0).at("latent").shape, (MLShape{1, 32, 1}));
}

TEST_F(PocketTtsSynthesizerMimiTest, Float16AudioReadsAsFloat32Does) {
    auto plainState = Synth::loadMimiInitialState(pack, mimiKeys());
    auto halfState = Synth::loadMimiInitialState(pack, mimiKeys());
    // The latent runs 0.25, 0.75, ... 15.75, values float16 holds exactly, so the half-precision
    // decoder can match the float32 one bit for bit.
    const auto latent = ramp(32, 0.25F, 0.5F);
    EXPECT_EQ(Synth::runMimiDecoder(latent, halfState, *decoder({.id = "mimi_half", .float16 = true}), mimiKeys()),
              Synth::runMimiDecoder(latent, plainState, *decoder({.id = "mimi_plain"}), mimiKeys()));
}

TEST_F(PocketTtsSynthesizerMimiTest, Failures) {
    const auto model = decoder({.id = "mimi_checked"});
    auto keys = mimiKeys();
    // No initial shape is declared for 'unshaped', so the loaded state lacks it.
    keys.stateMapping.push_back({"unshaped", "unshaped_next"});
    auto state = Synth::loadMimiInitialState(pack, keys);
    EXPECT_EQ(failureText([&] { Synth::runMimiDecoder(ramp(32), state, *model, keys); }),
              "Processing failed: Mimi state missing tensor 'unshaped'");
    EXPECT_EQ(failureText([&] { Synth::runMimiDecoder(ramp(31), state, *model, mimiKeys()); }),
              "Processing failed: latent has 31 floats, expected 32");
    // Both checks fail before the model runs, so no call was recorded.
    EXPECT_TRUE(recordedCalls("mimi_checked").empty());

    const auto before = state.tensors;
    auto noAudio = decoder({.id = "mimi_no_audio", .omitOutput = "audio"});
    EXPECT_EQ(failureText([&] { Synth::runMimiDecoder(ramp(32), state, *noAudio, mimiKeys()); }),
              "Processing failed: Missing Mimi audio output");
    // A missing audio output is found before any state tensor is swapped, leaving the state
    // untouched.
    EXPECT_EQ(state.tensors, before);
    auto noSum = decoder({.id = "mimi_no_sum", .omitOutput = "sum_next"});
    EXPECT_EQ(failureText([&] { Synth::runMimiDecoder(ramp(32), state, *noSum, mimiKeys()); }),
              "Processing failed: Missing Mimi state output: sum_next (for sum)");
    // Frame had already been replaced when sum_next was found missing, so sum keeps its old array
    // and the state is left partly advanced.
    EXPECT_NE(state.tensors.at("frame"), before.at("frame"));
    EXPECT_EQ(state.tensors.at("sum"), before.at("sum"));
}

TEST_F(PocketTtsSynthesizerMimiTest, ReadFloatArrayChecksTypeAndCount) {
    // The message says 'at least' because larger arrays are accepted and read in part, as the
    // padded case shows.
    auto audio = MLMultiArray::make({1, 1, 1000}, MLMultiArrayDataType::float32);
    EXPECT_EQ(failureText([&] { Synth::readFloatArray(*audio, 1920, "audio"); }),
              "Processing failed: audio output has 1000 elements, expected at least 1920");
    // Only Float32 and Float16 are read; Int32 and Float64 are refused by type.
    auto counts = MLMultiArray::make({1920}, MLMultiArrayDataType::int32);
    EXPECT_EQ(failureText([&] { Synth::readFloatArray(*counts, 1920, "audio"); }),
              "Processing failed: audio output holds Int32 elements, expected Float32 or Float16");
    auto wide = MLMultiArray::make({1920}, MLMultiArrayDataType::float64);
    EXPECT_EQ(failureText([&] { Synth::readFloatArray(*wide, 1920, "audio"); }),
              "Processing failed: audio output holds Float64 elements, expected Float32 or Float16");
    // Rows of 3 values stored 4 apart.
    auto padded = MLMultiArray::wrap(new float[8]{1, 2, 3, -1, 4, 5, 6, -1}, 8 * sizeof(float), {2, 3},
                                     MLMultiArrayDataType::float32, {4, 1},
                                     [](void* data) { delete[] static_cast<float*>(data); });
    // With strides {4, 1} the reader walks the logical 2×3 order, skipping each -1 pad, and a
    // request for 5 of the 6 values returns the first five.
    EXPECT_EQ(Synth::readFloatArray(*padded, 5, "audio"), (std::vector<float>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace tessaro
