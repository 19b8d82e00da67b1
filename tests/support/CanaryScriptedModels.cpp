#include "tests/support/CanaryScriptedModels.hpp"

#include "platform/ml/MLError.hpp"
#include "tests/support/CtcScriptedModels.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

using namespace platform::ml;

namespace testsupport {

namespace {

constexpr std::int64_t windowSamples = 240000;
// Each level in canaryKeyedAudio covers this many samples.
constexpr std::int64_t hopSamples = 192000;
constexpr std::int64_t melBands = 128;
constexpr std::int64_t melFrames = 1501;
constexpr std::int64_t frames = 188;
constexpr std::int64_t hidden = 1024;
constexpr std::int64_t vocabulary = 16384;
// The projection counts script steps from position promptLength - 1, so position 9 reads the first
// scripted token.
constexpr std::int64_t promptLength = 10;
// Decoder length used when the length parameter is absent or zero.
constexpr std::int64_t undeclaredLength = 128;
// Token returned when no script matches or a script has run out.
constexpr int endToken = 3;

MLMultiArrayDataType typeNamed(const std::string& name) {
    // Any name other than float16, an empty one included, gives float32.
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

// Scales by 1024 and rounds, e.g. 0.25 gives 256, so samples within about 1/2048 of each other
// share a key.
int keyOf(float firstSample) { return static_cast<int>(std::lround(firstSample * 1024.0f)); }

// Every field, scripts included, is read and written under mutex.
struct Records {
    std::mutex mutex;
    std::map<int, std::vector<int>> scripts;
    std::vector<CanaryPreprocessorCall> preprocessor;
    std::vector<CanaryEncoderCall> encoder;
    std::vector<CanaryDecoderCall> decoder;
    std::vector<CanaryProjectionCall> projection;
};

Records& records() {
    static Records instance;
    return instance;
}

template <class Call>
void record(bool on, std::vector<Call>& calls, Call call) {
    // With recording off nothing is locked or stored.
    if (!on) return;
    std::lock_guard lock(records().mutex);
    calls.push_back(std::move(call));
}

template <class Call>
std::vector<Call> copied(const std::vector<Call>& calls) {
    // The copy is taken under the lock, so a caller never reads a vector while a model appends to
    // it.
    std::lock_guard lock(records().mutex);
    return calls;
}

const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    // Dereferences the feature and its array directly, so the named input must be present.
    return *inputs.featureValue(name)->multiArrayValue();
}

std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result(static_cast<std::size_t>(array.count()));
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return result;
}

// The declared name of an output the fault leaves out.
std::string outputName(const ScriptedParameters& parameters, const std::string& name, const std::string& fault) {
    // When the fault parameter names this fault, the output is declared as name plus _missing, so
    // a consumer asking for name finds nothing.
    return parameters.text("fault") == fault ? name + "_missing" : name;
}

class Preprocessor : public ScriptedModel {
public:
    explicit Preprocessor(const ScriptedParameters& parameters)
        : processed_(outputName(parameters, "processed", "noProcessed")),
          length_(outputName(parameters, "processed_length", "noProcessedLength")),
          record_(parameters.text("record", "1") == "1") {
        description_.inputDescriptionsByName = {
            {"audio_signal", multiArrayFeature("audio_signal", MLMultiArrayDataType::float32, {1, windowSamples})},
            {"audio_length", multiArrayFeature("audio_length", MLMultiArrayDataType::int32, {1})}};
        description_.outputDescriptionsByName = {
            {processed_, multiArrayFeature(processed_, MLMultiArrayDataType::float32, {1, melBands, melFrames})},
            {length_, multiArrayFeature(length_, MLMultiArrayDataType::int32, {1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const CanaryPreprocessorCall call{static_cast<float>(input(inputs, "audio_signal").value(0)),
                                          static_cast<std::int32_t>(input(inputs, "audio_length").value(0))};
        // A negative first sample lets a test make prediction fail with predictionFailed.
        if (call.firstSample < 0) {
            throw MLError(MLError::Code::predictionFailed, "The scripted preprocessor met a negative sample.");
        }
        // Only element 0 of the mel output is set, carrying the key to the encoder.
        outputs.array(processed_, {1, melBands, melFrames}).setValue(0, call.firstSample);
        // One frame per 160 samples plus one, e.g. 240000 samples give 1501, equal to melFrames.
        outputs.array(length_, {1}).setValue(0, call.audioLength / 160 + 1);
        record(record_, records().preprocessor, call);
    }

private:
    std::string processed_;
    std::string length_;
    bool record_;
};

class Encoder : public ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters)
        : output_(outputName(parameters, "encoder", "noEncoder")),
          shape_{1, parameters.integer("units", hidden), parameters.integer("frames", frames)},
          length_(parameters.text("encoderLength", "none")), record_(parameters.text("record", "1") == "1") {
        description_.inputDescriptionsByName = {
            {"features", multiArrayFeature("features", MLMultiArrayDataType::float32, {1, melBands, melFrames})},
            {"features_length", multiArrayFeature("features_length", MLMultiArrayDataType::int32, {1})}};
        description_.outputDescriptionsByName = {
            {output_, multiArrayFeature(output_, typeNamed(parameters.text("encoderType")), shape_)}};
        if (length_ != "none") {
            description_.outputDescriptionsByName.emplace(
                "encoder_length", multiArrayFeature("encoder_length", MLMultiArrayDataType::int32, {1}));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        MLMultiArray& encoded = outputs.array(output_, shape_);
        for (std::int64_t h = 0; h < shape_[1]; ++h) {
            // Each element depends only on unit and frame, so tests can compute the expected
            // embeddings with canaryEncoderValue.
            for (std::int64_t t = 0; t < shape_[2]; ++t) encoded.setValue(h * shape_[2] + t, canaryEncoderValue(h, t));
        }
        // Element 0 is then overwritten with the key taken from the features.
        encoded.setValue(0, input(inputs, "features").value(0));
        // stod throws for a value that is not a number.
        if (length_ != "none") outputs.array("encoder_length", {1}).setValue(0, std::stod(length_));
        record(record_, records().encoder,
               CanaryEncoderCall{static_cast<std::int32_t>(input(inputs, "features_length").value(0))});
    }

private:
    std::string output_;
    MLShape shape_;
    std::string length_;
    bool record_;
};

class Decoder : public ScriptedModel {
public:
    explicit Decoder(const ScriptedParameters& parameters)
        : output_(outputName(parameters, "decoder", "noDecoder")), record_(parameters.text("record", "1") == "1") {
        const std::int64_t declared = parameters.integer("length", undeclaredLength);
        // A declared length of 0 still shapes the masks with 128 but leaves input_ids out.
        const std::int64_t length = declared == 0 ? undeclaredLength : declared;
        const std::int64_t positions = parameters.integer("positions", 0);
        // A nonzero positions sets the output's row count apart from the mask length.
        shape_ = {1, positions == 0 ? length : positions, parameters.integer("units", hidden)};
        auto& in = description_.inputDescriptionsByName;
        in = {{"decoder_mask", multiArrayFeature("decoder_mask", MLMultiArrayDataType::float32, {1, length})},
              {"encoder_embeddings",
               multiArrayFeature("encoder_embeddings", MLMultiArrayDataType::float32, {1, frames, hidden})},
              {"encoder_mask", multiArrayFeature("encoder_mask", MLMultiArrayDataType::float32, {1, frames})}};
        if (declared != 0) in.emplace("input_ids", multiArrayFeature("input_ids", MLMultiArrayDataType::int32, {1, length}));
        description_.outputDescriptionsByName = {
            {output_, multiArrayFeature(output_, typeNamed(parameters.text("decoderType")), shape_)}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto embeddings = inputs.featureValue("encoder_embeddings")->multiArrayValue();
        CanaryDecoderCall call;
        // Without input_ids, inputIds stays empty and no row gets an id.
        if (const auto ids = inputs.featureValue("input_ids")) {
            const auto span = ids->multiArrayValue()->storage<std::int32_t>();
            call.inputIds.assign(span.begin(), span.end());
        }
        MLMultiArray& decoded = outputs.array(output_, shape_);
        const double key = embeddings->value(0);
        // Each row starts with the key, its row index and, where one exists, the input id at that
        // row; the projection reads these back as firstSample, position and token.
        for (std::int64_t row = 0; row < shape_[1]; ++row) {
            const std::int64_t start = row * shape_[2];
            decoded.setValue(start, key);
            decoded.setValue(start + 1, static_cast<double>(row));
            if (static_cast<std::size_t>(row) < call.inputIds.size()) decoded.setValue(start + 2, call.inputIds[row]);
        }
        // Without recording, the masks and embeddings are not gathered.
        if (!record_) return;
        call.decoderMask = values(input(inputs, "decoder_mask"));
        call.encoderMask = values(input(inputs, "encoder_mask"));
        call.embeddings = embeddings;
        record(true, records().decoder, std::move(call));
    }

private:
    std::string output_;
    MLShape shape_;
    bool record_;
};

class Projection : public ScriptedModel {
public:
    explicit Projection(const ScriptedParameters& parameters)
        : output_(outputName(parameters, "logits", "noLogits")), record_(parameters.text("record", "1") == "1") {
        description_.inputDescriptionsByName = {
            {"hidden", multiArrayFeature("hidden", MLMultiArrayDataType::float32, {1, hidden})}};
        description_.outputDescriptionsByName = {
            {output_, multiArrayFeature(output_, typeNamed(parameters.text("logitsType")), {1, vocabulary})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto state = input(inputs, "hidden").storage<float>();
        // The first three values of the hidden row are the key, the position and the id the
        // decoder wrote there.
        const CanaryProjectionCall call{state[0], static_cast<std::int64_t>(state[1]), static_cast<std::int32_t>(state[2])};
        const int next = nextToken(call);
        MLMultiArray& logits = outputs.array(output_, {1, vocabulary});
        // Special script values give degenerate logits: a tie of 10 at ids 300 and 200, NaN at 0
        // and 9 beside 1 at 400, or minus infinity everywhere; any other token gets 10 at its own
        // id.
        if (next == canaryTie) {
            logits.setValue(300, 10);
            logits.setValue(200, 10);
        } else if (next == canaryNaN) {
            logits.setValue(0, std::numeric_limits<double>::quiet_NaN());
            logits.setValue(9, std::numeric_limits<double>::quiet_NaN());
            logits.setValue(400, 1);
        } else if (next == canaryAllMinusInfinity) {
            for (std::int64_t id = 0; id < vocabulary; ++id) logits.setValue(id, -std::numeric_limits<double>::infinity());
        } else {
            logits.setValue(next, 10);
        }
        record(record_, records().projection, call);
    }

private:
    static int nextToken(const CanaryProjectionCall& call) {
        // Takes the records lock itself, so it is called while that lock is not held.
        std::lock_guard lock(records().mutex);
        const auto found = records().scripts.find(keyOf(call.firstSample));
        // Step 0 is position 9; e.g. position 11 gives step 2, the script's third token.
        const std::int64_t step = call.position - (promptLength - 1);
        // An unknown key, an earlier position or a step past the script's end each give endToken.
        if (found == records().scripts.end() || step < 0 || step >= static_cast<std::int64_t>(found->second.size())) {
            return endToken;
        }
        return found->second[static_cast<std::size_t>(step)];
    }

    std::string output_;
    bool record_;
};

// Options flattened into text parameters, so all four models see the same fault and record values.
ScriptedParameters parameters(const CanaryBundleOptions& options) {
    return {{"encoderType", options.encoderType},
            {"frames", std::to_string(options.encoderFrames)},
            {"encoderLength", options.encoderLength},
            {"decoderType", options.decoderType},
            {"logitsType", options.logitsType},
            {"fault", options.fault},
            {"record", options.record ? "1" : "0"}};
}

ScriptedParameters with(ScriptedParameters base, std::map<std::string, std::string> more) {
    auto values = base.values();
    // insert keeps existing keys, so more only adds names the base lacks, here units, length and
    // positions.
    values.insert(more.begin(), more.end());
    return ScriptedParameters(std::move(values));
}

}  // namespace

void CanaryScriptedModels::registerOnce() {
    static std::once_flag once;
    // call_once makes repeated calls from any thread register the four factories once.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("CanaryScriptedPreprocessor",
                                   [](const ScriptedParameters& p) { return std::make_unique<Preprocessor>(p); });
        ScriptedModelRegistry::add("CanaryScriptedEncoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("CanaryScriptedDecoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Decoder>(p); });
        ScriptedModelRegistry::add("CanaryScriptedProjection",
                                   [](const ScriptedParameters& p) { return std::make_unique<Projection>(p); });
    });
}

void CanaryScriptedModels::script(float firstSample, std::vector<int> tokens) {
    std::lock_guard lock(records().mutex);
    // A second script for the same key replaces the first.
    records().scripts[keyOf(firstSample)] = std::move(tokens);
}

std::vector<CanaryPreprocessorCall> CanaryScriptedModels::preprocessorCalls() { return copied(records().preprocessor); }
std::vector<CanaryEncoderCall> CanaryScriptedModels::encoderCalls() { return copied(records().encoder); }
std::vector<CanaryDecoderCall> CanaryScriptedModels::decoderCalls() { return copied(records().decoder); }
std::vector<CanaryProjectionCall> CanaryScriptedModels::projectionCalls() { return copied(records().projection); }

// Clears scripts and recorded calls; the registrations stay.
void CanaryScriptedModels::reset() {
    std::lock_guard lock(records().mutex);
    records().scripts.clear();
    records().preprocessor.clear();
    records().encoder.clear();
    records().decoder.clear();
    records().projection.clear();
}

float canaryEncoderValue(std::int64_t unit, std::int64_t frame) {
    // e.g. unit 1, frame 2: (7 + 6) % 512 = 13, then 13 / 4 - 64 = -60.75; values lie in [-64,
    // 63.75].
    return static_cast<float>((unit * 7 + frame * 3) % 512) / 4.0f - 64.0f;
}

std::vector<float> canaryKeyedAudio(std::size_t samples, const std::vector<float>& levels) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // Sample i takes level i / hopSamples, clamped to the last level, e.g. sample 200000 uses
        // levels[1]; levels must hold at least one value.
        audio[i] = levels[std::min(i / static_cast<std::size_t>(hopSamples), levels.size() - 1)];
    }
    return audio;
}

ScriptedFunction canaryPreprocessor(const CanaryBundleOptions& options) {
    return {"CanaryScriptedPreprocessor", parameters(options)};
}

ScriptedFunction canaryEncoder(const CanaryBundleOptions& options) {
    return {"CanaryScriptedEncoder", with(parameters(options), {{"units", std::to_string(options.encoderUnits)}})};
}

ScriptedFunction canaryDecoder(const CanaryBundleOptions& options) {
    return {"CanaryScriptedDecoder", with(parameters(options), {{"length", std::to_string(options.decoderLength)},
                                                               {"positions", std::to_string(options.decoderPositions)},
                                                               {"units", std::to_string(options.decoderUnits)}})};
}

ScriptedFunction canaryProjection(const CanaryBundleOptions& options) {
    return {"CanaryScriptedProjection", parameters(options)};
}

std::string canaryVocabularyJson() {
    return R"({"100": "\u2581Hello", "101": ",", "102": "\u2581world", "103": "<|en|>"})";
}

void writeCanaryModels(const std::filesystem::path& folder, tessaro::CanaryPrecision precision,
                       const CanaryBundleOptions& options, const std::optional<std::string>& vocabularyJson) {
    // The factories are registered before any bundle naming them is written.
    CanaryScriptedModels::registerOnce();
    // Each bundle goes to folder/<name>.mlmodelc; encoder and decoder names depend on precision.
    const auto bundle = [&](std::string_view name) { return folder / (std::string(name) + ".mlmodelc"); };
    writeScriptedBundle(bundle("Preprocessor"), canaryPreprocessor(options));
    writeScriptedBundle(bundle(tessaro::encoderFileName(precision)), canaryEncoder(options));
    writeScriptedBundle(bundle(tessaro::decoderFileName(precision)), canaryDecoder(options));
    writeScriptedBundle(bundle("Projection"), canaryProjection(options));
    // vocab.json is written only when a vocabulary is given, so tests can leave it out.
    if (vocabularyJson) std::ofstream(folder / "vocab.json", std::ios::binary) << *vocabularyJson;
}

HubRepository canaryHubRepository(const CanaryBundleOptions& options) {
    CanaryScriptedModels::registerOnce();
    HubRepository repository("Norvale/canary-1b-v2-coreml");
    repository.bundle("Preprocessor.mlmodelc", canaryPreprocessor(options))
        .bundle("Projection.mlmodelc", canaryProjection(options))
        .file("vocab.json", canaryVocabularyJson());
    // Every precision gets encoder and decoder bundles built from the same options.
    for (const auto precision : tessaro::allCanaryPrecisions) {
        repository.bundle(std::string(tessaro::encoderFileName(precision)) + ".mlmodelc", canaryEncoder(options))
            .bundle(std::string(tessaro::decoderFileName(precision)) + ".mlmodelc", canaryDecoder(options));
    }
    return repository;
}

HubRepository ctc110mHubRepository() {
    registerCtcScriptedModels();
    constexpr int tokens = 1024;
    std::string vocabulary = "{";
    // Builds entries mapping each id string to t plus the id, with a comma before every entry but
    // the first.
    for (int id = 0; id < tokens; ++id) vocabulary += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"t" + std::to_string(id) + "\"";
    vocabulary += "}";
    HubRepository repository("Norvale/parakeet-ctc-110m-coreml");
    repository.bundle("MelSpectrogram.mlmodelc", {"CtcScriptedMel", {}})
        .bundle("AudioEncoder.mlmodelc", {"CtcScriptedEncoder", {{"classes", std::to_string(tokens + 1)}}})
        .file("vocab.json", vocabulary)
        .file("tokenizer.json", letterTokenizerJson());
    return repository;
}

}  // namespace testsupport
