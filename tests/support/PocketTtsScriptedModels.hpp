#pragma once

#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

}  // namespace testsupport::pocket_tts
