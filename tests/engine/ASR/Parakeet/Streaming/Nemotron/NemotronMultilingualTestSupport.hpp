/*
 * Builds a small multilingual model folder for tests. It supplies a metadata and vocabulary pair
 * whose ids agree, a scripted batched joint model that only describes its inputs and outputs, and
 * a writer that copies the English scripted Nemotron bundles under multilingual asset names, as
 * compiled bundles or as packages. batchedJoint registers the batched joint once per process and
 * then returns a function that names it with a chosen "proj" shape.
 */
#pragma once

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/NemotronScriptedModels.hpp"

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace nemotrontest {

// "metadata.json" of a small multilingual model: vocabulary 43, blank 43,
// tags <de> <fr> <en>, prompts auto, en, en-US, fr, de, small caches.
inline std::string multilingualMetadataJson() {
    // The numbers follow the derived rules: chunk_ms 20 is 2 frames times 10, total_mel_frames 11
    // is 2 plus 9, and blank_idx 43 equals vocab_size 43, which is why the joint's logits have 44
    // entries.
    return R"({"sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": 2, "chunk_ms": 20,
               "pre_encode_cache": 9, "total_mel_frames": 11, "vocab_size": 43, "blank_idx": 43,
               "encoder_dim": 8, "decoder_hidden": 640, "decoder_layers": 2,
               "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
               "num_prompts": 5, "default_prompt_id": 0,
               "prompt_dictionary": {"auto": 0, "en": 1, "en-US": 2, "fr": 3, "de": 4},
               "lang_tag_token_ids": [40, 41, 42]})";
}

// Keys are token ids written as strings; 40 to 42 match lang_tag_token_ids and 43 is the blank.
inline std::string multilingualVocabularyJson() {
    return R"({"5": "▁guten", "6": "▁tag", "7": "▁x", "40": "<de>", "41": "<fr>", "42": "<en>", "43": "<blank>"})";
}

// A batched joint "MultilingualBatchedJoint" whose "encoder_proj" input has
// the shape of the parameter "proj" ("1,4,640"); outputs: "logits" [1,1,1,44]
// fixed, "h_out" [2,1,640] (a loop-back) and "flex" of flexible length.
class ScriptedBatchedJoint : public platform::ml::ScriptedModel {
public:
    explicit ScriptedBatchedJoint(const platform::ml::ScriptedParameters& parameters) {
        using platform::ml::MLMultiArrayDataType;
        platform::ml::MLShape proj;
        // "proj" is read as comma-separated integers through std::stoll, so a non-numeric part
        // throws std::invalid_argument while the model is being built.
        std::stringstream text(parameters.text("proj", "1,4,640"));
        for (std::string part; std::getline(text, part, ',');) proj.push_back(std::stoll(part));
        description_.inputDescriptionsByName.emplace(
            "encoder_proj", platform::ml::multiArrayFeature("encoder_proj", MLMultiArrayDataType::float32, proj));
        description_.inputDescriptionsByName.emplace(
            "decoder", platform::ml::multiArrayFeature("decoder", MLMultiArrayDataType::float32, {1, 640, 1}));
        // The logits' last dimension of 44 covers ids 0 to 42 plus the blank at 43.
        for (const auto& [name, shape] : std::map<std::string, platform::ml::MLShape>{
                 {"logits", {1, 1, 1, 44}}, {"h_out", {2, 1, 640}}, {"flex", {1, 1}}}) {
            description_.outputDescriptionsByName.emplace(
                name, platform::ml::multiArrayFeature(name, MLMultiArrayDataType::float32, shape));
        }
        // The second dimension of "flex" may range from 1 to 8, which is what makes this output's
        // length flexible.
        description_.outputDescriptionsByName.at("flex").multiArrayConstraint->sizeRanges = {{1, 1}, {1, 8}};
    }
    // No outputs are written, so tests can use this model only for its description.
    void predict(const platform::ml::MLFeatureProvider&, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs&) const override {}
};

inline platform::ml::ScriptedFunction batchedJoint(const std::string& proj) {
    // Registration runs once per process however often this is called; the proj shape travels in
    // each returned function's parameters instead.
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ml::ScriptedModelRegistry::add("MultilingualBatchedJoint", [](const auto& parameters) {
            return std::make_unique<ScriptedBatchedJoint>(parameters);
        });
    });
    return {"MultilingualBatchedJoint", platform::ml::ScriptedParameters{{"proj", proj}}};
}

// compiled writes a ".mlmodelc" bundle and package writes a ".mlpackage".
enum class AssetForm { compiled, package };

// A variant folder holding the named assets ("encoder", "decoder", "joint",
// "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint",
// "joint_noencproj_batched") in the given forms, with metadata and vocabulary
// unless left out, calls counted under `log`. The English scripted models stand in for the networks.
inline void writeMultilingualFolder(const std::filesystem::path& folder, const std::map<std::string, AssetForm>& assets,
                                    bool metadata = true, bool vocabulary = true, const std::string& log = {}) {
    // The English scripted models must be registered before their bundles are built and written.
    testsupport::registerNemotronScriptedModels();
    const auto bundles =
        testsupport::nemotronBundles(testsupport::NemotronModelOptions{}.withFused().logging(log).withoutRecording());
    const std::map<std::string, std::string> standIns{
        {"encoder", "encoder/encoder_int8.mlmodelc"},   {"decoder", "decoder.mlmodelc"},
        {"joint", "joint.mlmodelc"},                    {"decoder_joint_argmax", "decoder_joint.mlmodelc"},
        {"decoder_joint_noencproj", "decoder_joint.mlmodelc"}, {"decoder_joint", "decoder_joint.mlmodelc"},
        {"joint_noencproj_batched", "joint.mlmodelc"},
    };
    std::filesystem::create_directories(folder);
    for (const auto& [name, form] : assets) {
        const auto& function = bundles.at(standIns.at(name));
        if (form == AssetForm::compiled) {
            platform::ml::writeScriptedBundle(folder / (name + ".mlmodelc"), function);
        } else {
            platform::ml::writeScriptedPackage(folder / (name + ".mlpackage"), function);
        }
    }
    // Leaving metadata or vocabulary out lets tests build folders that lack them.
    if (metadata) streamingtest::writeText(folder / "metadata.json", multilingualMetadataJson());
    if (vocabulary) streamingtest::writeText(folder / "tokenizer.json", multilingualVocabularyJson());
}

}  // namespace nemotrontest
