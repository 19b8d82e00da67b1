/*
 * Two scripted models stand in for the Duravuv text and acoustic stages, registered once with
 * ScriptedModelRegistry under "DuravuvText" and "DuravuvAcoustic". textFunction and
 * acousticFunction turn a script struct into text parameters. The registered factory parses those
 * parameters back into a script and builds the model when a bundle is loaded. The text model
 * records the token ids of each prediction and answers durations and feature arrays computed from
 * them. The acoustic model checks that its inputs agree on the frame count, records the noise and
 * repeats one "en" value per frame as audio. All recordings share one mutex-guarded store and one
 * stop source, and reset() renews both.
 */
#include "tests/support/DuravuvScriptedModels.hpp"

#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport::duravuv {
namespace {

constexpr std::int64_t prosodyChannels = 224;
constexpr std::int64_t textChannels = 512;
// Audio samples per frame: the acoustic model requires "noise" to hold frames * 600 values and
// answers that many samples.
constexpr std::int64_t samplesPerFrame = 600;

// Process-wide record of predictions, with one entry appended per text or acoustic call; every
// read and write holds the mutex.
struct Recording {
    std::mutex mutex;
    std::vector<std::vector<float>> noise;
    std::vector<std::vector<std::int32_t>> ids;
};

Recording& recording() {
    static Recording shared;
    return shared;
}

// A feature with a flexible last dimension.
MLFeatureDescription feature(const std::string& name, MLMultiArrayDataType type, MLShape fixed) {
    // Starts from an empty shape and pins each fixed dimension to the range [dim, dim]. It then
    // appends a last dimension of 1 whose range has no upper bound, so fixed {1, 224} gives shape
    // [1, 224, 1] with the last size free from 1 upward.
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    MLMultiArrayConstraint& constraint = *description.multiArrayConstraint;
    for (std::int64_t dim : fixed) {
        constraint.shape.push_back(dim);
        constraint.sizeRanges.push_back(MLSizeRange{dim, dim});
    }
    constraint.shape.push_back(1);
    constraint.sizeRanges.push_back(MLSizeRange{1, std::nullopt});
    return description;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Writes the values comma-separated with the stream's default six significant digits, so {2, 3.5}
// becomes "2,3.5"; parsed() reads that text back.
std::string joined(const std::vector<float>& values) {
    std::ostringstream text;
    for (std::size_t index = 0; index < values.size(); ++index) text << (index ? "," : "") << values[index];
    return text.str();
}

// Splits on commas and converts each item with std::stof, which throws on an item that is not a
// number; an empty text yields no values.
std::vector<float> parsed(const std::string& text) {
    std::vector<float> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) values.push_back(std::stof(item));
    return values;
}

class TextModel : public ScriptedModel {
public:
    // Declares input "input_ids" [1, N] and the outputs "duration" [1, N], "d" [1, 224, N] in the
    // scripted dType and "asr_tok" [1, 512, N], leaving out the one named by omitOutput.
    explicit TextModel(TextScript script) : script_(std::move(script)) {
        const auto f32 = MLMultiArrayDataType::float32;
        const auto dType = script_.dType == "float16" ? MLMultiArrayDataType::float16 : f32;
        description_.inputDescriptionsByName.emplace("input_ids",
                                                     feature("input_ids", MLMultiArrayDataType::int32, {1}));
        for (auto [name, type, fixed] : {std::tuple{"duration", f32, MLShape{1}},
                                         std::tuple{"d", dType, MLShape{1, prosodyChannels}},
                                         std::tuple{"asr_tok", f32, MLShape{1, textChannels}}}) {
            if (name == script_.omitOutput) continue;
            description_.outputDescriptionsByName.emplace(name, feature(name, type, fixed));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        // A scripted failure throws before anything is recorded, so a failing call leaves no ids
        // behind.
        if (script_.throws) throw std::runtime_error("scripted text model failure");
        const MLMultiArray& ids = input(inputs, "input_ids");
        const std::int64_t tokens = ids.count();
        {
            std::lock_guard lock(recording().mutex);
            std::vector<std::int32_t> seen;
            for (std::int64_t index = 0; index < tokens; ++index) seen.push_back(static_cast<std::int32_t>(ids.value(index)));
            recording().ids.push_back(std::move(seen));
        }
        // Token j gets durations[j % size], so durations {2, 3} over five tokens answer 2, 3, 2,
        // 3, 2.
        if (script_.omitOutput != "duration") {
            MLMultiArray& duration = outputs.array("duration", {1, tokens});
            for (std::int64_t token = 0; token < tokens; ++token) {
                duration.setValue(token, script_.durations[static_cast<std::size_t>(token) % script_.durations.size()]);
            }
        }
        // The offset changes only the token count of "d": with offset 1 and four ids, "d" is [1,
        // 224, 5] while "asr_tok" stays [1, 512, 4].
        fillFeatures(outputs, "d", prosodyChannels, tokens + script_.dTokenOffset);
        fillFeatures(outputs, "asr_tok", textChannels, tokens);
    }

private:
    void fillFeatures(MLPredictionOutputs& outputs, const std::string& name, std::int64_t channels,
                      std::int64_t tokens) const {
        if (name == script_.omitOutput) return;
        // Element (c, j) holds prosodyValue(c, j) = 1000c + j, so channel 2 of token 3 holds 2003.
        MLMultiArray& array = outputs.array(name, {1, channels, tokens});
        for (std::int64_t channel = 0; channel < channels; ++channel) {
            for (std::int64_t token = 0; token < tokens; ++token) {
                array.setValueAt({0, channel, token}, prosodyValue(channel, token));
            }
        }
    }

    TextScript script_;
};

class AcousticModel : public ScriptedModel {
public:
    explicit AcousticModel(AcousticScript script) : script_(script) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName.emplace("en", feature("en", f32, {1, prosodyChannels}));
        description_.inputDescriptionsByName.emplace("asr", feature("asr", f32, {1, textChannels}));
        description_.inputDescriptionsByName.emplace("noise", feature("noise", f32, {1, 1}));
        description_.outputDescriptionsByName.emplace("audio", feature("audio", f32, {1}));
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        if (script_.throws) throw std::runtime_error("scripted acoustic model failure");
        // The stop is requested before the inputs are checked, so it happens even when the frame
        // check below throws.
        if (script_.requestsStop) stopSource().request_stop();
        const MLMultiArray& en = input(inputs, "en");
        const MLMultiArray& asr = input(inputs, "asr");
        const MLMultiArray& noise = input(inputs, "noise");
        const std::int64_t frames = en.shape().back();
        const std::int64_t samples = frames * samplesPerFrame;
        // F comes from the last dimension of "en"; with F = 3, "asr" must end in 3 and "noise" in
        // 1800.
        if (asr.shape().back() != frames || noise.shape().back() != samples) {
            throw std::runtime_error("acoustic inputs disagree on the frame count");
        }
        const auto noiseValues = noise.storage<float>();
        {
            std::lock_guard lock(recording().mutex);
            // Copies exactly the first `samples` values of the noise storage into the recording.
            recording().noise.emplace_back(noiseValues.begin(), noiseValues.begin() + samples);
        }
        const auto enValues = en.storage<float>();
        MLMultiArray& audio = outputs.array("audio", {1, samples});
        auto out = audio.storage<float>();
        // Sample s takes element s / 600 of the raw "en" storage, which for a contiguous [1, 224,
        // F] array is channel 0 of frame s / 600; sample 1250 reads frame 2.
        for (std::int64_t sample = 0; sample < samples; ++sample) out[sample] = enValues[sample / samplesPerFrame];
    }

private:
    AcousticScript script_;
};

void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("DuravuvText", [](const ScriptedParameters& parameters) {
            TextScript script;
            // These defaults match the TextScript defaults: one duration of 2, float32, offset 0
            // and nothing omitted.
            script.durations = parsed(parameters.text("durations", "2"));
            script.dType = parameters.text("dType", "float32");
            script.dTokenOffset = parameters.integer("dTokenOffset", 0);
            script.omitOutput = parameters.text("omitOutput");
            // Only the exact text "1" turns a flag on, which is what the builders below write for
            // true.
            script.throws = parameters.text("throws") == "1";
            return std::make_unique<TextModel>(script);
        });
        ScriptedModelRegistry::add("DuravuvAcoustic", [](const ScriptedParameters& parameters) {
            return std::make_unique<AcousticModel>(
                AcousticScript{parameters.text("throws") == "1", parameters.text("requestsStop") == "1"});
        });
    });
}

}  // namespace

ScriptedFunction textFunction(const TextScript& script) {
    // Registers the factories first so the returned name can be resolved; each field becomes the
    // text that the factory above parses back.
    registerOnce();
    return {"DuravuvText",
            {{"durations", joined(script.durations)},
             {"dType", script.dType},
             {"dTokenOffset", std::to_string(script.dTokenOffset)},
             {"omitOutput", script.omitOutput},
             {"throws", script.throws ? "1" : "0"}}};
}

ScriptedFunction acousticFunction(const AcousticScript& script) {
    registerOnce();
    return {"DuravuvAcoustic",
            {{"throws", script.throws ? "1" : "0"}, {"requestsStop", script.requestsStop ? "1" : "0"}}};
}

void writeModels(const std::filesystem::path& folder, const TextScript& text, const AcousticScript& acoustic) {
    writeScriptedBundle(folder / "DuravuvText.mlmodelc", textFunction(text));
    writeScriptedBundle(folder / "DuravuvAcoustic.mlmodelc", acousticFunction(acoustic));
}

std::vector<std::vector<float>> recordedNoise() {
    // Returns a copy taken under the lock, so the caller gets a stable snapshot while models keep
    // recording.
    std::lock_guard lock(recording().mutex);
    return recording().noise;
}

std::vector<std::vector<std::int32_t>> recordedIds() {
    std::lock_guard lock(recording().mutex);
    return recording().ids;
}

void reset() {
    std::lock_guard lock(recording().mutex);
    recording().noise.clear();
    recording().ids.clear();
    // Replaces the stop source with a fresh one so that an earlier stop does not carry over; stop
    // tokens taken from the old source keep its state.
    stopSource() = std::stop_source();
}

std::stop_source& stopSource() {
    static std::stop_source source;
    return source;
}

}  // namespace testsupport::duravuv
