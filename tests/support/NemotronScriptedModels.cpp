#include "tests/support/NemotronScriptedModels.hpp"

#include "engine/Repo.hpp"
#include "tests/support/ScriptedStreamingModel.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

// Mel bands per column: "mel" is [1,128,totalMelFrames], and each recorded column sum adds all 128
// bands.
constexpr std::int64_t bands = 128;
constexpr std::int64_t hidden = 640;
constexpr std::int64_t layers = 2;
// The 1024 vocabulary entries plus the blank at 1024, matching vocab_size and blank_idx in the
// metadata.
constexpr std::int64_t classes = 1025;

// Encoder inputs per log name, shared by every Encoder in the process; entries are only appended,
// and the map is always read under the same mutex.
struct Recorded {
    std::mutex mutex;
    std::map<std::string, std::vector<NemotronEncoderCall>> calls;
};

// A function-local static, so the process has one instance, created on the first call.
Recorded& recorded() {
    static Recorded instance;
    return instance;
}

// Joins the extents with x, e.g. {1,2,3,4} -> "1x2x3x4"; parseShape reverses this, and an empty
// shape round-trips through the empty string.
std::string shapeParameter(const MLShape& shape) {
    std::string text;
    for (const auto extent : shape) text += (text.empty() ? "" : "x") + std::to_string(extent);
    return text;
}

MLShape parseShape(const std::string& text) {
    MLShape shape;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, 'x');) shape.push_back(std::stoll(part));
    return shape;
}

class Encoder : public CountedScriptedModel {
public:
    // frames_ is the encoded length, one frame per eight mel columns: the default 24 columns give
    // 3 frames, and 224 give 28. The log name is kept only when recordInputs is "1", so an empty
    // log_ means nothing is recorded.
    explicit Encoder(const ScriptedParameters& parameters)
        : CountedScriptedModel(parameters, "encoder"),
          total_(parameters.integer("totalMelFrames", 33)),
          frames_(parameters.integer("chunkMelFrames", 24) / 8),
          dim_(parameters.integer("encoderDim", 8)),
          channelShape_(parseShape(parameters.text("channelShape"))),
          timeShape_(parseShape(parameters.text("timeShape"))),
          zero_(parameters.text("zeroEncoder") == "1"),
          log_(parameters.text("recordInputs") == "1" ? parameters.text("log") : std::string()) {
        // Each input cache has an *_out twin declared with the same parsed shape.
        inputs({multiArrayFeature("mel", MLMultiArrayDataType::float32, {1, bands, total_}),
                multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1}),
                multiArrayFeature("cache_channel", MLMultiArrayDataType::float32, channelShape_),
                multiArrayFeature("cache_time", MLMultiArrayDataType::float32, timeShape_),
                multiArrayFeature("cache_len", MLMultiArrayDataType::int32, {1})});
        output("encoded", MLMultiArrayDataType::float32, {1, dim_, frames_});
        output("cache_channel_out", MLMultiArrayDataType::float32, channelShape_);
        output("cache_time_out", MLMultiArrayDataType::float32, timeShape_);
        output("cache_len_out", MLMultiArrayDataType::int32, {1});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const MLMultiArray& mel = input(inputs, "mel");
        NemotronEncoderCall call;
        // Only element 0 of each cache is read, and that is the element the outputs raise by one.
        call.cacheLen = static_cast<std::int64_t>(input(inputs, "cache_len").value(0));
        call.cacheChannel = input(inputs, "cache_channel").value(0);
        call.cacheTime = input(inputs, "cache_time").value(0);
        // Sums each of the total_ columns in the window, so a 33-column window yields 33 sums.
        for (std::int64_t column = 0; column < total_; ++column) {
            double sum = 0;
            for (std::int64_t band = 0; band < bands; ++band) sum += mel.valueAt({0, band, column});
            call.columnSums.push_back(sum);
        }
        // With zeroEncoder nothing is written into "encoded". A null array, meaning the output is
        // not produced, is skipped.
        if (MLMultiArray* encoded = array(outputs, "encoded", {1, dim_, frames_}); encoded && !zero_) {
            for (std::int64_t t = 0; t < frames_; ++t) {
                // Global frame = (cache_len - 1) x frames + t. With 3 frames, cache_len 1 gives
                // frames 0..2 and cache_len 2 gives 3..5, so the chunk count carried in cache_len
                // places each chunk after the ones before it.
                encoded->setValueAt({0, 0, t}, static_cast<double>((call.cacheLen - 1) * frames_ + t));
                // Channels 1..dim-1 carry the sums of columns 0..dim-2, limited by the window
                // width. Dim 8 copies columns 0..6; dim 1024 with 233 columns copies all 233 and
                // leaves the higher channels unwritten.
                for (std::int64_t j = 0; j + 1 < dim_ && j < total_; ++j) {
                    encoded->setValueAt({0, j + 1, t}, call.columnSums[static_cast<std::size_t>(j)]);
                }
            }
        }
        // Each cache out is its input's element 0 plus 1, so outputs fed back make cache_len count
        // chunks and let a test see which state each call received.
        if (MLMultiArray* channel = array(outputs, "cache_channel_out", channelShape_)) channel->setValue(0, call.cacheChannel + 1);
        if (MLMultiArray* time = array(outputs, "cache_time_out", timeShape_)) time->setValue(0, call.cacheTime + 1);
        if (MLMultiArray* length = array(outputs, "cache_len_out", {1})) length->setValue(0, static_cast<double>(call.cacheLen + 1));
        // The lock serialises this append with nemotronEncoderCalls and with other encoders
        // writing under the same name.
        if (!log_.empty()) {
            std::lock_guard lock(recorded().mutex);
            recorded().calls[log_].push_back(std::move(call));
        }
    }

private:
    std::int64_t total_;
    std::int64_t frames_;
    std::int64_t dim_;
    MLShape channelShape_;
    MLShape timeShape_;
    bool zero_;
    std::string log_;
};

// The h and c state shape, [2,1,640]: two layers of 640.
MLFeatureDescription stateFeature(const std::string& name) {
    return multiArrayFeature(name, MLMultiArrayDataType::float32, {layers, 1, hidden});
}

// h_out = h_in + 1 and c_out = c_in + token, for both decoder kinds.
void advanceState(const MLFeatureProvider& inputs, double token, MLMultiArray* h, MLMultiArray* c) {
    const MLMultiArray& hIn = input(inputs, "h_in");
    const MLMultiArray& cIn = input(inputs, "c_in");
    // All layers x hidden = 1280 elements are advanced; a null output is skipped.
    for (std::int64_t i = 0; i < layers * hidden; ++i) {
        if (h) h->setValue(i, hIn.value(i) + 1.0);
        if (c) c->setValue(i, cIn.value(i) + token);
    }
}

// Sets only the chosen class to 1.0; no other element is written here.
void writeLogits(MLMultiArray* logits, std::int64_t token) {
    if (logits) logits->setValue(token, 1.0);
}

class PredictionNetwork : public CountedScriptedModel {
public:
    explicit PredictionNetwork(const ScriptedParameters& parameters)
        : CountedScriptedModel(parameters, "decoder"), steps_(parameters.integer("decoderSteps", 1)) {
        inputs({multiArrayFeature("token", MLMultiArrayDataType::int32, {1, 1}),
                multiArrayFeature("token_length", MLMultiArrayDataType::int32, {1}), stateFeature("h_in"),
                stateFeature("c_in")});
        // U is decoderSteps, which defaults to 1.
        output("decoder_out", MLMultiArrayDataType::float32, {1, hidden, steps_});
        output("h_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
        output("c_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const double token = input(inputs, "token").value(0);
        if (MLMultiArray* decoder = array(outputs, "decoder_out", {1, hidden, steps_})) {
            // Steps 1..U-1 hold -1 in every channel, so a reader that takes channel 1 past step 0
            // sees a negative count.
            for (std::int64_t u = 1; u < steps_; ++u) {
                for (std::int64_t d = 0; d < hidden; ++d) decoder->setValueAt({0, d, u}, -1.0);
            }
            // Step 0 carries the fed token in channel 0 and h_in[0] in channel 1; the joint reads
            // channel 1 as the emission index.
            decoder->setValueAt({0, 0, 0}, token);
            decoder->setValueAt({0, 1, 0}, input(inputs, "h_in").value(0));
        }
        advanceState(inputs, token, array(outputs, "h_out", {layers, 1, hidden}),
                     array(outputs, "c_out", {layers, 1, hidden}));
    }

private:
    std::int64_t steps_;
};

class Joint : public CountedScriptedModel {
public:
    explicit Joint(const ScriptedParameters& parameters)
        : CountedScriptedModel(parameters, "joint"),
          player_(parameters.text("script"), nemotronBlank) {
        const std::int64_t dim = parameters.integer("encoderDim", 8);
        inputs({multiArrayFeature("encoder", MLMultiArrayDataType::float32, {1, dim, 1}),
                multiArrayFeature("decoder", MLMultiArrayDataType::float32, {1, hidden, 1})});
        output("logits", MLMultiArrayDataType::float32, {1, 1, 1, classes});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        // The declared decoder slice is [1,640,1], so element 1 is channel 1, where the prediction
        // network puts h_in[0].
        const double committed = input(inputs, "decoder").value(1);
        // A later step of the decoder output (-1) is a wrong slice: blank.
        const std::int64_t token =
            committed < 0 ? nemotronBlank
                          : player_.token(0, static_cast<std::int64_t>(input(inputs, "encoder").value(0)),
                                          static_cast<std::int64_t>(committed));
        writeLogits(array(outputs, "logits", {1, 1, 1, classes}), token);
    }

private:
    ScriptPlayer player_;
};

class DecoderJoint : public CountedScriptedModel {
public:
    explicit DecoderJoint(const ScriptedParameters& parameters)
        : CountedScriptedModel(parameters, "fused"), player_(parameters.text("script"), nemotronBlank) {
        const std::int64_t dim = parameters.integer("encoderDim", 8);
        inputs({multiArrayFeature("token", MLMultiArrayDataType::int32, {1, 1}),
                multiArrayFeature("token_length", MLMultiArrayDataType::int32, {1}), stateFeature("h_in"),
                stateFeature("c_in"), multiArrayFeature("encoder", MLMultiArrayDataType::float32, {1, dim, 1})});
        output("logits", MLMultiArrayDataType::float32, {1, 1, 1, classes});
        output("h_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
        output("c_out", MLMultiArrayDataType::float32, {layers, 1, hidden});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        // With no separate prediction network, h_in[0] itself is the emission index. The state is
        // then advanced with the token fed, not the token chosen.
        const std::int64_t token = player_.token(0, static_cast<std::int64_t>(input(inputs, "encoder").value(0)),
                                                 static_cast<std::int64_t>(input(inputs, "h_in").value(0)));
        writeLogits(array(outputs, "logits", {1, 1, 1, classes}), token);
        advanceState(inputs, input(inputs, "token").value(0), array(outputs, "h_out", {layers, 1, hidden}),
                     array(outputs, "c_out", {layers, 1, hidden}));
    }

private:
    ScriptPlayer player_;
};

// The geometry the recogniser will read: the options' or, without metadata, the built-in one.
NemotronModelOptions effective(const NemotronModelOptions& options) {
    // With metadata, the options' own geometry goes into metadata.json, so the models use it
    // unchanged.
    if (options.metadata) return options;
    auto o = options;
    // The built-in geometry: 224-column chunks give 28 encoded frames, 233 total columns = 224 + 9
    // pre-encode columns, and an encoder width of 1024.
    o.chunkMelFrames = 224;
    o.preEncodeCache = 9;
    o.totalMelFrames = 233;
    o.encoderDim = 1024;
    o.cacheChannelShape = {1, 24, 70, 1024};
    o.cacheTimeShape = {1, 24, 1024, 8};
    return o;
}

}  // namespace

// std::call_once registers the four factories exactly once, even though every bundle build calls
// this function.
void registerNemotronScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("NemotronStreamingEncoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("NemotronPredictionNetwork",
                                   [](const ScriptedParameters& p) { return std::make_unique<PredictionNetwork>(p); });
        ScriptedModelRegistry::add("NemotronJoint", [](const ScriptedParameters& p) { return std::make_unique<Joint>(p); });
        ScriptedModelRegistry::add("NemotronDecoderJoint",
                                   [](const ScriptedParameters& p) { return std::make_unique<DecoderJoint>(p); });
    });
}

std::map<std::string, ScriptedFunction> nemotronBundles(const NemotronModelOptions& given) {
    registerNemotronScriptedModels();
    // Resolved first, so the encoder's shapes, the joint's encoder width and the script all follow
    // one geometry.
    const NemotronModelOptions options = effective(given);
    FrameScript script;
    // English scripts have no loudness key, so each frame's tokens go under (0, frame), the key
    // the joint and fused model look up.
    for (const auto& [frame, tokens] : options.script) script[{0, frame}] = tokens;
    const std::map<std::string, std::string> common{{"omit", nameList(options.omit)},
                                                    {"float16", nameList(options.float16Outputs)},
                                                    {"log", options.log},
                                                    {"failingModel", options.failingModel},
                                                    {"failAtCall", std::to_string(options.failAtCall)},
                                                    {"encoderDim", std::to_string(options.encoderDim)},
                                                    {"script", scriptText(script)}};
    // map::insert never replaces an existing key, so a model-specific key given in more would win
    // over a common one.
    auto with = [&](std::map<std::string, std::string> more) {
        more.insert(common.begin(), common.end());
        return ScriptedParameters(std::move(more));
    };
    std::map<std::string, ScriptedFunction> bundles{
        {"encoder/encoder_int8.mlmodelc",
         {"NemotronStreamingEncoder", with({{"totalMelFrames", std::to_string(options.totalMelFrames)},
                                            {"chunkMelFrames", std::to_string(options.chunkMelFrames)},
                                            {"channelShape", shapeParameter(options.cacheChannelShape)},
                                            {"timeShape", shapeParameter(options.cacheTimeShape)},
                                            {"zeroEncoder", options.zeroEncoder ? "1" : "0"},
                                            {"recordInputs", options.recordInputs ? "1" : "0"}})}},
        {"decoder.mlmodelc",
         {"NemotronPredictionNetwork", with({{"decoderSteps", std::to_string(options.decoderSteps)}})}},
        {"joint.mlmodelc", {"NemotronJoint", with({})}}};
    // The fused bundle is added only when asked for, so a default folder holds only the encoder,
    // decoder and joint.
    if (options.fused) bundles.emplace("decoder_joint.mlmodelc", ScriptedFunction{"NemotronDecoderJoint", with({})});
    return bundles;
}

// Writes the options as given. Both callers shown pass either effective options or options with
// metadata set. chunk_ms is 10 ms per mel column: 24 -> 240 and 224 -> 2240. A vocab_size of 1024
// with blank_idx 1024 makes the 1025 logits classes.
std::string nemotronMetadataJson(const NemotronModelOptions& options) {
    return nlohmann::json{{"sample_rate", 16000},
                          {"mel_features", bands},
                          {"chunk_mel_frames", options.chunkMelFrames},
                          {"chunk_ms", options.chunkMelFrames * 10},
                          {"pre_encode_cache", options.preEncodeCache},
                          {"total_mel_frames", options.totalMelFrames},
                          {"vocab_size", 1024},
                          {"blank_idx", nemotronBlank},
                          {"encoder_dim", options.encoderDim},
                          {"decoder_hidden", hidden},
                          {"decoder_layers", layers},
                          {"cache_channel_shape", options.cacheChannelShape},
                          {"cache_time_shape", options.cacheTimeShape}}
        .dump();
}

// Keys are the decimal ids, e.g. {3: "a"} -> {"3":"a"}.
std::string nemotronVocabularyJson(const std::map<std::int64_t, std::string>& pieces) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [id, piece] : pieces) object[std::to_string(id)] = piece;
    return object.dump();
}

void writeNemotronModelFolder(const std::filesystem::path& folder, const NemotronModelOptions& options,
                              const std::string& vocabularyJson) {
    // Bundles always get the effective geometry, but metadata.json is written only when
    // options.metadata is set. Without it the folder matches the built-in geometry that effective
    // reproduces.
    std::filesystem::create_directories(folder);
    for (const auto& [name, function] : nemotronBundles(options)) writeScriptedBundle(folder / name, function);
    std::ofstream(folder / "tokenizer.json", std::ios::binary) << vocabularyJson;
    if (options.metadata) std::ofstream(folder / "metadata.json", std::ios::binary) << nemotronMetadataJson(options);
}

HubRepository nemotronHubRepository(const std::map<tessaro::NemotronChunkSize, NemotronModelOptions>& sets,
                                    const std::string& vocabularyJson) {
    HubRepository repository(tessaro::remotePath(tessaro::Repo::nemotronStreaming2240));
    for (const auto& [size, options] : sets) {
        // One subfolder per chunk size, named by tessaro::subdirectory.
        const std::string folder = tessaro::subdirectory(size) + "/";
        // Every hub folder gets the fused model, whatever the options say.
        const auto bundles = nemotronBundles(options.withFused());
        for (const auto& [name, function] : bundles) repository.bundle(folder + name, function);
        // The preprocessor bundle reuses the prediction network's scripted function, so the file
        // exists without another scripted model.
        repository.bundle(folder + "preprocessor.mlmodelc", bundles.at("decoder.mlmodelc"));
        repository.file(folder + "tokenizer.json", vocabularyJson);
        // metadata.json is written even when options.metadata is false, carrying the built-in
        // geometry in that case.
        repository.file(folder + "metadata.json", nemotronMetadataJson(effective(options)));
    }
    return repository;
}

// Counts under the role names the constructors pass to the counted base: encoder, decoder, joint
// and fused.
NemotronCallCounts nemotronCallCounts(const std::string& log) {
    return {scriptedCallCount(log, "encoder"), scriptedCallCount(log, "decoder"), scriptedCallCount(log, "joint"),
            scriptedCallCount(log, "fused")};
}

std::vector<NemotronEncoderCall> nemotronEncoderCalls(const std::string& log) {
    std::lock_guard lock(recorded().mutex);
    // operator[] adds an empty entry for an unknown log, which then returns empty. The vector is
    // returned by value, as a snapshot taken under the lock.
    return recorded().calls[log];
}

}  // namespace testsupport
