/*
 * Builds a PocketTTS language pack out of computing scripted models, for tests of whole-text
 * synthesis and voice cloning. Two model kinds are registered once with the scripted-model
 * registry. One is a Mimi decoder that turns each latent into a 1920-sample frame and carries a
 * frame counter. The other is a Mimi encoder that maps 240000 samples to a frames × width table
 * built by encoderValue. packFunctions and packFiles list the pack's bundles and plain files by
 * path, and both writeComputingPack and computingPackRepository walk these same lists, so a folder
 * pack and a hub repository hold the same contents. Decoder calls share process-wide state under
 * one mutex: the frame counter each call saw, and a gate through which a test can stop a decoder
 * in a chosen call until it releases it.
 */
#include "tests/support/PocketTtsComputingPack.hpp"

#include "platform/dsp/HalfPrecision.hpp"
#include "platform/ml/MLModelBackend.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace testsupport::pocket_tts {
namespace {

namespace fs = std::filesystem;
using namespace platform::ml;

// The encoder's fixed input length in samples; encoderValue reads frames of 1920 samples, so 125
// frames of 1920 cover exactly these 240000.
constexpr std::int64_t encoderSamples = 240000;
constexpr std::int64_t frameSamples = 1920;

// One mutex guards both maps below and pairs with gateChanged. heldCalls maps a decoder id to the
// 1-based call number that must wait, and frameCounters collects each call's attn0_offset in the
// order calls record it.
std::mutex gateMutex;
std::condition_variable gateChanged;
std::map<std::string, int> heldCalls;                  // by decoder id
std::map<std::string, std::vector<float>> frameCounters;  // by decoder id

// Blocks while the decoder of `id` is held at exactly this call number. It returns at once when
// the id has no hold or the hold names another call, and rechecks on every notification. E.g.
// after holdMimiDecoderCall(id, 2), call 1 passes, call 2 waits until releaseMimiDecoder, and call
// 3 passes even while call 2 is still waiting.
void waitIfHeld(const std::string& id, int call) {
    std::unique_lock lock(gateMutex);
    gateChanged.wait(lock, [&] {
        const auto held = heldCalls.find(id);
        return held == heldCalls.end() || held->second != call;
    });
}

// Returns the value after a round trip through float16, so the encoder's mean column is exactly
// representable when the output type is float16.
float halfRounded(float value) {
    std::uint16_t half = 0;
    platform::dsp::HalfPrecision::floatToHalf(&value, &half, 1);
    float back = 0;
    platform::dsp::HalfPrecision::halfToFloat(&half, &back, 1);
    return back;
}

// Maps the script's type text to an array data type; any name other than float16 or float64,
// including float32 or an unknown text, yields float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "float64") return MLMultiArrayDataType::float64;
    return MLMultiArrayDataType::float32;
}

// Mimi decoder whose inputs and outputs use the converted models' state names. Audio sample i is
// latent[i mod 32] plus the frame counter, so 1920 samples repeat the 32 latents 60 times.
// new_attn0_offset is the counter plus one and new_upsample_partial is the running sum plus the
// latent, so a caller that feeds each call's outputs back as the next inputs sees counters 0, 1, 2
// and so on.
class MimiDecoder : public ScriptedModel {
public:
    explicit MimiDecoder(const ScriptedParameters& parameters) : id_(parameters.text("id")) {
        const auto f32 = MLMultiArrayDataType::float32;
        auto& inputs = description_.inputDescriptionsByName;
        auto& outputs = description_.outputDescriptionsByName;
        inputs.emplace("latent", multiArrayFeature("latent", f32, {1, 32}));
        inputs.emplace("attn0_offset", multiArrayFeature("attn0_offset", f32, {1}));
        inputs.emplace("upsample_partial", multiArrayFeature("upsample_partial", f32, {1, 32}));
        outputs.emplace("audio", multiArrayFeature("audio", f32, {1, 1, 1920}));
        outputs.emplace("new_attn0_offset", multiArrayFeature("new_attn0_offset", f32, {1}));
        outputs.emplace("new_upsample_partial", multiArrayFeature("new_upsample_partial", f32, {1, 32}));
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // The call number is taken before the gate wait, but the counter is recorded after it, so
        // a held call's counter lands in frameCounters only once it is released.
        const int call = ++calls_;
        waitIfHeld(id_, call);
        const MLMultiArray& latent = *inputs.featureValue("latent")->multiArrayValue();
        const auto frame = static_cast<float>(inputs.featureValue("attn0_offset")->multiArrayValue()->value(0));
        {
            std::lock_guard lock(gateMutex);
            frameCounters[id_].push_back(frame);
        }
        const MLMultiArray& sum = *inputs.featureValue("upsample_partial")->multiArrayValue();
        MLMultiArray& audio = outputs.array("audio", {1, 1, 1920});
        for (std::int64_t index = 0; index < 1920; ++index) {
            audio.setValue(index, static_cast<float>(latent.value(index % 32)) + frame);
        }
        outputs.array("new_attn0_offset", {1}).setValue(0, frame + 1);
        MLMultiArray& next = outputs.array("new_upsample_partial", {1, 32});
        for (std::int64_t index = 0; index < 32; ++index) {
            next.setValue(index, static_cast<float>(sum.value(index)) + static_cast<float>(latent.value(index)));
        }
    }

private:
    std::string id_;
    // Atomic and mutable because predict is const and may run on several threads at once; the
    // first call gets number 1.
    mutable std::atomic<int> calls_{0};
};

// Mimi encoder with a configurable frame count, width, output type and output name: noConditioning
// renames the single output from conditioning to embeddings. Each cell of the [1, frames, width]
// output is encoderValue of the first 240000 input samples.
class MimiEncoder : public ScriptedModel {
public:
    explicit MimiEncoder(const ScriptedParameters& parameters)
        : frames_(parameters.integer("frames", 125)),
          width_(parameters.integer("width", 1024)),
          type_(typeNamed(parameters.text("type", "float32"))),
          output_(parameters.integer("noConditioning", 0) != 0 ? "embeddings" : "conditioning") {
        description_.inputDescriptionsByName.emplace(
            "audio", multiArrayFeature("audio", MLMultiArrayDataType::float32, {1, 1, encoderSamples}));
        description_.outputDescriptionsByName.emplace(output_, multiArrayFeature(output_, type_, {1, frames_, width_}));
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto samples = inputs.featureValue("audio")->multiArrayValue()->storage<float>();
        // Copies the declared 240000 samples into a plain vector so encoderValue can index them
        // directly.
        const std::vector<float> input(samples.begin(), samples.begin() + encoderSamples);
        MLMultiArray& out = outputs.array(output_, {1, frames_, width_});
        for (std::int64_t frame = 0; frame < frames_; ++frame) {
            for (std::int64_t column = 0; column < width_; ++column) {
                // Row-major placement: frame f, column c lands at f × width + c. With width 1024,
                // frame 2, column 3 is element 2051.
                out.setValue(frame * width_ + column,
                             encoderValue(input, static_cast<int>(frame), static_cast<int>(column)));
            }
        }
    }

private:
    std::int64_t frames_;
    std::int64_t width_;
    MLMultiArrayDataType type_;
    std::string output_;
};

// Registry names of the two model kinds; a ScriptedFunction refers to its kind by this name.
const char* const mimiDecoderModel = "pocket_tts_pack_mimi";
const char* const mimiEncoderModel = "pocket_tts_mimi_encoder";

// Registers both kinds once per process through call_once, so every builder below can call it
// first, from whichever thread runs first.
void registerModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add(mimiDecoderModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<MimiDecoder>(parameters);
        });
        ScriptedModelRegistry::add(mimiEncoderModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<MimiEncoder>(parameters);
        });
    });
}

// A shipped voice whose every layer holds 4 positions (the real ones agree across layers).
std::string shippedVoice(int layers) {
    SafetensorsWriter writer;
    // Every layer gets 4 positions and an offset of 4. The cache is 2 × 1 × 4 × 16 × 64 = 8192
    // floats, which matches the ramp of 2 × 4 × 1024; layer i's values start at i and step by
    // 0.001.
    constexpr std::int64_t sequence = 4;
    for (int layer = 0; layer < layers; ++layer) {
        writer.add(cacheName(layer), "F32", {2, 1, sequence, 16, 64},
                   floatBytes(ramp(2 * sequence * 1024, static_cast<float>(layer), 0.001F)));
        writer.add(offsetName(layer), "I64", {1}, int64Bytes(sequence));
    }
    return writer.bytes();
}

// Every single-function model of the pack, by its path below the repository.
std::map<std::string, ScriptedFunction> packFunctions(const PackScript& script) {
    // Model paths sit below v2.1/<language>/, and each id is the script prefix plus a suffix, so
    // the recorded calls and counters of each model stay apart.
    const std::string pack = "v2.1/" + script.language + "/";
    std::map<std::string, ScriptedFunction> models{
        {pack + "cond_prefill.mlmodelc", conditionerFunction({.id = script.prefix + "_cond", .layers = script.layers,
                                                                   .oneRow = script.conditionerTakesOneRow})},
        {pack + "flowlm_stepv2.mlmodelc", flowLmStepFunction({.id = script.prefix + "_step",
                                                              .layers = script.layers,
                                                              .failAtCall = script.stepFailAtCall,
                                                              .logits = script.logits})},
        {pack + "flow_decoder_fused.mlmodelc", flowDecoderFunction({.id = script.prefix + "_flow"})},
        {pack + "mimi_decoder.mlmodelc", computingMimiDecoderFunction(script.prefix + "_mimi")},
    };
    // The two encoder flags are independent, so a pack can hold the root encoder, the pack
    // encoder, both or neither, each built from the same EncoderScript.
    if (script.sharedEncoder) models.emplace("mimi_encoderv2.mlmodelc", mimiEncoderFunction(script.encoder));
    if (script.packEncoder) models.emplace(pack + "mimi_encoderv3.mlmodelc", mimiEncoderFunction(script.encoder));
    return models;
}

// Every plain file of the pack, by its path below the repository.
std::map<std::string, std::string> packFiles(const PackScript& script) {
    // The text embedding table has 400 rows of 1024 floats stepping by 1/1024, so row r starts at
    // the value r. The voice alba gets the script's layer count.
    const std::string constants = "v2.1/" + script.language + "/constants_bin/";
    std::map<std::string, std::string> files{
        {constants + "bos_emb.bin", floatBytes(ramp(32, 0.5F))},
        {constants + "text_embed_table.bin", floatBytes(ramp(400 * 1024, 0, 1.0F / 1024))},
        {constants + "tokenizer.model", characterTokenizerModel()},
        {constants + "bos_before_voice.bin", floatBytes(ramp(1024, -1))},
        {constants + "alba.safetensors", shippedVoice(script.layers)},
    };
    // encoder_recover_pinv.bin goes to the repository root while speaker_proj_weight.bin goes to
    // the pack's constants folder; salts 1 and 2 make the two matrices differ.
    if (script.projectionFiles) {
        files.emplace("encoder_recover_pinv.bin", floatBytes(projectionMatrix(1)));
        files.emplace(constants + "speaker_proj_weight.bin", floatBytes(projectionMatrix(2)));
    }
    return files;
}

}  // namespace

// Registers the kinds and returns a decoder function whose only parameter is the id that keys its
// frame counters and its gate.
ScriptedFunction computingMimiDecoderFunction(const std::string& id) {
    registerModels();
    return ScriptedFunction{mimiDecoderModel, ScriptedParameters{{"id", id}}};
}

std::vector<float> mimiDecoderFrameCounters(const std::string& id) {
    std::lock_guard lock(gateMutex);
    // Returns a copy taken under the lock; an unknown id yields an empty vector and, through
    // operator[], adds an empty entry.
    return frameCounters[id];
}

// Each id has one hold: a later hold replaces the earlier call number. No notification is sent
// here.
void holdMimiDecoderCall(const std::string& id, int call) {
    std::lock_guard lock(gateMutex);
    heldCalls[id] = call;
}

// Erases the hold under the lock, then notifies outside it. Every waiter of every id rechecks, and
// waiters still held for another id go back to waiting.
void releaseMimiDecoder(const std::string& id) {
    {
        std::lock_guard lock(gateMutex);
        heldCalls.erase(id);
    }
    gateChanged.notify_all();
}

// Passes every EncoderScript field as text, because scripted parameters are strings; MimiEncoder
// reads frames and width back as integers and the flag as 1 or 0.
ScriptedFunction mimiEncoderFunction(const EncoderScript& script) {
    registerModels();
    return ScriptedFunction{mimiEncoderModel,
                            ScriptedParameters{{"id", script.id},
                                               {"frames", std::to_string(script.frames)},
                                               {"width", std::to_string(script.width)},
                                               {"type", script.type},
                                               {"noConditioning", script.noConditioning ? "1" : "0"}}};
}

// Column 0 is the frame index and column 1 the float16-rounded mean of the frame's 1920 samples.
// Every other column is a pattern from −6 to 6.5 in steps of 1/8 that varies with frame and
// column. For frame 1, column 2: (31 + 14) mod 101 = 45, and 45/8 − 6 = −0.375.
float encoderValue(const std::vector<float>& input, int frame, int column) {
    if (column == 0) return static_cast<float>(frame);
    if (column == 1) {
        double sum = 0;
        const std::int64_t start = frame * frameSamples;
        // The bound on encoderSamples stops frames beyond the 125th from reading past the input,
        // while the sum is still divided by a full 1920.
        for (std::int64_t index = start; index < start + frameSamples && index < encoderSamples; ++index) {
            sum += input[static_cast<std::size_t>(index)];
        }
        return halfRounded(static_cast<float>(sum / frameSamples));
    }
    return static_cast<float>((frame * 31 + column * 7) % 101) / 8.0F - 6.0F;
}

// Writes every scripted bundle, then every plain file, below Models/pocket-tts, and returns the
// pack folder. Only with withState does it also load the stateful model there; that model's id is
// then always pocket_state and its layer count is the pack's.
fs::path writeComputingPack(const TemporaryFolder& root, const PackScript& script) {
    const fs::path repository = root / "Models/pocket-tts";
    for (const auto& [path, function] : packFunctions(script)) writeScriptedBundle(repository / path, function);
    for (const auto& [path, bytes] : packFiles(script)) root.write(fs::path("Models/pocket-tts") / path, bytes);
    const fs::path pack = repository / "v2.1" / script.language;
    if (script.withState) {
        StateScript state = script.state;
        state.id = "pocket_state";
        state.layers = script.layers;
        loadStateFunctions(pack, state);
    }
    return pack;
}

// Holds the same bundles and files as writeComputingPack, under the same relative paths, but never
// the stateful model.
HubRepository computingPackRepository(const std::string& repo, const PackScript& script) {
    HubRepository repository(repo);
    for (const auto& [path, function] : packFunctions(script)) repository.bundle(path, function);
    for (const auto& [path, bytes] : packFiles(script)) repository.file(path, bytes);
    return repository;
}

// Fills 1024 × 32 values with ((i × 37 + salt) mod 97 − 48) / 512, which ranges from −48/512 to
// 48/512. For example, salt 1 at index 1 gives (38 − 48)/512 = −10/512.
std::vector<float> projectionMatrix(int salt) {
    std::vector<float> values(1024 * 32);
    for (std::size_t index = 0; index < values.size(); ++index) {
        const auto step = static_cast<int>((index * 37 + static_cast<std::size_t>(salt)) % 97);
        values[index] = static_cast<float>(step - 48) / 512.0F;
    }
    return values;
}

}  // namespace testsupport::pocket_tts
