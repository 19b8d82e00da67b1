#pragma once

#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/PocketTtsCharacterTokenizer.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <filesystem>
#include <string>
#include <vector>

// A PocketTTS language pack of computing scripted models, as whole-text
// synthesis and voice cloning use it, and the Mimi encoder.
namespace testsupport::pocket_tts {

// Mimi decoder whose states are named as the converters name them, so the
// store discovers them: "attn0_offset" [1] counts frames, "upsample_partial"
// [1, 32] sums the latents. audio [1, 1, 1920] = the latent repeated 60 times
// plus the frame counter.
platform::ml::ScriptedFunction computingMimiDecoderFunction(const std::string& id);
// The frame counter each call of the decoder of that id was given, in order.
std::vector<float> mimiDecoderFrameCounters(const std::string& id);
// The decoder of that id waits in its `call`-th prediction (1-based) until released.
void holdMimiDecoderCall(const std::string& id, int call);
void releaseMimiDecoder(const std::string& id);

// Mimi encoder: "audio" [1, 1, 240000] → "conditioning" [1, frames, width].
// Frame i holds i, then the mean of its 1920 input samples, then values that
// tell frames and columns apart; all are exact in float16.
struct EncoderScript {
    std::string id = "mimi_encoder";
    int frames = 125;
    int width = 1024;
    std::string type = "float32";  // "float16", "float64"
    bool noConditioning = false;   // the output is named "embeddings" instead
};
platform::ml::ScriptedFunction mimiEncoderFunction(const EncoderScript& script);
// What the encoder gives for frame i, column j of these 240000 samples.
float encoderValue(const std::vector<float>& input, int frame, int column);

struct PackScript {
    std::string language = "english";
    int layers = 6;
    std::string prefix = "pack";  // ids: prefix + "_cond", "_step", "_flow", "_mimi"
    std::vector<float> logits{};  // the flow-LM step's end-of-speech logits by call
    int stepFailAtCall = 0;
    bool sharedEncoder = true;     // "mimi_encoderv2.mlmodelc" at the repository root
    bool packEncoder = false;      // "mimi_encoderv3.mlmodelc" in the pack
    bool projectionFiles = true;   // encoder_recover_pinv.bin and speaker_proj_weight.bin
    EncoderScript encoder{};
    StateScript state{};           // the "pocket_state" model, written only for ane-state
    bool withState = false;
    bool conditionerTakesOneRow = false;  // no batched prefill: the voice and text go a row at a time
};

// "Models/pocket-tts/v2.1/<language>" below `root`, written as a cached pack:
// int8 models, constants, the voice "alba" and what `script` adds.
std::filesystem::path writeComputingPack(const TemporaryFolder& root, const PackScript& script);
// The same files in a hub repository (without the stateful model).
HubRepository computingPackRepository(const std::string& repo, const PackScript& script);

// The projection matrices written (salt 1: encoder_recover_pinv, 2: speaker_proj_weight):
// value(i) = ((i × 37 + salt) mod 97 - 48) / 512.
std::vector<float> projectionMatrix(int salt);

}  // namespace testsupport::pocket_tts
