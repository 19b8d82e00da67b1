#pragma once

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Scripted PocketTTS model bundles with the converters' exact descriptions.
// They only describe: a prediction fails.
namespace testsupport::pocket_tts {

struct Feature {
    std::string name;
    std::optional<platform::ml::MLShape> shape;  // none: an integer feature, not a multi-array
};

// A model declaring exactly these features; `id` names it for loadCount.
platform::ml::ScriptedFunction describedFunction(const std::vector<Feature>& inputs, const std::vector<Feature>& outputs,
                                                 const std::string& id = "");
void writeDescribedBundle(const std::filesystem::path& bundle, const std::vector<Feature>& inputs,
                          const std::vector<Feature>& outputs);
// How many times a model of this id was loaded in this process.
int loadCount(const std::string& id);

// Every model bundle of a language pack with `layers` transformer layers and the
// two Mimi encoders, by file name ("cond_prefill.mlmodelc", ...), each with its
// file name as id. "pocket_state.mlmodelc" is not among them: see writeStateBundle.
std::map<std::string, platform::ml::ScriptedFunction> packModels(int layers);
// The stateful model with its "prefill" and "generate" functions.
void writeStateBundle(const std::filesystem::path& bundle);

// The outputs of a converted flow-LM model: layer i's cache "new_cache_<2i+1>_<suffix>"
// [2, 1, 512, 16, 64] and position "<position prefix><i>" [1]; the flow-LM step adds the
// transformer output [1, 1, 1024] and the end-of-speech logit [1, 1, 1].
std::vector<Feature> flowLmOutputs(int layers, bool withTransformer, bool withEos,
                                   const std::string& positionPrefix = "new_position");

// The outputs of a model converted for the Neural Engine: per layer "new_k_cache<i>",
// "new_v_cache<i>" and "new_position<i>"; the flow-LM step adds "transformer_out" and "is_eos".
std::vector<Feature> aneOutputs(int layers, bool flowLm);

// The 24 state inputs of the streaming Mimi decoder in canonical order, with their shapes.
std::vector<Feature> mimiStateInputs();

// --- Models that compute, for the synthesis steps ---
//
// Conditioner ("conditioning" [1, 1…256, 1024], optional "valid_len" [1]): writes
// the first value of each real row at its position (counter + row) into the
// cache arrays it was given, keys and values alike, and returns those very
// arrays with the counters advanced by the rows. Flow-LM step ("sequence" [1, 1, 32],
// optional "bos_emb" [32]): writes the sequence's first value at its position;
// "transformer_out" [1, 1, 1024] holds the position, then per layer the sum of
// the written positions (the NaN start marker counts as 0); "eos_logit" [1, 1, 1]
// is the script's logit for the call. Flow decoder: latent = transformer_out[0…31]
// + latent_init. Mimi decoder, states "frame" [1] and "sum" [1, 32] (outputs
// "frame_next", "sum_next"): audio [1, 1, 1920] = the latent repeated 60 times
// plus the frame counter; sum_next = sum + latent.
//
// Cache inputs: "cache<i>" (joined) or "k_cache<i>"/"v_cache<i>" (split) and
// "position<i>"; outputs "new_cache<i>" or "new_k_cache<i>"/"new_v_cache<i>" and
// "new_position<i>". A cache only the caller's state holds is written in place and
// returned as the output; one kept elsewhere too is copied first and left as it was.
struct StepScript {
    std::string id{};               // calls are recorded under it
    int layers = 2;
    bool split = false;
    bool float16 = false;           // the outputs the engine reads (not cache state) are float16
    std::string omitOutput{};       // an output the model does not declare
    int failAtCall = 0;             // the 1-based call that throws; 0: none
    std::vector<float> logits{};    // flow-LM step, by call; the last one repeats
    std::string latentOutput = "latent_final";  // flow decoder: its only output's name; empty: none
    platform::ml::MLShape latentShape{1, 32};   // Mimi decoder's declared latent
    bool oneRow = false;            // conditioner: "conditioning" [1, 1, 1024] only, no "valid_len"
    bool freshCaches = false;       // caches returned as new copies, so a test sees which ones were taken
};

platform::ml::ScriptedFunction conditionerFunction(const StepScript& script);
platform::ml::ScriptedFunction flowLmStepFunction(const StepScript& script);
platform::ml::ScriptedFunction flowDecoderFunction(const StepScript& script);
platform::ml::ScriptedFunction mimiDecoderFunction(const StepScript& script);

// Writes the function as "<id>.mlmodelc" in `folder` and loads it.
std::shared_ptr<platform::ml::MLModel> loadScripted(const std::filesystem::path& folder,
                                                    const platform::ml::ScriptedFunction& function);

// One call as the model saw it: each input's array (by identity), shape and,
// for arrays of up to 2048 elements, values.
struct RecordedInput {
    const platform::ml::MLMultiArray* array = nullptr;
    platform::ml::MLShape shape;
    std::vector<float> values;
};
using RecordedCall = std::map<std::string, RecordedInput>;

// The stateful "pocket_state" model: "prefill" and "generate" on one state of
// "k_cache<i>" and "v_cache<i>" per layer, float16 [1, 512, 1024]. Prefill
// ("conditioning" [1, 256, 1024], "valid_len" [1], "position" [1]) writes each
// real row's first value at its position into every buffer and returns
// "new_position"; generate ("sequence" [1, 1, 32], "latent_init" [1, 32],
// "position" [1]) returns "latent_final" = sequence + latent_init and "is_eos"
// [1] from the script. Calls are recorded under "<id>:prefill" and "<id>:generate".
struct StateScript {
    std::string id = "pocket_state";
    int layers = 6;
    // "dense"; "padded4": [1, 512, 16, 64] with rows padded to 72; "padded3": rows
    // of [1, 512, 1024] padded to 1032; "float32"; "short": 524287 elements.
    std::string layout = "dense";
    std::string badBuffer = "k_cache0";  // the buffer "float32" and "short" apply to
    bool reportPosition = true;          // prefill returns "new_position"
    std::string omitOutput{};            // generate leaves this output out
    bool float16Latent = false;
    int latentCount = 32;
    std::vector<float> logits{};  // is_eos by generate call; the last one repeats; none: -10
    int failAtCall = 0;           // the 1-based generate call that throws
};

// Writes "<id>.mlmodelc" in `folder` with both functions and loads them.
std::pair<std::shared_ptr<platform::ml::MLModel>, std::shared_ptr<platform::ml::MLModel>> loadStateFunctions(
    const std::filesystem::path& folder, const StateScript& script);

// The thread CPU time the cache models recorded under `id` spent copying caches
// kept elsewhere since the last call.
double takeCopySeconds(const std::string& id);

std::vector<RecordedCall> recordedCalls(const std::string& id);
void clearRecordedCalls(const std::string& id);
// How many calls were recorded under `id`; the records are dropped.
std::size_t takeRecordedCallCount(const std::string& id);

}  // namespace testsupport::pocket_tts
