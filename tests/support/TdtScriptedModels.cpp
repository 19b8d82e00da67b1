/*
 * Builds scripted TDT prediction and joint networks for tests. Each network reads the test's
 * script from its own inputs, derives its outputs by fixed arithmetic and can record every call in
 * a process-wide log. The load functions turn option structs into text parameters, write a
 * scripted bundle into a folder and load it. The factories registered here then build
 * PredictionNetwork or Joint from those parameters. A test fills an encoder output with
 * makeEncoderOutput and feeds its frames to the joint alongside the prediction network's decoder
 * output. It then reads what happened with predictionCalls and jointCalls; records under a name
 * build up until clearTdtCalls erases them.
 */
#include "tests/support/TdtScriptedModels.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// Width of the recurrent state rows and of the joint's decoder_step input; both networks must
// agree on it.
constexpr std::int64_t decoderHidden = 640;

// Call records keyed by log name and shared by every scripted model in the process. The mutex
// serialises the appends from predict with the reads and erasures further down.
struct CallLogs {
    std::mutex mutex;
    std::map<std::string, std::vector<PredictionCall>> predictions;
    std::map<std::string, std::vector<JointCall>> joints;
};

// A function-local static, so the logs are built on first use whatever the order of static
// initialisation.
CallLogs& logs() {
    static CallLogs instance;
    return instance;
}

// Any other name, "float32" included, falls back to float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    if (name == "float16") return MLMultiArrayDataType::float16;
    if (name == "int32") return MLMultiArrayDataType::int32;
    return MLMultiArrayDataType::float32;
}

// Inverse of integers: {1,1,640} becomes "1,1,640", and an empty vector gives empty text.
std::string joined(const std::vector<std::int64_t>& values) {
    std::string text;
    for (std::int64_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
    return text;
}

// Splits on commas and parses each item with std::stoll, which throws on an item that is not a
// number; "1,1,640" gives {1,1,640}.
std::vector<std::int64_t> integers(const std::string& text) {
    std::vector<std::int64_t> values;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) values.push_back(std::stoll(item));
    return values;
}

// Matches whole items only, so the list "token_prob" does not contain "token".
bool contains(const std::string& list, const std::string& name) {
    std::stringstream stream(list);
    for (std::string item; std::getline(stream, item, ',');) {
        if (item == name) return true;
    }
    return false;
}

// Expects the named feature to be present and to hold a multi-array.
const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Its outputs encode how it was fed: h counts the calls along a chain of states, and c sums the
// tokens along it.
class PredictionNetwork : public ScriptedModel {
public:
    explicit PredictionNetwork(const ScriptedParameters& parameters)
        : layers_(parameters.integer("layers", 2)),
          decoderShape_(integers(parameters.text("decoderShape", "1,1,640"))),
          omitDecoder_(parameters.text("omitDecoder") == "1"),
          log_(parameters.text("log")) {
        // Both the state inputs and the state outputs take their shape from layers, so a caller
        // must size h and c to match it.
        const MLShape state{layers_, 1, decoderHidden};
        description_.inputDescriptionsByName = {
            {"targets", multiArrayFeature("targets", MLMultiArrayDataType::int32, {1, 1})},
            {"target_length", multiArrayFeature("target_length", MLMultiArrayDataType::int32, {1})},
            {"h_in", multiArrayFeature("h_in", MLMultiArrayDataType::float32, state)},
            {"c_in", multiArrayFeature("c_in", MLMultiArrayDataType::float32, state)}};
        description_.outputDescriptionsByName = {
            {"h_out", multiArrayFeature("h_out", MLMultiArrayDataType::float32, state)},
            {"c_out", multiArrayFeature("c_out", MLMultiArrayDataType::float32, state)}};
        // With omitDecoder the description lists only h_out and c_out, and predict returns before
        // writing a decoder.
        if (!omitDecoder_) {
            description_.outputDescriptionsByName.emplace(
                "decoder", multiArrayFeature("decoder", typeNamed(parameters.text("decoderType")), decoderShape_));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const double token = input(inputs, "targets").value(0);
        const MLMultiArray& hidden = input(inputs, "h_in");
        const MLMultiArray& cell = input(inputs, "c_in");
        // Every call adds 1 to all of h, so h_in[0] counts the calls that built this state: 0 for
        // a zeroed state, 1 after one call.
        const double feeds = hidden.value(0);
        if (!log_.empty()) {
            std::lock_guard lock(logs().mutex);
            logs().predictions[log_].push_back({static_cast<std::int64_t>(token), feeds});
        }
        const MLShape state{layers_, 1, decoderHidden};
        // A zeroed state with token 5 gives h_out all 1, c_out all 5 and decoder [5, 1]. Feeding
        // those back with token 7 gives h_out all 2, c_out all 12 and decoder [7, 2].
        step(hidden, outputs.array("h_out", state), 1.0);
        step(cell, outputs.array("c_out", state), token);
        if (omitDecoder_) return;
        MLMultiArray& decoder = outputs.array("decoder", decoderShape_);
        decoder.setValue(0, token);
        // A one-element decoder shape carries only the token.
        if (decoder.count() > 1) decoder.setValue(1, feeds + 1);
    }

private:
    // Dense arrays are copied through float storage, which takes both arrays to be float32 with
    // equal element counts. Any other array goes element by element through value and setValue.
    static void step(const MLMultiArray& from, MLMultiArray& to, double add) {
        if (from.isDense() && to.isDense()) {
            auto source = from.storage<float>();
            auto target = to.storage<float>();
            for (std::size_t index = 0; index < source.size(); ++index) {
                target[index] = source[index] + static_cast<float>(add);
            }
            return;
        }
        for (std::int64_t index = 0; index < from.count(); ++index) to.setValue(index, from.value(index) + add);
    }

    std::int64_t layers_;
    MLShape decoderShape_;
    bool omitDecoder_;
    std::string log_;
};

// Echoes the script stored in the encoder frame instead of scoring anything.
class Joint : public ScriptedModel {
public:
    // logitsCount defaults to topK, so a test can declare more or fewer logits than ids.
    explicit Joint(const ScriptedParameters& parameters)
        : hidden_(parameters.integer("hidden", 1024)),
          topK_(parameters.integer("topK", 0)),
          logitsCount_(parameters.integer("topKLogitsCount", topK_)),
          omit_(parameters.text("omit")),
          idsType_(typeNamed(parameters.text("topKIdsType", "int32"))),
          logitsType_(typeNamed(parameters.text("topKLogitsType", "float32"))),
          followsDecoder_(parameters.text("followsDecoder") == "1"),
          log_(parameters.text("log")) {
        description_.inputDescriptionsByName = {
            {"encoder_step", multiArrayFeature("encoder_step", MLMultiArrayDataType::float32, {1, hidden_, 1})},
            {"decoder_step", multiArrayFeature("decoder_step", MLMultiArrayDataType::float32, {1, decoderHidden, 1})}};
        declare("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
        declare("token_prob", MLMultiArrayDataType::float32, {1, 1, 1});
        declare("duration", MLMultiArrayDataType::int32, {1, 1, 1});
        if (topK_ > 0) {
            declare("top_k_ids", idsType_, {1, 1, topK_});
            declare("top_k_logits", logitsType_, {1, 1, logitsCount_});
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& frame = input(inputs, "encoder_step");
        // decoder_step[0] is the token the prediction network wrote into decoder[0].
        const double decoderToken = input(inputs, "decoder_step").value(0);
        const auto at = [&frame](std::int64_t index) { return frame.valueAt({0, index, 0}); };
        if (!log_.empty()) {
            std::lock_guard lock(logs().mutex);
            // The frame index is read from value H-1, where writeEncoderFrame stores it, so the
            // log shows which frame met which decoder output.
            logs().joints[log_].push_back({static_cast<std::int64_t>(at(hidden_ - 1)), decoderToken});
        }
        double token = at(0);
        // With followsDecoder, a script token of -1 and a decoder_step[0] of 4 emit token 5.
        if (followsDecoder_ && token == -1) token = decoderToken + 1;
        write(outputs, "token_id", {1, 1, 1}, [&](std::int64_t) { return token; });
        write(outputs, "token_prob", {1, 1, 1}, [&](std::int64_t) { return at(2); });
        write(outputs, "duration", {1, 1, 1}, [&](std::int64_t) { return at(1); });
        if (topK_ > 0) {
            // Pair k sits at values 3+2k and 4+2k. With K = 2, ids come from values 3 and 5 and
            // logits from 4 and 6; a logitsCount of 3 also reads value 8.
            write(outputs, "top_k_ids", {1, 1, topK_}, [&](std::int64_t k) { return at(3 + 2 * k); });
            write(outputs, "top_k_logits", {1, 1, logitsCount_}, [&](std::int64_t k) { return at(4 + 2 * k); });
        }
    }

private:
    // An omitted output is left out of the description, and write skips it too, so the declared
    // and the produced outputs agree.
    void declare(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        if (!contains(omit_, name)) description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }

    template <class Value>
    void write(MLPredictionOutputs& outputs, const std::string& name, const MLShape& shape, Value value) const {
        if (contains(omit_, name)) return;
        MLMultiArray& array = outputs.array(name, shape);
        // Each element is passed its own index; only the top-k writers use it.
        for (std::int64_t index = 0; index < array.count(); ++index) array.setValue(index, value(index));
    }

    std::int64_t hidden_;
    std::int64_t topK_;
    std::int64_t logitsCount_;
    std::string omit_;
    MLMultiArrayDataType idsType_;
    MLMultiArrayDataType logitsType_;
    bool followsDecoder_;
    std::string log_;
};

std::shared_ptr<const MLModel> load(const std::filesystem::path& folder, const std::string& model,
                                    ScriptedParameters parameters) {
    // Registration comes first so the bundle's model name has a factory in the registry before
    // MLModel::load reads the folder.
    registerTdtScriptedModels();
    writeScriptedBundle(folder, ScriptedFunction{model, std::move(parameters)});
    return MLModel::load(folder);
}

// storageOffsetAt follows the array's strides, so the same code serves padded arrays whose rows
// are longer than their shape.
std::int64_t frameOffset(const MLMultiArray& encoder, std::int64_t frame, std::int64_t value, EncoderLayout layout) {
    return layout == EncoderLayout::hiddenTime ? encoder.storageOffsetAt({0, value, frame})
                                               : encoder.storageOffsetAt({0, frame, value});
}

}  // namespace

// call_once keeps the two factories from being added twice when many tests load models, even from
// several threads.
void registerTdtScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("TdtPredictionNetwork", [](const ScriptedParameters& parameters) {
            return std::make_unique<PredictionNetwork>(parameters);
        });
        ScriptedModelRegistry::add("TdtJoint",
                                   [](const ScriptedParameters& parameters) { return std::make_unique<Joint>(parameters); });
    });
}

std::shared_ptr<const MLModel> loadTdtPredictionNetwork(const std::filesystem::path& folder,
                                                        const TdtPredictionOptions& options) {
    // Options are flattened into text that the PredictionNetwork constructor parses back; booleans
    // travel as "1" or "0".
    return load(folder, "TdtPredictionNetwork",
                ScriptedParameters{{"layers", std::to_string(options.layers)},
                                   {"decoderShape", joined(options.decoderShape)},
                                   {"decoderType", options.decoderType},
                                   {"omitDecoder", options.omitDecoder ? "1" : "0"},
                                   {"log", options.log}});
}

std::shared_ptr<const MLModel> loadTdtJoint(const std::filesystem::path& folder, const TdtJointOptions& options) {
    std::string omit;
    // Joined with commas, the form contains splits again.
    for (const auto& name : options.omit) omit += (omit.empty() ? "" : ",") + name;
    return load(folder, "TdtJoint",
                ScriptedParameters{{"hidden", std::to_string(options.hidden)},
                                   {"topK", std::to_string(options.topK)},
                                   {"topKLogitsCount", std::to_string(options.topKLogitsCount < 0
                                                                          ? options.topK
                                                                          : options.topKLogitsCount)},
                                   {"omit", omit},
                                   {"topKIdsType", options.topKIdsType},
                                   {"topKLogitsType", options.topKLogitsType},
                                   {"followsDecoder", options.followsDecoder ? "1" : "0"},
                                   {"log", options.log}});
}

// Returns a copy taken under the lock. An unknown name yields an empty list, and operator[] also
// adds an empty entry for it.
std::vector<PredictionCall> predictionCalls(const std::string& log) {
    std::lock_guard lock(logs().mutex);
    return logs().predictions[log];
}

std::vector<JointCall> jointCalls(const std::string& log) {
    std::lock_guard lock(logs().mutex);
    return logs().joints[log];
}

// Erases from both maps, so later calls under the same name start a fresh record.
void clearTdtCalls(const std::string& log) {
    std::lock_guard lock(logs().mutex);
    logs().predictions.erase(log);
    logs().joints.erase(log);
}

void writeEncoderFrame(MLMultiArray& encoder, std::int64_t frame, const TdtScriptStep& step, std::int64_t hidden,
                       EncoderLayout layout) {
    // Writes through the raw buffer as float, so the encoder must be float32.
    auto* data = static_cast<float*>(encoder.dataPointer());
    const auto set = [&](std::int64_t value, double number) {
        data[frameOffset(encoder, frame, value, layout)] = static_cast<float>(number);
    };
    set(0, static_cast<double>(step.token));
    set(1, static_cast<double>(step.durationClass));
    set(2, step.probability);
    for (std::size_t k = 0; k < step.topK.size(); ++k) {
        set(3 + 2 * static_cast<std::int64_t>(k), static_cast<double>(step.topK[k].first));
        set(4 + 2 * static_cast<std::int64_t>(k), step.topK[k].second);
    }
    set(hidden - 1, static_cast<double>(frame));
}

std::shared_ptr<MLMultiArray> makeEncoderOutput(const std::vector<TdtScriptStep>& steps, std::int64_t hidden,
                                                EncoderLayout layout, bool padded) {
    const auto frames = static_cast<std::int64_t>(steps.size());
    const MLShape shape = layout == EncoderLayout::hiddenTime ? MLShape{1, hidden, frames} : MLShape{1, frames, hidden};
    std::shared_ptr<MLMultiArray> encoder;
    if (padded) {
        // For timeHidden, 3 frames and hidden 1024, row is 1040, bytes is 3*1040*4 = 12480 and the
        // strides are {3120, 1040, 1}.
        const std::int64_t row = shape[2] + 16;
        const std::size_t bytes = static_cast<std::size_t>(shape[1] * row) * sizeof(float);
        // calloc zeroes the whole buffer, padding included, and the deleter handed to wrap
        // releases it with std::free to match.
        auto* buffer = static_cast<float*>(std::calloc(1, bytes));
        encoder = MLMultiArray::wrap(buffer, bytes, shape, MLMultiArrayDataType::float32, {shape[1] * row, row, 1},
                                     [](void* data) { std::free(data); });
    } else {
        encoder = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    }
    // Frame t takes steps[t], so the frame count is steps.size().
    for (std::int64_t frame = 0; frame < frames; ++frame) writeEncoderFrame(*encoder, frame, steps[frame], hidden, layout);
    return encoder;
}

}  // namespace testsupport
