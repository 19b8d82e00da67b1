/*
 * Four scripted models stand in for a streaming end-of-utterance recognizer: an encoder, a
 * prediction network, a joint and an optional fused decoder-joint, all registered once. eouBundles
 * maps EouModelOptions to bundle file names and scripted functions, merging one common parameter
 * set into each. writeEouModelFolder writes these bundles with a vocab.json to disk, and
 * eouHubRepository places them per chunk size in a hub repository. The models carry their state in
 * values. The encoder puts its input cache length into channel 0 of each frame and the frame index
 * into channel 1, the decoder's h counts committed tokens, and the joint asks ScriptPlayer for a
 * token from these values. eouCallCounts reads per-model call counts back from a log by tag.
 */
#include "tests/support/EouScriptedModels.hpp"

#include "tests/support/ScriptedStreamingModel.hpp"

#include "engine/Repo.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport {

namespace {

// Mel bands of the encoder signal and pre-cache; stateSize sizes the decoder state vectors h and
// c. blank is the id handed to each ScriptPlayer and answered by the joint for a wrong decoder
// slice.
constexpr std::int64_t bands = 128;
constexpr std::int64_t stateSize = 640;
constexpr std::int64_t blank = 1026;

// Counts, per refusedLoadTag, how many encoders have been constructed with that tag; the count is
// shared by all encoders and guarded by the mutex.
struct Refusals {
    std::mutex mutex;
    std::map<std::string, int> byTag;
};

Refusals& refusals() {
    static Refusals instance;
    return instance;
}

using EouModel = CountedScriptedModel;

class Encoder : public EouModel {
public:
    // Sizes come from the parameters, with defaults of 17 mel frames, 16 pre-cache frames, 8
    // hidden channels and 3 output frames.
    explicit Encoder(const ScriptedParameters& parameters)
        : EouModel(parameters, "encoder"),
          features_(parameters.integer("melFrames", 17)),
          preCache_(parameters.integer("preCache", 16)),
          hidden_(parameters.integer("hidden", 8)),
          frames_(parameters.integer("frames", 3)) {
        // Runs before any feature is declared, so the first construction with a given tag throws
        // and each later one with that tag succeeds.
        refuseFirstLoad(parameters.text("refusedLoadTag"));
        inputs({multiArrayFeature("audio_signal", MLMultiArrayDataType::float32, {1, bands, features_}),
                multiArrayFeature("audio_length", MLMultiArrayDataType::int32, {1}),
                multiArrayFeature("pre_cache", MLMultiArrayDataType::float32, {1, bands, preCache_}),
                multiArrayFeature("cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512}),
                multiArrayFeature("cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8}),
                multiArrayFeature("cache_last_channel_len", MLMultiArrayDataType::int32, {1})});
        output("encoded_output", MLMultiArrayDataType::float32, {1, hidden_, frames_});
        output("new_pre_cache", MLMultiArrayDataType::float32, {1, bands, preCache_});
        output("new_cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512});
        output("new_cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8});
        output("new_cache_last_channel_len", MLMultiArrayDataType::int32, {1});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const MLMultiArray& signal = input(inputs, "audio_signal");
        const MLMultiArray& preCache = input(inputs, "pre_cache");
        // The incoming cache length serves as a chunk counter, and the cache answers carry count +
        // 1. An engine that feeds new_cache_last_channel_len back therefore passes 0, 1, 2 on
        // successive calls.
        const auto count = static_cast<std::int64_t>(input(inputs, "cache_last_channel_len").value(0));
        double checksum = 0;
        for (float value : signal.storage<float>()) checksum += value;
        for (float value : preCache.storage<float>()) checksum += value;
        // Each output is written only when array() gives a non-null pointer. Frame t holds count
        // in channel 0, t in channel 1 and the checksum of all signal and pre-cache values in
        // channel 2, so hidden must be at least 3.
        if (MLMultiArray* encoded = array(outputs, "encoded_output", {1, hidden_, frames_})) {
            for (std::int64_t t = 0; t < frames_; ++t) {
                encoded->setValueAt({0, 0, t}, static_cast<double>(count));
                encoded->setValueAt({0, 1, t}, static_cast<double>(t));
                encoded->setValueAt({0, 2, t}, checksum);
            }
        }
        if (MLMultiArray* next = array(outputs, "new_pre_cache", {1, bands, preCache_})) {
            for (std::int64_t band = 0; band < bands; ++band) {
                for (std::int64_t frame = 0; frame < preCache_; ++frame) {
                    // The new pre-cache is the last preCache_ frames of the signal, so 17 mel
                    // frames with 16 pre-cache frames copy frames 1 to 16; features_ must be at
                    // least preCache_.
                    next->setValueAt({0, band, frame}, signal.valueAt({0, band, features_ - preCache_ + frame}));
                }
            }
        }
        if (MLMultiArray* channel = array(outputs, "new_cache_last_channel", {17, 1, 70, 512})) {
            // Only the first element of each cache output is set, to count + 1.
            channel->setValue(0, static_cast<double>(count + 1));
        }
        if (MLMultiArray* time = array(outputs, "new_cache_last_time", {17, 1, 512, 8})) {
            time->setValue(0, static_cast<double>(count + 1));
        }
        if (MLMultiArray* length = array(outputs, "new_cache_last_channel_len", {1})) {
            length->setValue(0, static_cast<double>(count + 1));
        }
    }

private:
    static void refuseFirstLoad(const std::string& tag) {
        if (tag.empty()) return;
        std::lock_guard lock(refusals().mutex);
        if (refusals().byTag[tag]++ == 0) throw std::runtime_error("Scripted encoder refuses its first load");
    }

    std::int64_t features_;
    std::int64_t preCache_;
    std::int64_t hidden_;
    std::int64_t frames_;
};

MLFeatureDescription stateFeature(const std::string& name) {
    return multiArrayFeature(name, MLMultiArrayDataType::float32, {1, 1, stateSize});
}

// h_out = h_in + 1 and c_out = c_in + token, for both decoder kinds.
void advanceState(const MLFeatureProvider& inputs, double token, MLMultiArray* h, MLMultiArray* c) {
    // A null h or c is skipped, so an omitted state output is tolerated; every one of the 640
    // elements of the others advances.
    const MLMultiArray& hIn = input(inputs, "h_in");
    const MLMultiArray& cIn = input(inputs, "c_in");
    for (std::int64_t i = 0; i < stateSize; ++i) {
        if (h) h->setValue(i, hIn.value(i) + 1.0);
        if (c) c->setValue(i, cIn.value(i) + token);
    }
}

class PredictionNetwork : public EouModel {
public:
    explicit PredictionNetwork(const ScriptedParameters& parameters)
        : EouModel(parameters, "decoder"), steps_(parameters.integer("decoderSteps", 1)) {
        inputs({multiArrayFeature("targets", MLMultiArrayDataType::int32, {1, 1}),
                multiArrayFeature("target_length", MLMultiArrayDataType::int32, {1}), stateFeature("h_in"),
                stateFeature("c_in")});
        output("decoder", MLMultiArrayDataType::float32, {1, stateSize, steps_});
        output("h_out", MLMultiArrayDataType::float32, {1, 1, stateSize});
        output("c_out", MLMultiArrayDataType::float32, {1, 1, stateSize});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const double token = input(inputs, "targets").value(0);
        // h_in[0] grows by 1 per call when h_out is fed back as h_in, so it serves as the
        // committed-token count.
        const double committed = input(inputs, "h_in").value(0);
        if (MLMultiArray* decoder = array(outputs, "decoder", {1, stateSize, steps_})) {
            // Every step but the last holds -1 in all rows, while the last holds the fed token in
            // row 0 and the committed count in row 1. With 3 steps, columns 0 and 1 are -1, so a
            // joint given either of them answers blank.
            for (std::int64_t u = 0; u + 1 < steps_; ++u) {
                for (std::int64_t d = 0; d < stateSize; ++d) decoder->setValueAt({0, d, u}, -1.0);
            }
            decoder->setValueAt({0, 0, steps_ - 1}, token);
            decoder->setValueAt({0, 1, steps_ - 1}, committed);
        }
        advanceState(inputs, token, array(outputs, "h_out", {1, 1, stateSize}),
                     array(outputs, "c_out", {1, 1, stateSize}));
    }

private:
    std::int64_t steps_;
};

class Joint : public EouModel {
public:
    explicit Joint(const ScriptedParameters& parameters)
        : EouModel(parameters, "joint"), hidden_(parameters.integer("hidden", 8)), player_(parameters.text("script"), blank) {
        inputs({multiArrayFeature("encoder_step", MLMultiArrayDataType::float32, {1, hidden_, 1}),
                multiArrayFeature("decoder_step", MLMultiArrayDataType::float32, {1, stateSize, 1})});
        output("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const MLMultiArray& frame = input(inputs, "encoder_step");
        const double committed = input(inputs, "decoder_step").value(1);
        // An earlier step of the decoder output (-1) is a wrong slice: blank.
        const std::int64_t token = committed < 0 ? blank : player_.token(static_cast<std::int64_t>(frame.value(0)),
                                                 static_cast<std::int64_t>(frame.value(1)),
                                                 static_cast<std::int64_t>(committed));
        // The token depends on the encoder's count (channel 0 of encoder_step), the frame index
        // (channel 1) and the committed count taken from row 1 of decoder_step.
        if (MLMultiArray* out = array(outputs, "token_id", {1, 1, 1})) out->setValue(0, static_cast<double>(token));
    }

private:
    std::int64_t hidden_;
    ScriptPlayer player_;
};

class FusedDecoderJoint : public EouModel {
public:
    explicit FusedDecoderJoint(const ScriptedParameters& parameters)
        : EouModel(parameters, "fused"), hidden_(parameters.integer("hidden", 8)), player_(parameters.text("script"), blank) {
        inputs({multiArrayFeature("targets", MLMultiArrayDataType::int32, {1, 1}), stateFeature("h_in"),
                stateFeature("c_in"),
                multiArrayFeature("encoder_step", MLMultiArrayDataType::float32, {1, hidden_, 1})});
        output("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
        output("h_out", MLMultiArrayDataType::float32, {1, 1, stateSize});
        output("c_out", MLMultiArrayDataType::float32, {1, 1, stateSize});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const MLMultiArray& frame = input(inputs, "encoder_step");
        const double fed = input(inputs, "targets").value(0);
        // The fused model reads the committed count straight from h_in[0] instead of from a
        // decoder output. It then advances h and c with the fed token exactly as the prediction
        // network does.
        const std::int64_t token = player_.token(static_cast<std::int64_t>(frame.value(0)),
                                                 static_cast<std::int64_t>(frame.value(1)),
                                                 static_cast<std::int64_t>(input(inputs, "h_in").value(0)));
        if (MLMultiArray* out = array(outputs, "token_id", {1, 1, 1})) out->setValue(0, static_cast<double>(token));
        advanceState(inputs, fed, array(outputs, "h_out", {1, 1, stateSize}),
                     array(outputs, "c_out", {1, 1, stateSize}));
    }

private:
    std::int64_t hidden_;
    ScriptPlayer player_;
};

}  // namespace

void registerEouScriptedModels() {
    static std::once_flag once;
    // call_once registers the four factories a single time; eouBundles calls this first so the
    // names in its bundles resolve.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("EouStreamingEncoder", [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("EouPredictionNetwork",
                                   [](const ScriptedParameters& p) { return std::make_unique<PredictionNetwork>(p); });
        ScriptedModelRegistry::add("EouJoint", [](const ScriptedParameters& p) { return std::make_unique<Joint>(p); });
        ScriptedModelRegistry::add("EouFusedDecoderJoint",
                                   [](const ScriptedParameters& p) { return std::make_unique<FusedDecoderJoint>(p); });
    });
}

std::map<std::string, ScriptedFunction> eouBundles(const EouModelOptions& options) {
    registerEouScriptedModels();
    using tessaro::StreamingChunkSize;
    // A non-negative encoderFrames is used as given; a negative one gives
    // validOutputLen(chunkSize) + 1 frames.
    const std::int64_t frames =
        options.encoderFrames >= 0 ? options.encoderFrames : tessaro::validOutputLen(options.chunkSize) + 1;
    const std::map<std::string, std::string> common{{"omit", nameList(options.omit)},
                                                    {"float16", nameList(options.float16Outputs)},
                                                    {"log", options.log},
                                                    {"failingModel", options.failingModel},
                                                    {"failAtCall", std::to_string(options.failAtCall)},
                                                    {"hidden", std::to_string(options.hidden)},
                                                    {"script", scriptText(options.script)}};
    auto with = [&](std::map<std::string, std::string> more) {
        // std::map::insert keeps existing keys, so a bundle's own parameter wins over a common one
        // with the same name.
        more.insert(common.begin(), common.end());
        return ScriptedParameters(std::move(more));
    };
    std::map<std::string, ScriptedFunction> bundles{
        {"streaming_encoder.mlmodelc",
         {"EouStreamingEncoder", with({{"melFrames", std::to_string(tessaro::melFrames(options.chunkSize))},
                                       {"preCache", std::to_string(tessaro::preCacheSize(options.chunkSize))},
                                       {"frames", std::to_string(frames)},
                                       {"refusedLoadTag", options.refusedLoadTag}})}},
        {"decoder.mlmodelc", {"EouPredictionNetwork", with({{"decoderSteps", std::to_string(options.decoderSteps)}})}},
        {"joint_decision.mlmodelc", {"EouJoint", with({})}}};
    // The fused bundle is added beside the three split bundles, not in place of them.
    if (options.fused) bundles.emplace("decoder_joint_decision_fused.mlmodelc", ScriptedFunction{"EouFusedDecoderJoint", with({})});
    return bundles;
}

std::string eouVocabularyJson(const std::map<std::int64_t, std::string>& pieces) {
    nlohmann::json object = nlohmann::json::object();
    // Ids become decimal string keys, and the json object orders keys as strings, so {2: "a", 10:
    // "b"} dumps as {"10":"b","2":"a"}.
    for (const auto& [id, piece] : pieces) object[std::to_string(id)] = piece;
    return object.dump();
}

void writeEouModelFolder(const std::filesystem::path& folder, const EouModelOptions& options,
                         const std::string& vocabularyJson) {
    // The folder is created first so that each bundle and vocab.json can be written inside it;
    // binary mode writes the vocabulary byte for byte.
    std::filesystem::create_directories(folder);
    for (const auto& [name, function] : eouBundles(options)) writeScriptedBundle(folder / name, function);
    std::ofstream(folder / "vocab.json", std::ios::binary) << vocabularyJson;
}

HubRepository eouHubRepository(const std::map<tessaro::StreamingChunkSize, EouModelOptions>& sets,
                               const std::string& vocabularyJson) {
    HubRepository repository(tessaro::remotePath(tessaro::Repo::parakeetEou160));
    for (const auto& [size, options] : sets) {
        // Each chunk size gets its own subdirectory holding the same bundle names and the shared
        // vocabulary.
        const std::string folder = tessaro::modelSubdirectory(size) + "/";
        for (const auto& [name, function] : eouBundles(options)) repository.bundle(folder + name, function);
        repository.file(folder + "vocab.json", vocabularyJson);
    }
    return repository;
}

EouCallCounts eouCallCounts(const std::string& log) {
    // Counts come back in the order encoder, decoder, joint and fused, matching the tags the
    // models pass to EouModel.
    return {scriptedCallCount(log, "encoder"), scriptedCallCount(log, "decoder"), scriptedCallCount(log, "joint"),
            scriptedCallCount(log, "fused")};
}

}  // namespace testsupport
