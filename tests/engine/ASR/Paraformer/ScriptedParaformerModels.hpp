/*
 * Scripted models with the Paraformer and SenseVoice recognisers' input and output descriptions,
 * plus helpers that write model folders for them. Each model reads its behaviour from
 * ScriptedParameters, records what the recogniser passed into the process-wide Calls log, and
 * writes deterministic outputs (frame RMS, frame indices, scripted weights or token ids) so tests
 * can check both what was sent and what was made of the result. The registered factories consult
 * Calls::refuse before constructing a model, so an id can fail a set number of loads. registerOnce
 * must run before bundles are loaded, and Calls::clear resets the log, load counts and concurrency
 * peak between tests.
 */
#pragma once

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/FlexibleFeature.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Scripted Paraformer and SenseVoice models with the recognisers' exact inputs
// and outputs. Every model takes "id" (load counting) and "refuseLoads" (that
// many loads of the id fail as a model the runtime cannot run); "<output>Name"
// renames an output so that the expected one is missing.
namespace paraformertest {

using platform::ml::MLMultiArrayDataType;
using platform::ml::MLShape;
using platform::ml::ScriptedParameters;

// Samples per feature frame, shared by the preprocessor and silence(): silence(4) gives 3840
// samples, which the preprocessor turns into exactly 4 frames.
inline constexpr std::int64_t samplesPerFrame = 960;

// What the scripted models were given, in order, by model kind.
struct Call {
    // Second dimension of the padded input, i.e. the length bucket the recogniser chose.
    std::int64_t bucket = 0;
    std::int64_t length = 0;    // speech_lengths, elen
    std::int64_t tokens = 0;    // tn
    std::int64_t language = 0;  // SenseVoice
    std::int64_t textNorm = 0;  // SenseVoice
    std::vector<float> firstEmbedding;  // ac[0][0], ac[0][1]
};

// Static state behind one mutex, since predictions may run on several threads; each store is a
// function-local static, so it exists on first use from any test.
class Calls {
public:
    static void add(const std::string& kind, Call call) {
        std::lock_guard lock(mutex());
        calls()[kind].push_back(call);
    }
    // Returns the calls recorded for a kind and leaves its list empty, so a later take sees only
    // newer calls; an unknown kind returns an empty list.
    static std::vector<Call> take(const std::string& kind) {
        std::lock_guard lock(mutex());
        return std::exchange(calls()[kind], {});
    }
    // Leaves the active count alone, so a prediction still running keeps its Running destructor
    // balanced.
    static void clear() {
        std::lock_guard lock(mutex());
        calls().clear();
        loads().clear();
        peak() = 0;
    }
    // The most predictions that ran at one time.
    static int peakConcurrency() {
        std::lock_guard lock(mutex());
        return peak();
    }
    // Counts a running prediction while it lives.
    class Running {
    public:
        Running() {
            std::lock_guard lock(mutex());
            // Increments before comparing, so two overlapping predictions raise the peak to 2.
            peak() = std::max(peak(), ++active());
        }
        ~Running() {
            std::lock_guard lock(mutex());
            --active();
        }
    };
    // True when this load of `id` is one of the first `refused`.
    static bool refuse(const std::string& id, std::int64_t refused) {
        std::lock_guard lock(mutex());
        // Post-increment compares the count before this load: with refused = 1 the first load sees
        // 0 < 1 and fails, the second sees 1 < 1 and succeeds. Ids are counted separately, but
        // models without an id share "?".
        return loads()[id]++ < refused;
    }

private:
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::map<std::string, std::vector<Call>>& calls() {
        static std::map<std::string, std::vector<Call>> instance;
        return instance;
    }
    static int& active() {
        static int instance = 0;
        return instance;
    }
    static int& peak() {
        static int instance = 0;
        return instance;
    }
    static std::map<std::string, std::int64_t>& loads() {
        static std::map<std::string, std::int64_t> instance;
        return instance;
    }
};

// Splits on commas and skips empty items, so "" gives no numbers and "1,,2" gives {1, 2};
// std::stod throws on a non-numeric item.
inline std::vector<double> numbers(const std::string& text) {
    std::vector<double> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        if (!item.empty()) values.push_back(std::stod(item));
    }
    return values;
}

inline std::string joined(const std::vector<double>& values) {
    std::ostringstream text;
    // Nine significant digits so float values survive a round trip through numbers().
    text.precision(9);
    for (std::size_t i = 0; i < values.size(); ++i) text << (i ? "," : "") << values[i];
    return text.str();
}

inline MLMultiArrayDataType outputType(const ScriptedParameters& p) {
    // Any value other than "float16", including an absent one, selects float32.
    return p.text("outputType") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

inline std::int64_t scalarInput(const platform::ml::MLFeatureProvider& inputs, const std::string& name) {
    // Reads the first element and truncates it to an integer.
    return static_cast<std::int64_t>(inputs.featureValue(name)->multiArrayValue()->value(0));
}

inline platform::ml::MLFeatureDescription scalarFeature(const std::string& name) {
    return platform::ml::multiArrayFeature(name, MLMultiArrayDataType::int32, {1});
}

inline platform::ml::MLFeatureDescription bucketed(const std::string& name, MLMultiArrayDataType type,
                                                  const std::vector<std::int64_t>& buckets, std::int64_t width) {
    platform::ml::MLMultiArrayConstraint constraint;
    constraint.dataType = type;
    // The default shape is the first bucket; every bucket is also listed as an allowed shape, so
    // inputs must be padded to one of them.
    constraint.shape = {1, buckets.front(), width};
    for (const auto bucket : buckets) constraint.enumeratedShapes.push_back({1, bucket, width});
    return {name, platform::ml::MLFeatureType::multiArray, constraint, false};
}

// "features" [1, ⌊N / 960⌋, width]: value 0 of each frame is the RMS of its
// 960 samples at unit scale. "width" (560), "outputType".
class Preprocessor : public platform::ml::ScriptedModel {
public:
    explicit Preprocessor(const ScriptedParameters& p)
        : name_(p.text("featuresName", "features")), width_(p.integer("width", 560)) {
        description_.inputDescriptionsByName = {
            {"waveform", testsupport::flexibleFeature("waveform", MLMultiArrayDataType::float32, {{1, 1}, {1, std::nullopt}})}};
        description_.outputDescriptionsByName = {
            {name_, testsupport::flexibleFeature(name_, outputType(p), {{1, 1}, {0, std::nullopt}, {width_, width_}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& waveform = *inputs.featureValue("waveform")->multiArrayValue();
        const auto samples = waveform.storage<float>();
        // Trailing samples short of a full frame are dropped: 1000 samples give one frame.
        const std::int64_t frames = waveform.count() / samplesPerFrame;
        auto& features = outputs.array(name_, {1, frames, width_});
        for (std::int64_t f = 0; f < frames; ++f) {
            double squares = 0;
            for (std::int64_t i = 0; i < samplesPerFrame; ++i) {
                // Each sample is divided by 32768 before squaring, so a sample of 32768
                // contributes 1.
                const double value = samples[static_cast<std::size_t>(f * samplesPerFrame + i)] / 32768.0;
                squares += value * value;
            }
            // Only column 0 of each frame's row is written.
            features.setValue(f * width_, std::sqrt(squares / samplesPerFrame));
        }
    }

private:
    std::string name_;
    std::int64_t width_;
};

// "enc_out" [1, B, 512] for B in 128, 256, 512: row i holds the frame's RMS,
// i + 1 for real frames (0 for padding), and the length. "outputType",
// "width" (512) for rows too short.
class Encoder : public platform::ml::ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& p) : name_(p.text("enc_outName", "enc_out")), width_(p.integer("width", 512)) {
        description_.inputDescriptionsByName = {
            {"speech", bucketed("speech", MLMultiArrayDataType::float32, {128, 256, 512}, 560)},
            {"speech_lengths", scalarFeature("speech_lengths")}};
        description_.outputDescriptionsByName = {
            {name_, testsupport::flexibleFeature(name_, outputType(p), {{1, 1}, {128, 512}, {width_, width_}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        // Counts this prediction as running for its whole body, and the yield gives other threads
        // a chance to overlap so peakConcurrency can observe parallel calls.
        const Calls::Running running;
        std::this_thread::yield();
        const auto& speech = *inputs.featureValue("speech")->multiArrayValue();
        // The bucket is read from the padded shape, not from speech_lengths.
        const std::int64_t bucket = speech.shape()[1];
        const std::int64_t length = scalarInput(inputs, "speech_lengths");
        Call call;
        call.bucket = bucket;
        call.length = length;
        Calls::add("encoder", call);
        auto& encoded = outputs.array(name_, {1, bucket, width_});
        // Only the first `length` rows are written; for length 4, rows 0 to 3 hold [frame RMS,
        // 1..4, 4] in their first three columns.
        for (std::int64_t i = 0; i < length; ++i) {
            encoded.setValueAt({0, i, 0}, speech.valueAt({0, i, 0}));
            encoded.setValueAt({0, i, 1}, static_cast<double>(i + 1));
            encoded.setValueAt({0, i, 2}, static_cast<double>(length));
        }
    }

private:
    std::string name_;
    std::int64_t width_;
};

// "alphas" [1, B] from the script "alphas" (one weight per frame, then
// "restAlpha"); "count" shortens the output. "inputType" and "inputWidth"
// match the encoder's output.
class CifAlphas : public platform::ml::ScriptedModel {
public:
    explicit CifAlphas(const ScriptedParameters& p)
        : name_(p.text("alphasName", "alphas")),
          script_(numbers(p.text("alphas"))),
          rest_(p.number("restAlpha", 0)),
          count_(p.integer("count", 0)) {
        // Must match the encoder's outputType, since the CIF model's input is the encoder's
        // output.
        const auto type = p.text("inputType") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName = {
            {"enc_out", bucketed("enc_out", type, {128, 256, 512}, p.integer("inputWidth", 512))}};
        description_.outputDescriptionsByName = {
            {name_, testsupport::flexibleFeature(name_, MLMultiArrayDataType::float32, {{1, 1}, {1, 512}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const std::int64_t bucket = inputs.featureValue("enc_out")->multiArrayValue()->shape()[1];
        // A count of 0 means one weight per bucket row: bucket 128 with script "1,1" and restAlpha
        // 0 gives [1, 1, 0, …, 0] of length 128.
        const std::int64_t count = count_ ? count_ : bucket;
        auto& alphas = outputs.array(name_, {1, count});
        for (std::int64_t i = 0; i < count; ++i) {
            alphas.setValue(i, i < static_cast<std::int64_t>(script_.size()) ? script_[static_cast<std::size_t>(i)] : rest_);
        }
    }

private:
    std::string name_;
    std::vector<double> script_;
    double rest_;
    std::int64_t count_;
};

// Scores with 1.0 at [position, script[position]] (blank past the script),
// 0 elsewhere, over "positions" rows (default the full 128) of "vocabSize".
inline void writeScriptedScores(platform::ml::MLMultiArray& logits, const std::vector<double>& script) {
    // One row per position: script 3,4 puts 1.0 at id 3 in row 0, id 4 in row 1 and id 0 in every
    // later row.
    for (std::int64_t k = 0; k < logits.shape()[1]; ++k) {
        const auto id = k < static_cast<std::int64_t>(script.size()) ? static_cast<std::int64_t>(script[static_cast<std::size_t>(k)]) : 0;
        logits.setValueAt({0, k, id}, 1.0);
    }
}

// "logits" [1, positions, V], token script[k] at position k: "tokens",
// "vocabSize" (16), "positions" (128), "outputType".
class Decoder : public platform::ml::ScriptedModel {
public:
    explicit Decoder(const ScriptedParameters& p)
        : name_(p.text("logitsName", "logits")),
          script_(numbers(p.text("tokens"))),
          vocabulary_(p.integer("vocabSize", 16)),
          positions_(p.integer("positions", 128)) {
        const auto f32 = MLMultiArrayDataType::float32;
        // Fixed shapes, so the recogniser must pad the encoder output to 512 rows and the acoustic
        // embeddings to 128.
        description_.inputDescriptionsByName = {{"enc", platform::ml::multiArrayFeature("enc", f32, {1, 512, 512})},
                                                {"elen", scalarFeature("elen")},
                                                {"ac", platform::ml::multiArrayFeature("ac", f32, {1, 128, 512})},
                                                {"tn", scalarFeature("tn")}};
        description_.outputDescriptionsByName = {
            {name_, platform::ml::multiArrayFeature(name_, outputType(p), {1, positions_, vocabulary_})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& ac = *inputs.featureValue("ac")->multiArrayValue();
        Call call;
        call.length = scalarInput(inputs, "elen");
        call.tokens = scalarInput(inputs, "tn");
        // Records the first two values of the embeddings in storage order.
        call.firstEmbedding = {static_cast<float>(ac.value(0)), static_cast<float>(ac.value(1))};
        Calls::add("decoder", call);
        writeScriptedScores(outputs.array(name_, {1, positions_, vocabulary_}), script_);
    }

private:
    std::string name_;
    std::vector<double> script_;
    std::int64_t vocabulary_;
    std::int64_t positions_;
};

// "ctc_logits" [1, B + 4, V] (or "positions" rows) with script id k at
// position k; records the language and text normalisation.
class SenseVoiceEncoder : public platform::ml::ScriptedModel {
public:
    explicit SenseVoiceEncoder(const ScriptedParameters& p)
        : name_(p.text("ctc_logitsName", "ctc_logits")),
          script_(numbers(p.text("ids"))),
          vocabulary_(p.integer("vocabSize", 16)),
          positions_(p.integer("positions", 0)) {
        // Buckets reach 1800, and the output allows up to 1804 rows, the largest bucket plus 4.
        description_.inputDescriptionsByName = {
            {"speech", bucketed("speech", MLMultiArrayDataType::float32, {128, 256, 512, 1024, 1800}, 560)},
            {"speech_lengths", scalarFeature("speech_lengths")},
            {"language", scalarFeature("language")},
            {"textnorm", scalarFeature("textnorm")}};
        description_.outputDescriptionsByName = {
            {name_, testsupport::flexibleFeature(name_, outputType(p), {{1, 1}, {1, 1804}, {vocabulary_, vocabulary_}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const Calls::Running running;
        std::this_thread::yield();
        const std::int64_t bucket = inputs.featureValue("speech")->multiArrayValue()->shape()[1];
        // SenseVoice calls carry no token count or embedding, so those fields stay 0 and empty.
        Calls::add("sensevoice", {bucket, scalarInput(inputs, "speech_lengths"), 0, scalarInput(inputs, "language"),
                                  scalarInput(inputs, "textnorm"), {}});
        // With positions left at 0 the output has bucket + 4 rows, e.g. 132 for the 128 bucket.
        writeScriptedScores(outputs.array(name_, {1, positions_ ? positions_ : bucket + 4, vocabulary_}), script_);
    }

private:
    std::string name_;
    std::vector<double> script_;
    std::int64_t vocabulary_;
    std::int64_t positions_;
};

// Registers a factory under `name`; the refusal check runs before construction, so a refused load
// throws an invalid-bundle MLError and no model is built.
template <class Model>
void add(const std::string& name) {
    platform::ml::ScriptedModelRegistry::add(name, [](const ScriptedParameters& p) -> std::unique_ptr<platform::ml::ScriptedModel> {
        if (Calls::refuse(p.text("id", "?"), p.integer("refuseLoads", 0))) {
            throw platform::ml::MLError(platform::ml::MLError::Code::invalidBundle, "The model cannot run on this runtime.");
        }
        return std::make_unique<Model>(p);
    });
}

inline void registerOnce() {
    static std::once_flag once;
    // call_once makes repeated calls from each fixture constructor register the five kinds only
    // once.
    std::call_once(once, [] {
        add<Preprocessor>("paraformer-preprocessor");
        add<Encoder>("paraformer-encoder");
        add<CifAlphas>("paraformer-cif");
        add<Decoder>("paraformer-decoder");
        add<SenseVoiceEncoder>("sensevoice-encoder");
    });
}

// Parameters of each scripted model of a set, by model.
struct Script {
    // Empty parameters give each model its defaults.
    ScriptedParameters preprocessor, encoder, cif, decoder;
};

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    // Creates missing parent directories; binary mode writes the text byte for byte.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// The four fp16 Paraformer bundles and a vocabulary in `folder`.
inline void writeParaformerFolder(const std::filesystem::path& folder, const Script& script, const std::string& vocabulary,
                                  const std::string& encoder = "ParaformerEncoder",
                                  const std::string& decoder = "ParaformerDecoder") {
    platform::ml::writeScriptedBundle(folder / "ParaformerPreprocessor.mlmodelc", {"paraformer-preprocessor", script.preprocessor});
    // Passing the _int8 names writes those bundles instead of the fp16 ones, with the same
    // scripted kinds.
    platform::ml::writeScriptedBundle(folder / (encoder + ".mlmodelc"), {"paraformer-encoder", script.encoder});
    platform::ml::writeScriptedBundle(folder / "ParaformerCifAlphas.mlmodelc", {"paraformer-cif", script.cif});
    platform::ml::writeScriptedBundle(folder / (decoder + ".mlmodelc"), {"paraformer-decoder", script.decoder});
    writeFile(folder / "vocab.json", vocabulary);
}

// The SenseVoice preprocessor, one encoder bundle and a vocabulary in `folder`.
inline void writeSenseVoiceFolder(const std::filesystem::path& folder, const ScriptedParameters& preprocessor,
                                  const ScriptedParameters& encoder, const std::string& vocabulary,
                                  const std::string& encoderName = "SenseVoiceSmall") {
    // The SenseVoice preprocessor reuses the Paraformer preprocessor kind.
    platform::ml::writeScriptedBundle(folder / "SenseVoicePreprocessor.mlmodelc", {"paraformer-preprocessor", preprocessor});
    platform::ml::writeScriptedBundle(folder / (encoderName + ".mlmodelc"), {"sensevoice-encoder", encoder});
    writeFile(folder / "vocab.json", vocabulary);
}

// What the call throws, or "no error".
inline std::string errorText(const std::function<void()>& call) {
    // Only std::exception is caught; the returned text is its what().
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Samples of `frames` feature frames of silence.
inline std::vector<float> silence(std::int64_t frames) {
    // frames × 960 zero samples, e.g. silence(4) is 3840 samples.
    return std::vector<float>(static_cast<std::size_t>(frames * samplesPerFrame), 0.0f);
}

}  // namespace paraformertest
