/*
 * Registers one scripted model kind whose four stages imitate a text-to-speech chain, each built
 * from a ScriptedFunction that carries its stage number and string parameters. The constructor
 * counts the load under its "id" and declares inputs and outputs, turning -1 dimensions into open
 * size ranges. predict dispatches on the stage, writes outputs derived from the inputs, and
 * appends what it saw to a process-wide Record. One mutex guards the load counts and the Record,
 * which callers read or clear through record() and resetRecord(). scriptedFunction performs the
 * one-time registration, so it runs before any of these models can be created.
 */
#include "tests/support/Supertonic3ScriptedModels.hpp"

#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>

namespace testsupport::supertonic3 {
namespace {

using namespace platform::ml;

const char* const modelName = "supertonic3_scripted";
// Marks a dimension of open size: feature() gives it a default of 1 and a range from 1 upward.
constexpr std::int64_t any = -1;
// Fixed token row width shared by text_ids, text_mask and text_emb.
constexpr std::int64_t row = 128;

// Guards loads and recorded, which every model instance and the public accessors share across
// threads.
std::mutex mutex;
std::map<std::string, int> loads;
Record recorded;

// Builds a description whose default shape takes 1 for each open dimension and whose range is
// exact for fixed ones, e.g. {1, any, 8} gives shape {1, 1, 8} with ranges [1, 1], [1, unbounded)
// and [8, 8].
MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type, const MLShape& dims) {
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    MLMultiArrayConstraint& constraint = *description.multiArrayConstraint;
    for (const std::int64_t dim : dims) {
        constraint.shape.push_back(dim == any ? 1 : dim);
        constraint.sizeRanges.push_back(dim == any ? MLSizeRange{1, std::nullopt} : MLSizeRange{dim, dim});
    }
    return description;
}

// Reads every element through value(), whatever the stored type, narrowing each to float.
std::vector<float> floats(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::size_t index = 0; index < values.size(); ++index) {
        values[index] = static_cast<float>(array.value(static_cast<std::int64_t>(index)));
    }
    return values;
}

// Same walk as floats but truncating each value to an integer, used for the int32 text ids.
std::vector<std::int64_t> integers(const MLMultiArray& array) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(array.count()));
    for (std::size_t index = 0; index < values.size(); ++index) {
        values[index] = static_cast<std::int64_t>(array.value(static_cast<std::int64_t>(index)));
    }
    return values;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// float32 arrays take one bulk copy into their storage, while other types such as float16 go
// through setValue per element; values is expected to hold no more elements than the array.
void fill(MLMultiArray& array, const std::vector<float>& values) {
    if (array.dataType() == MLMultiArrayDataType::float32) {
        std::copy(values.begin(), values.end(), array.storage<float>().begin());
        return;
    }
    for (std::size_t index = 0; index < values.size(); ++index) {
        array.setValue(static_cast<std::int64_t>(index), values[index]);
    }
}

class Model : public ScriptedModel {
public:
    // The load is counted under the lock before the description is built, so scriptedLoadCount
    // includes every constructed model.
    Model(Stage stage, const ScriptedParameters& parameters) : stage_(stage), parameters_(parameters) {
        {
            std::lock_guard lock(mutex);
            ++loads[parameters.text("id")];
        }
        // Any outputType other than "float16" gives float32 outputs; inputs keep their own
        // declared types.
        const auto type = parameters.text("outputType") == "float16" ? MLMultiArrayDataType::float16
                                                                     : MLMultiArrayDataType::float32;
        // A positive length pins the estimator's latent length; zero or absent leaves it open.
        const std::int64_t length = parameters.integer("length", 0) > 0 ? parameters.integer("length", 0) : any;
        const auto in = [this](const std::string& name, MLMultiArrayDataType inType, const MLShape& dims) {
            description_.inputDescriptionsByName.emplace(name, feature(name, inType, dims));
        };
        // A non-empty "missing" drops every output declaration, so each predict path records its
        // inputs, finds declares() false and writes nothing.
        const auto out = [&](const std::string& name, const MLShape& dims) {
            if (parameters.text("missing").empty()) {
                description_.outputDescriptionsByName.emplace(name, feature(name, type, dims));
            }
        };
        const auto f32 = MLMultiArrayDataType::float32;
        // Only the duration predictor and the text encoder take text_ids; every stage but the
        // vocoder takes text_mask.
        if (stage != Stage::vocoder && stage != Stage::vectorEstimator) {
            in("text_ids", MLMultiArrayDataType::int32, {1, row});
        }
        if (stage != Stage::vocoder) in("text_mask", f32, {1, 1, row});
        switch (stage) {
            case Stage::durationPredictor:
                in("style_dp", f32, {1, 8, 16});
                out("duration", {1});
                break;
            case Stage::textEncoder:
                in("style_ttl", f32, {1, 50, 256});
                out("text_emb", {1, 256, row});
                break;
            case Stage::vectorEstimator:
                in("noisy_latent", f32, {1, any, length});
                in("text_emb", f32, {1, 256, row});
                in("style_ttl", f32, {1, 50, 256});
                in("latent_mask", f32, {1, 1, length});
                in("current_step", f32, {1});
                in("total_step", f32, {1});
                out("denoised_latent", {1, any, any});
                break;
            case Stage::vocoder:
                in("latent", f32, {1, any, any});
                out("wav", {1, any});
                break;
        }
    }

    // The fail check comes before timing and recording, so a failing model adds nothing to the
    // Record; only the stage routine's time counts toward predictSeconds.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (!parameters_.text("fail").empty()) throw std::runtime_error("scripted failure");
        const auto start = std::chrono::steady_clock::now();
        switch (stage_) {
            case Stage::durationPredictor: predictDuration(inputs, outputs); break;
            case Stage::textEncoder: encode(inputs, outputs); break;
            case Stage::vectorEstimator: estimate(inputs, outputs); break;
            case Stage::vocoder: vocode(inputs, outputs); break;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        std::lock_guard lock(mutex);
        recorded.predictSeconds += spent.count();
    }

private:
    bool declares(const std::string& name) const { return description_.outputDescriptionsByName.contains(name); }

    // The default duration is 0.05 per unit of the mask's sum, e.g. 20 ones give 1.0; a "duration"
    // parameter overrides it. The unmasked count is stored truncated to int.
    void predictDuration(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        const auto mask = floats(input(inputs, "text_mask"));
        const double perId = 0.05 * std::accumulate(mask.begin(), mask.end(), 0.0);
        {
            std::lock_guard lock(mutex);
            ++recorded.durationCalls;
            recorded.textIds.push_back(integers(input(inputs, "text_ids")));
            recorded.unmasked.push_back(static_cast<int>(std::accumulate(mask.begin(), mask.end(), 0.0f)));
        }
        if (declares("duration")) {
            fill(outputs.array("duration", {1}), {static_cast<float>(parameters_.number("duration", perId))});
        }
    }

    // Each of the 256 channels repeats all 128 ids as floats, so text_emb[c][n] equals id[n].
    void encode(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        const auto ids = floats(input(inputs, "text_ids"));
        {
            std::lock_guard lock(mutex);
            ++recorded.encoderCalls;
        }
        if (!declares("text_emb")) return;
        std::vector<float> embedding;
        for (int channel = 0; channel < 256; ++channel) embedding.insert(embedding.end(), ids.begin(), ids.end());
        fill(outputs.array("text_emb", {1, 256, row}), embedding);
    }

    // Only the first call since a reset keeps the noisy latent and the latent mask; every call
    // appends its step pair and input shape.
    void estimate(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        const MLMultiArray& noisy = input(inputs, "noisy_latent");
        auto values = floats(noisy);
        {
            std::lock_guard lock(mutex);
            if (recorded.steps.empty()) {
                recorded.firstNoisyLatent = values;
                recorded.firstLatentMask = floats(input(inputs, "latent_mask"));
            }
            recorded.steps.emplace_back(floats(input(inputs, "current_step")).front(),
                                        floats(input(inputs, "total_step")).front());
            recorded.estimatorShapes.push_back(noisy.shape());
        }
        if (!declares("denoised_latent")) return;
        MLShape shape = noisy.shape();
        // extraFrames lengthens the last dimension; the halved values keep their flat order and
        // zeros pad the flat end, e.g. [1, 2, 3] with 1 extra becomes [1, 2, 4] holding six halved
        // values then two zeros.
        const std::int64_t extra = parameters_.integer("extraFrames", 0);
        shape[2] += extra;
        for (float& value : values) value *= 0.5f;
        values.resize(static_cast<std::size_t>(shape[1] * shape[2]), 0.0f);
        fill(outputs.array("denoised_latent", shape), values);
    }

    void vocode(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const {
        const MLMultiArray& latent = input(inputs, "latent");
        const auto values = floats(latent);
        {
            std::lock_guard lock(mutex);
            recorded.vocoderShapes.push_back(latent.shape());
            recorded.lastVocoderLatent = values;
        }
        if (!declares("wav")) return;
        // Sample k copies flat latent element min(k / perFrame, frames - 1), e.g. 2 frames at 3072
        // per frame with "samples" 7000 read element 0 for k below 3072 and element 1 from there
        // on.
        const std::int64_t frames = latent.shape()[2];
        const std::int64_t perFrame = parameters_.integer("samplesPerFrame", 3072);
        const std::int64_t count = parameters_.integer("samples", frames * perFrame);
        std::vector<float> samples(static_cast<std::size_t>(count));
        for (std::int64_t index = 0; index < count; ++index) {
            samples[static_cast<std::size_t>(index)] = values[static_cast<std::size_t>(std::min(index / perFrame, frames - 1))];
        }
        fill(outputs.array("wav", {1, count}), samples);
    }

    Stage stage_;
    ScriptedParameters parameters_;
};

// call_once registers a single factory even if several threads call scriptedFunction; the factory
// casts the "stage" parameter back to Stage, defaulting to 0, the duration predictor.
void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add(modelName, [](const ScriptedParameters& parameters) {
            return std::make_unique<Model>(static_cast<Stage>(parameters.integer("stage", 0)), parameters);
        });
    });
}

}  // namespace

// Writes the stage into the map, replacing any "stage" entry the caller passed.
ScriptedFunction scriptedFunction(Stage stage, std::map<std::string, std::string> parameters) {
    registerOnce();
    parameters["stage"] = std::to_string(static_cast<int>(stage));
    return ScriptedFunction{modelName, ScriptedParameters(std::move(parameters))};
}

// Uses operator[], so asking for an unseen id inserts it with a count of zero.
int scriptedLoadCount(const std::string& id) {
    std::lock_guard lock(mutex);
    return loads[id];
}

// Returns a copy taken under the lock, so later predictions do not change it.
Record record() {
    std::lock_guard lock(mutex);
    return recorded;
}

// Clears every recorded call, shape and predictSeconds, but leaves the load counts.
void resetRecord() {
    std::lock_guard lock(mutex);
    recorded = {};
}

}  // namespace testsupport::supertonic3
