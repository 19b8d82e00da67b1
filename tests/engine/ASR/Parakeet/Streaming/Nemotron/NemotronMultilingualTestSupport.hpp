#pragma once

#include "tests/engine/ASR/Parakeet/Streaming/StreamingTestSupport.hpp"
#include "tests/support/NemotronScriptedModels.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace nemotrontest {

// "metadata.json" of a small multilingual model: vocabulary 43, blank 43,
// tags <de> <fr> <en>, prompts auto, en, en-US, fr, de, small caches.
inline std::string multilingualMetadataJson() {
    return R"({"sample_rate": 16000, "mel_features": 128, "chunk_mel_frames": 2, "chunk_ms": 20,
               "pre_encode_cache": 9, "total_mel_frames": 11, "vocab_size": 43, "blank_idx": 43,
               "encoder_dim": 8, "decoder_hidden": 640, "decoder_layers": 2,
               "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2],
               "num_prompts": 5, "default_prompt_id": 0,
               "prompt_dictionary": {"auto": 0, "en": 1, "en-US": 2, "fr": 3, "de": 4},
               "lang_tag_token_ids": [40, 41, 42]})";
}

inline std::string multilingualVocabularyJson() {
    return R"({"5": "▁guten", "6": "▁tag", "7": "▁x", "40": "<de>", "41": "<fr>", "42": "<en>", "43": "<blank>"})";
}

enum class AssetForm { compiled, package };

// A variant folder holding the named assets ("encoder", "decoder", "joint",
// "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint",
// "joint_noencproj_batched") in the given forms, with metadata and vocabulary
// unless left out, calls counted under `log`. The English scripted models stand in for the networks.
inline void writeMultilingualFolder(const std::filesystem::path& folder, const std::map<std::string, AssetForm>& assets,
                                    bool metadata = true, bool vocabulary = true, const std::string& log = {}) {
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
    if (metadata) streamingtest::writeText(folder / "metadata.json", multilingualMetadataJson());
    if (vocabulary) streamingtest::writeText(folder / "tokenizer.json", multilingualVocabularyJson());
}

}  // namespace nemotrontest
