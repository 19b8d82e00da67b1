/*
 * Provides scripted text-encoder, flow-matching decoder and vocoder models that stand in for
 * LuxTTS models and are driven by string parameters. The public builders turn a Script into
 * ScriptedFunction descriptions, registering the three model kinds with ScriptedModelRegistry
 * once; writeRepository and hubRepository place those descriptions in a folder layout or a
 * HubRepository. Each constructed model adds one to a load count under its id; each prediction
 * copies its inputs into one shared Record and fills its output in the form the script chose. All
 * shared state is guarded by recordMutex, and tests read it through record and loadCount and clear
 * it with reset.
 */
#include "tests/support/LuxTtsScriptedModels.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace testsupport::luxtts {
namespace {

using namespace platform::ml;

// Token slots per encoder call.
constexpr std::int64_t slots = 256;
constexpr std::int64_t frames = 1024;
constexpr std::int64_t width = 100;
// Extra columns per row in the padded output form.
constexpr std::int64_t padding = 28;
// Vocoder samples per mel column, so the default 282 bucket gives 144384 samples.
constexpr std::int64_t samplesPerColumn = 512;

std::mutex recordMutex;
Record recorded;
std::map<std::string, int> counts;

std::string formName(OutputForm form) {
    switch (form) {
        case OutputForm::normal: return "normal";
        case OutputForm::missing: return "missing";
        case OutputForm::float16: return "float16";
        case OutputForm::padded: return "padded";
        case OutputForm::rank1: return "rank1";
        case OutputForm::throws: return "throws";
    }
    // Reached only for a value outside the listed enumerators.
    return "normal";
}

// The declared shape of a rows × columns output in the given form.
MLShape outputShape(const std::string& form, std::int64_t rows, std::int64_t columns) {
    // For 256 rows of 100 columns: rank1 is {25600}, padded is {1, 256, 128}, and any other form
    // is {1, 256, 100}.
    if (form == "rank1") return {rows * columns};
    if (form == "padded") return {1, rows, columns + padding};
    return {1, rows, columns};
}

std::vector<float> values(const MLFeatureProvider& inputs, const std::string& name) {
    const MLMultiArray& array = *inputs.featureValue(name)->multiArrayValue();
    std::vector<float> copy(static_cast<std::size_t>(array.count()));
    // Reads every element through value, whatever the array's data type, as float.
    for (std::int64_t i = 0; i < array.count(); ++i) copy[i] = static_cast<float>(array.value(i));
    return copy;
}

// Writes element (row, column) of a rows × columns output in its declared form.
template <typename Value>
void fill(MLPredictionOutputs& outputs, const std::string& name, const std::string& form, std::int64_t rows,
          std::int64_t columns, Value&& value) {
    MLMultiArray& array = outputs.array(name, outputShape(form, rows, columns));
    // Padded rows are longer, so element (2, 5) of a padded 100-column output lands at 2 * 128 + 5
    // = 261; the padding columns are never written.
    const std::int64_t stride = form == "padded" ? columns + padding : columns;
    for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t c = 0; c < columns; ++c) array.setValue(r * stride + c, value(r, c));
    }
}

class LuxModel : public ScriptedModel {
public:
    explicit LuxModel(const ScriptedParameters& parameters)
        : form_(parameters.text("form", "normal")), output_(parameters.text("output")) {
        std::lock_guard lock(recordMutex);
        // Counts every construction under its id, which is how loadCount tells how often a model
        // was loaded.
        ++counts[parameters.text("id")];
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // Throws before taking the lock, so a throwing model records nothing.
        if (form_ == "throws") throw std::runtime_error("scripted failure");
        std::lock_guard lock(recordMutex);
        // The lock is held through run, so the predictions of all models are serialized and their
        // writes to recorded do not interleave.
        run(inputs, outputs);
    }

protected:
    void declareOutput(std::int64_t rows, std::int64_t columns) {
        // The missing form declares no output, and run then writes none.
        if (form_ == "missing") return;
        // Only the declared type changes for float16; fill still writes through setValue.
        const auto type = form_ == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        const auto shape = outputShape(form_, rows, columns);
        description_.outputDescriptionsByName.emplace(output_, multiArrayFeature(output_, type, shape));
    }
    void declareInput(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }
    bool produces() const { return form_ != "missing"; }

    virtual void run(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const = 0;

    std::string form_;
    std::string output_;
};

class Encoder : public LuxModel {
public:
    explicit Encoder(const ScriptedParameters& parameters) : LuxModel(parameters) {
        declareInput("tokens", MLMultiArrayDataType::int32, {1, slots});
        declareInput("padding_mask", MLMultiArrayDataType::float32, {1, slots});
        declareOutput(slots, width);
    }

private:
    void run(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto tokens = values(inputs, "tokens");
        recorded.tokens.assign(tokens.begin(), tokens.end());
        recorded.encoderMask = values(inputs, "padding_mask");
        if (!produces()) return;
        // Every column of row r carries the token in slot r.
        fill(outputs, output_, form_, slots, width, [&tokens](std::int64_t row, std::int64_t) { return tokens[row]; });
    }
};

class Decoder : public LuxModel {
public:
    explicit Decoder(const ScriptedParameters& parameters)
        : LuxModel(parameters), velocity_(parameters.text("velocity", "target")),
          target_(parameters.number("target", 0.25)) {
        for (const char* name : {"x", "text_condition", "speech_condition"}) {
            declareInput(name, MLMultiArrayDataType::float32, {1, frames, width});
        }
        declareInput("t", MLMultiArrayDataType::float32, {1});
        declareInput("guidance_scale", MLMultiArrayDataType::float32, {1});
        declareInput("padding_mask", MLMultiArrayDataType::float32, {1, frames});
        declareOutput(frames, width);
    }

private:
    void run(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const float t = values(inputs, "t").front();
        // The step is the number of decoder calls recorded since the last reset, counted over
        // every decoder instance.
        const int step = static_cast<int>(recorded.t.size());
        recorded.t.push_back(t);
        recorded.guidanceScale.push_back(values(inputs, "guidance_scale").front());
        const auto x = values(inputs, "x");
        recorded.x.push_back(x);
        // Keeps the data pointer of each of the six inputs per call, so tests can compare the
        // buffers of different steps.
        std::vector<const void*> storage;
        for (const char* name : {"t", "x", "text_condition", "speech_condition", "guidance_scale", "padding_mask"}) {
            storage.push_back(inputs.featureValue(name)->multiArrayValue()->dataPointer());
        }
        recorded.arrays.push_back(storage);
        // Mask and conditions are captured on the first step only.
        if (step == 0) {
            recorded.decoderMask = values(inputs, "padding_mask");
            recorded.textCondition = values(inputs, "text_condition");
            recorded.speechCondition = values(inputs, "speech_condition");
        }
        if (!produces()) return;
        fill(outputs, output_, form_, frames, width, [&](std::int64_t row, std::int64_t column) -> double {
            const std::int64_t index = row * width + column;
            if (velocity_ == "zero") return 0.0;
            if (velocity_ == "table") return tableVelocity(step % 4, index);
            // Example: target 0.25, x 0.05 and t 0.2 give 0.2 / 0.8 = 0.25.
            return (static_cast<float>(target_) - x[index]) / (1.0f - t);
        });
    }

    std::string velocity_;
    double target_;
};

class Vocoder : public LuxModel {
public:
    explicit Vocoder(const ScriptedParameters& parameters)
        : LuxModel(parameters), bucket_(parameters.integer("bucket", 282)),
          samples_(parameters.integer("samples", 0)) {
        declareInput("mel", MLMultiArrayDataType::float32, {1, width, bucket_});
        declareOutput(1, length());
    }

private:
    // A positive samples parameter overrides the bucket-derived length.
    std::int64_t length() const { return samples_ > 0 ? samples_ : bucket_ * samplesPerColumn; }

    void run(const MLFeatureProvider& inputs, MLPredictionOutputs& outputs) const override {
        const auto mel = values(inputs, "mel");
        recorded.mel = mel;
        recorded.melBucket = bucket_;
        if (!produces()) return;
        fill(outputs, output_, form_, 1, length(), [&](std::int64_t, std::int64_t sample) {
            // Each mel value is repeated for 512 samples: sample 1030 gives mel[2] / 10.
            return mel[sample / samplesPerColumn] / 10.0f;
        });
    }

    std::int64_t bucket_;
    std::int64_t samples_;
};

template <typename Model> void registerModel(const std::string& name) {
    ScriptedModelRegistry::add(name, [](const ScriptedParameters& parameters) {
        return std::make_unique<Model>(parameters);
    });
}

void registerOnce() {
    static std::once_flag once;
    // call_once registers the three kinds a single time, even when builders are called from
    // several threads.
    std::call_once(once, [] {
        registerModel<Encoder>("luxtts_text_encoder");
        registerModel<Decoder>("luxtts_fm_decoder");
        registerModel<Vocoder>("luxtts_vocoder");
    });
}

ScriptedFunction function(const std::string& model, std::map<std::string, std::string> parameters) {
    // Registers before returning, so the model name can be resolved when the description is
    // loaded.
    registerOnce();
    return {model, ScriptedParameters(std::move(parameters))};
}

std::string number(double value) {
    char text[64];
    // %.17g keeps enough digits for the value to parse back to the same double; 0.25 is written as
    // "0.25".
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

float tableVelocity(int step, std::int64_t index) {
    // Deterministic values in [-1, 1] that repeat every 977 indices; step 0 and index 0 give
    // sin(0) = 0.
    return static_cast<float>(std::sin(0.37 * static_cast<double>(index % 977) + 1.1 * step));
}

ScriptedFunction textEncoder(const Script& script, const std::string& id) {
    return function("luxtts_text_encoder",
                    {{"id", id}, {"form", formName(script.encoder)}, {"output", "token_embeds"}});
}

ScriptedFunction fmDecoder(const Script& script, const std::string& id) {
    // Anything other than zero or table becomes the target velocity.
    const char* velocity = script.velocity == Velocity::zero    ? "zero"
                           : script.velocity == Velocity::table ? "table"
                                                                : "target";
    return function("luxtts_fm_decoder", {{"id", id},
                                          {"form", formName(script.decoder)},
                                          {"output", "v"},
                                          {"velocity", velocity},
                                          {"target", number(script.target)}});
}

ScriptedFunction vocoder(std::int64_t bucket, const Script& script, const std::string& id) {
    return function("luxtts_vocoder", {{"id", id},
                                       {"form", formName(script.vocoder)},
                                       {"output", "audio"},
                                       {"bucket", std::to_string(bucket)},
                                       {"samples", std::to_string(script.vocoderSamples)}});
}

std::string tokensText() {
    // Maps "_" to 0, space to 1 and the letters a to z to 2 to 27, so "c" is 4.
    std::string text = "_\t0\n \t1\n";
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        text += std::string(1, letter) + "\t" + std::to_string(letter - 'a' + 2) + "\n";
    }
    return text;
}

void writeRepository(const std::filesystem::path& repository, const std::vector<std::string>& variants,
                     const Script& script) {
    for (const auto& variant : variants) {
        // The bundle path inside the repository doubles as the model id, so loadCount is keyed by
        // these paths.
        const std::string encoder = variant + "/TextEncoder.mlmodelc";
        const std::string decoder = variant + "/FmDecoder.mlmodelc";
        writeScriptedBundle(repository / encoder, textEncoder(script, encoder));
        writeScriptedBundle(repository / decoder, fmDecoder(script, decoder));
    }
    // Both vocoder buckets are shared by all variants.
    for (const std::int64_t bucket : {282, 555}) {
        const std::string name = "vocoder/Vocoder" + std::to_string(bucket) + ".mlmodelc";
        writeScriptedBundle(repository / name, vocoder(bucket, script, name));
    }
    std::ofstream(repository / "tokens.txt", std::ios::binary) << tokensText();
    std::ofstream(repository / "config.json", std::ios::binary) << "{}";
}

HubRepository hubRepository(const Script& script) {
    HubRepository repo("Norvale/luxtts-coreml");
    // Builds the same layout as writeRepository for the gpu and ane variants.
    for (const std::string variant : {"gpu", "ane"}) {
        repo.bundle(variant + "/TextEncoder.mlmodelc", textEncoder(script, variant + "/TextEncoder.mlmodelc"));
        repo.bundle(variant + "/FmDecoder.mlmodelc", fmDecoder(script, variant + "/FmDecoder.mlmodelc"));
    }
    for (const std::int64_t bucket : {282, 555}) {
        const std::string name = "vocoder/Vocoder" + std::to_string(bucket) + ".mlmodelc";
        repo.bundle(name, vocoder(bucket, script, name));
    }
    repo.file("tokens.txt", tokensText());
    repo.file("config.json", "{}");
    return repo;
}

int loadCount(const std::string& id) {
    std::lock_guard lock(recordMutex);
    // An id never loaded is inserted with count 0.
    return counts[id];
}

// Returns a copy taken under the lock.
Record record() {
    std::lock_guard lock(recordMutex);
    return recorded;
}

void reset() {
    std::lock_guard lock(recordMutex);
    // Clears the record, which also restarts the decoder's step count; load counts are kept.
    recorded = {};
}

}  // namespace testsupport::luxtts
