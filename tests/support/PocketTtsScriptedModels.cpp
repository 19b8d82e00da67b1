#include "tests/support/PocketTtsScriptedModels.hpp"

#include "platform/ml/ScriptedModel.hpp"

#include <mutex>
#include <sstream>
#include <stdexcept>

namespace testsupport::pocket_tts {
namespace {

using namespace platform::ml;

const char* const describedModel = "pocket_tts_described";

std::string shapeText(const std::optional<MLShape>& shape) {
    if (!shape) return "integer";
    std::string text = "shape";
    for (const auto dimension : *shape) text += " " + std::to_string(dimension);
    return text;
}

MLFeatureDescription featureOf(const std::string& name, const std::string& text) {
    if (text == "integer") return {name, MLFeatureType::int64, std::nullopt, false};
    std::istringstream stream(text.substr(5));
    MLShape shape;
    for (std::int64_t dimension = 0; stream >> dimension;) shape.push_back(dimension);
    return multiArrayFeature(name, MLMultiArrayDataType::float32, shape);
}

std::mutex countMutex;
std::map<std::string, int> counts;

class DescribedModel : public ScriptedModel {
public:
    explicit DescribedModel(const ScriptedParameters& parameters) {
        {
            std::lock_guard lock(countMutex);
            ++counts[parameters.text("id")];
        }
        for (const auto& [key, value] : parameters.values()) {
            if (key == "id") continue;
            const std::string name = key.substr(key.find(':') + 1);
            auto& features = key.starts_with("input:") ? description_.inputDescriptionsByName
                                                       : description_.outputDescriptionsByName;
            features.emplace(name, featureOf(name, value));
        }
    }
    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs&) const override {
        throw std::logic_error("a described PocketTTS model does not predict");
    }
};

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add(describedModel, [](const ScriptedParameters& parameters) {
            return std::make_unique<DescribedModel>(parameters);
        });
    });
}

}  // namespace

ScriptedFunction describedFunction(const std::vector<Feature>& inputs, const std::vector<Feature>& outputs,
                                   const std::string& id) {
    registerOnce();
    std::map<std::string, std::string> values{{"id", id}};
    for (const auto& input : inputs) values["input:" + input.name] = shapeText(input.shape);
    for (const auto& output : outputs) values["output:" + output.name] = shapeText(output.shape);
    return ScriptedFunction{describedModel, ScriptedParameters(values)};
}

void writeDescribedBundle(const std::filesystem::path& bundle, const std::vector<Feature>& inputs,
                          const std::vector<Feature>& outputs) {
    writeScriptedBundle(bundle, describedFunction(inputs, outputs));
}

int loadCount(const std::string& id) {
    std::lock_guard lock(countMutex);
    return counts[id];
}

std::map<std::string, ScriptedFunction> packModels(int layers) {
    const std::vector<Feature> step{{"x", MLShape{1}}};
    auto mimiInputs = mimiStateInputs();
    auto mimiOutputs = mimiInputs;
    mimiInputs.push_back({"latent", MLShape{1, 32, 1}});
    mimiOutputs.push_back({"audio", MLShape{1, 1, 1920}});
    std::map<std::string, ScriptedFunction> models;
    const auto add = [&](const std::string& file, const std::vector<Feature>& inputs, const std::vector<Feature>& outputs) {
        models.emplace(file, describedFunction(inputs, outputs, file));
    };
    add("cond_prefill.mlmodelc", step, flowLmOutputs(layers, false, false));
    add("flowlm_step.mlmodelc", step, flowLmOutputs(layers, true, true));
    add("flowlm_stepv2.mlmodelc", step, flowLmOutputs(layers, true, true));
    add("cond_prefill_ane.mlmodelc", step, aneOutputs(layers, false));
    add("flowlm_step_ane.mlmodelc", step, aneOutputs(layers, true));
    for (const char* file : {"flow_decoder_fused.mlmodelc", "mimi_encoderv2.mlmodelc", "mimi_encoderv3.mlmodelc"}) {
        add(file, step, step);
    }
    add("mimi_decoder.mlmodelc", mimiInputs, mimiOutputs);
    return models;
}

void writeStateBundle(const std::filesystem::path& bundle) {
    const std::vector<Feature> step{{"x", MLShape{1}}};
    writeScriptedBundle(bundle,
                        {{"prefill", describedFunction(step, step, "pocket_state:prefill")},
                         {"generate", describedFunction(step, step, "pocket_state:generate")}},
                        "generate");
}

std::vector<Feature> flowLmOutputs(int layers, bool withTransformer, bool withEos, const std::string& positionPrefix) {
    std::vector<Feature> outputs;
    for (int layer = 0; layer < layers; ++layer) {
        outputs.push_back({"new_cache_" + std::to_string(2 * layer + 1) + "_internal_tensor_assign_2", MLShape{2, 1, 512, 16, 64}});
        outputs.push_back({positionPrefix + std::to_string(layer), MLShape{1}});
    }
    if (withTransformer) outputs.push_back({"transformer_out", MLShape{1, 1, 1024}});
    if (withEos) outputs.push_back({"eos_logit", MLShape{1, 1, 1}});
    return outputs;
}

// The fixed output names of the models converted for the Neural Engine.
std::vector<Feature> aneOutputs(int layers, bool flowLm) {
    std::vector<Feature> outputs;
    for (int layer = 0; layer < layers; ++layer) {
        const std::string index = std::to_string(layer);
        outputs.push_back({"new_k_cache" + index, MLShape{1, 16, 512, 64}});
        outputs.push_back({"new_v_cache" + index, MLShape{1, 16, 512, 64}});
        outputs.push_back({"new_position" + index, MLShape{1}});
    }
    if (flowLm) {
        outputs.push_back({"transformer_out", MLShape{1, 1, 1024}});
        outputs.push_back({"is_eos", MLShape{1, 1, 1}});
    }
    return outputs;
}

std::vector<Feature> mimiStateInputs() {
    return {
        {"upsample_partial", MLShape{1, 512, 16}}, {"attn0_cache", MLShape{2, 1, 8, 250, 64}},
        {"attn0_offset", MLShape{1}},              {"attn1_cache", MLShape{2, 1, 8, 250, 64}},
        {"attn1_offset", MLShape{1}},              {"conv0_prev", MLShape{1, 512, 6}},
        {"conv0_first", MLShape{1}},               {"convtr0_partial", MLShape{1, 256, 6}},
        {"res0_conv0_prev", MLShape{1, 256, 2}},   {"res0_conv0_first", MLShape{1}},
        {"res0_conv1_prev", MLShape{1, 128, 1}},   {"res0_conv1_first", MLShape{1}},
        {"convtr1_partial", MLShape{1, 128, 5}},   {"res1_conv0_prev", MLShape{1, 128, 2}},
        {"res1_conv0_first", MLShape{1}},          {"res1_conv1_prev", MLShape{1, 64, 1}},
        {"res1_conv1_first", MLShape{1}},          {"convtr2_partial", MLShape{1, 64, 4}},
        {"res2_conv0_prev", MLShape{1, 64, 2}},    {"res2_conv0_first", MLShape{1}},
        {"res2_conv1_prev", MLShape{1, 32, 1}},    {"res2_conv1_first", MLShape{1}},
        {"conv_final_prev", MLShape{1, 64, 6}},    {"conv_final_first", MLShape{1}},
    };
}

}  // namespace testsupport::pocket_tts
