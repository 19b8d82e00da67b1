#pragma once

#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Scripted TDT prediction and joint networks with the real models' features,
// loaded through the bundle road.
//
// Prediction network "TdtPredictionNetwork": in "targets" int32 [1,1],
// "target_length" int32 [1], "h_in"/"c_in" float32 [layers,1,640]; out
// "decoder" float32 [1,1,640] (or the layout given), "h_out" = h_in + 1,
// "c_out" = c_in + token. decoder[0] is the token fed, decoder[1] the feeds
// so far (h_in[0] + 1, so per state).
//
// Joint "TdtJoint": in "encoder_step" float32 [1,H,1], "decoder_step" float32
// [1,640,1]; out "token_id" int32, "token_prob" float32, "duration" int32,
// each [1,1,1], and with topK > 0 "top_k_ids" int32 / "top_k_logits" float32
// [1,1,K]. The encoder frame is the script: values 0, 1, 2 are the token,
// duration class and probability, then K (id, logit) pairs; value H-1 is the
// frame's index, recorded with decoder_step[0] for every call.
namespace testsupport {

struct TdtPredictionOptions {
    std::int64_t layers = 2;
    std::vector<std::int64_t> decoderShape{1, 1, 640};
    std::string decoderType = "float32";  // or "float16"
    bool omitDecoder = false;
    std::string log;  // name under which calls are recorded; empty: none

    TdtPredictionOptions withLayers(std::int64_t value) const { auto o = *this; o.layers = value; return o; }
    TdtPredictionOptions withDecoderShape(std::vector<std::int64_t> value) const {
        auto o = *this;
        o.decoderShape = std::move(value);
        return o;
    }
    TdtPredictionOptions withDecoderType(std::string value) const { auto o = *this; o.decoderType = value; return o; }
    TdtPredictionOptions withoutDecoder() const { auto o = *this; o.omitDecoder = true; return o; }
    TdtPredictionOptions logging(std::string value) const { auto o = *this; o.log = value; return o; }
};

struct TdtJointOptions {
    std::int64_t hidden = 1024;
    std::int64_t topK = 0;
    std::vector<std::string> omit;          // outputs the model does not declare
    std::string topKIdsType = "int32";      // or "float32"
    std::string topKLogitsType = "float32"; // or "int32"
    std::int64_t topKLogitsCount = -1;      // -1: K
    bool followsDecoder = false;            // a script token of -1 emits decoder_step[0] + 1
    std::string log;

    TdtJointOptions withHidden(std::int64_t value) const { auto o = *this; o.hidden = value; return o; }
    TdtJointOptions withTopK(std::int64_t value) const { auto o = *this; o.topK = value; return o; }
    TdtJointOptions omitting(std::string output) const { auto o = *this; o.omit.push_back(output); return o; }
    TdtJointOptions withTopKIdsType(std::string value) const { auto o = *this; o.topKIdsType = value; return o; }
    TdtJointOptions withTopKLogitsType(std::string value) const { auto o = *this; o.topKLogitsType = value; return o; }
    TdtJointOptions withTopKLogitsCount(std::int64_t value) const {
        auto o = *this;
        o.topKLogitsCount = value;
        return o;
    }
    TdtJointOptions followingDecoder() const { auto o = *this; o.followsDecoder = true; return o; }
    TdtJointOptions logging(std::string value) const { auto o = *this; o.log = value; return o; }
};

struct PredictionCall {
    std::int64_t token;
    double feedsBefore;  // h_in[0]
    bool operator==(const PredictionCall&) const = default;
};

struct JointCall {
    std::int64_t frame;
    double decoderStep;  // decoder_step[0], the token whose output it is
    bool operator==(const JointCall&) const = default;
};

// One scripted encoder frame.
struct TdtScriptStep {
    std::int64_t token = 0;
    std::int64_t durationClass = 1;
    float probability = 1.0f;
    std::vector<std::pair<std::int64_t, float>> topK;
};

enum class EncoderLayout { hiddenTime, timeHidden };  // [1,H,T] or [1,T,H]

void registerTdtScriptedModels();

std::shared_ptr<const platform::ml::MLModel> loadTdtPredictionNetwork(const std::filesystem::path& folder,
                                                                      const TdtPredictionOptions& options = {});
std::shared_ptr<const platform::ml::MLModel> loadTdtJoint(const std::filesystem::path& folder,
                                                          const TdtJointOptions& options = {});

std::vector<PredictionCall> predictionCalls(const std::string& log);
std::vector<JointCall> jointCalls(const std::string& log);
void clearTdtCalls(const std::string& log);

// An encoder output holding `steps` as frames (hidden size `hidden`); padded
// layouts leave 16 unused elements after every inner row.
std::shared_ptr<platform::ml::MLMultiArray> makeEncoderOutput(const std::vector<TdtScriptStep>& steps,
                                                              std::int64_t hidden, EncoderLayout layout,
                                                              bool padded = false);

// Writes one step into frame `frame` of an encoder output.
void writeEncoderFrame(platform::ml::MLMultiArray& encoder, std::int64_t frame, const TdtScriptStep& step,
                       std::int64_t hidden, EncoderLayout layout);

}  // namespace testsupport
