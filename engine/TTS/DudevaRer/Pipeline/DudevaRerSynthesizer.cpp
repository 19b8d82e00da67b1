/*
 * Runs one chunk through the seven stage models of the legacy chain, each fed from earlier stages'
 * outputs: token ids reach albert, postAlbert turns its output into per-token frame counts,
 * alignment and prosody expand them into frame-level features, noise and vocoder build the signal
 * and the tail returns the audio. Between stages each output is rebuilt in the precision the next
 * model takes, mostly float16, with float32 for the noise stage's F0 input and the tail's input.
 * ChainRun fetches each model from the store, times it into the result's stage fields and maps
 * runtime failures; the stop token is checked between stages.
 */
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerSynthesizer.hpp"

#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/TTS/DudevaRer/DudevaRerConstants.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerArrays.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLShape;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// Each style half holds 128 values; a voice pack's 256-column row splits into two of these.
constexpr std::size_t styleLength = 128;
// What the tail usually gives per acoustic frame: only what the sink is told
// to expect; the samples are as many as the tail gives.
constexpr std::int64_t samplesPerFrame = 600;

void checkStyle(std::span<const float> style, const char* name) {
    // A wrong length fails with invalidVoicePack naming the half, e.g. a 127-value style_s gives
    // "style_s must be length 128, got 127".
    if (style.size() != styleLength) {
        throw DudevaRerError(DudevaRerError::Case::invalidVoicePack,
                             std::string(name) + " must be length 128, got " + std::to_string(style.size()));
    }
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// A failed prediction after the caller's stop is the cancellation the model run
// ended with; the runtime reports it as its own error.
std::shared_ptr<MLFeatureProvider> predict(DudevaRerStage stage, const platform::ml::MLModel& model,
                                           const Arrays& inputs, double& timing, const std::stop_token& stop) {
    // The clock starts once the named inputs are wrapped, so only the prediction itself is timed.
    const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<MLFeatureProvider> outputs;
    try {
        outputs = model.prediction(provider);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // Any other failure counts as cancellation when stop was already requested; otherwise it
        // becomes predictionFailed with the stage name and the original exception.
        if (stop.stop_requested()) throw CancellationError();
        throw DudevaRerError::predictionFailed(std::string(rawValue(stage)), std::current_exception());
    }
    // Written only when the prediction returns, so a failed stage leaves its timing field as it
    // was.
    timing = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return outputs;
}

std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& outputs, const std::string& key,
                                          DudevaRerStage stage) {
    const auto value = outputs.featureValue(key);
    // A missing key and a value that is not a multi-array both fail as unexpectedOutputShape
    // naming the stage and the key.
    if (!value || !value->multiArrayValue()) {
        throw DudevaRerError::unexpectedOutputShape(std::string(rawValue(stage)), "MLMultiArray for '" + key + "'",
                                                    "nil");
    }
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> rebuild16(const MLFeatureProvider& outputs, const std::string& key,
                                        DudevaRerStage stage) {
    const auto array = outputArray(outputs, key, stage);
    return DudevaRerArrays::float16Array(array->shape(), *array);
}

std::shared_ptr<MLMultiArray> rebuild32(const MLFeatureProvider& outputs, const std::string& key,
                                        DudevaRerStage stage) {
    const auto array = outputArray(outputs, key, stage);
    return DudevaRerArrays::float32Array(array->shape(), *array);
}

// Frames per token: rounded half away from zero into 1...maxAcousticFrames.
std::vector<std::int32_t> predictedDurations(const std::vector<float>& values) {
    // The whole chunk is refused if any value is NaN or infinite, checked before rounding, so no
    // such value reaches the clamp.
    if (std::any_of(values.begin(), values.end(), [](float value) { return !std::isfinite(value); })) {
        throw DudevaRerError::nonFiniteModelOutput("postAlbert", "duration");
    }
    std::vector<std::int32_t> durations;
    durations.reserve(values.size());
    for (float value : values) {
        // Halves round away from zero and the result is clamped: 2.5 gives 3, 0.4 gives 0 and then
        // 1, and anything above maxAcousticFrames is cut to it.
        const double frames = std::clamp(std::round(static_cast<double>(value)), 1.0,
                                         static_cast<double>(DudevaRerConstants::maxAcousticFrames));
        durations.push_back(static_cast<std::int32_t>(frames));
    }
    return durations;
}

// One chain run; the members live for the call only.
class ChainRun {
public:
    // Holds the store by reference, so the store must outlive the run.
    ChainRun(const DudevaRerStageModels& store, std::stop_token stop) : store_(store), stop_(std::move(stop)) {}

    std::shared_ptr<MLFeatureProvider> run(DudevaRerStage stage, const Arrays& inputs) {
        // Per the store's contract an absent model throws modelNotLoaded before any timing is
        // taken.
        const auto model = store_.model(stage);
        // timing(stage) hands predict a reference into timings_, so this stage's own field
        // receives the milliseconds.
        return predict(stage, *model, inputs, timing(stage), stop_);
    }

    void checkStop() const { tessaro::checkStop(stop_); }
    DudevaRerStageTimings& timings() { return timings_; }

private:
    double& timing(DudevaRerStage stage) {
        switch (stage) {
            case DudevaRerStage::albert: return timings_.albert;
            case DudevaRerStage::postAlbert: return timings_.postAlbert;
            case DudevaRerStage::alignment: return timings_.alignment;
            case DudevaRerStage::prosody: return timings_.prosody;
            case DudevaRerStage::noise: return timings_.noise;
            case DudevaRerStage::vocoder: return timings_.vocoder;
            case DudevaRerStage::tail: return timings_.tail;
        }
        return timings_.tail;
    }

    const DudevaRerStageModels& store_;
    std::stop_token stop_;
    DudevaRerStageTimings timings_;
};

}  // namespace

DudevaRerSynthesisResult DudevaRerSynthesizer::synthesize(std::span<const std::int32_t> inputIds,
                                                          std::span<const float> styleS,
                                                          std::span<const float> styleTimbre, float speed,
                                                          const DudevaRerStageModels& store, std::stop_token stop,
                                                          DudevaRerSampleSink* sink) {
    // Both halves are checked before any array is built or model run, style_s first.
    checkStyle(styleS, "style_s");
    checkStyle(styleTimbre, "style_timbre");
    ChainRun chain(store, std::move(stop));
    // A stop already requested ends the call before the first stage.
    chain.checkStop();

    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    const MLShape tokenShape{1, tokens};
    const MLShape styleShape{1, static_cast<std::int64_t>(styleLength)};
    // An all-ones mask, so every token is attended and none counts as padding.
    const std::vector<std::int32_t> ones(inputIds.size(), 1);
    const auto ids = DudevaRerArrays::int32Array(tokenShape, inputIds);
    const auto mask = DudevaRerArrays::int32Array(tokenShape, ones);
    // The prosody half goes to postAlbert and prosody in float16; the timbre half is built twice,
    // float32 for the noise stage and float16 for the vocoder.
    const auto prosodyStyle = DudevaRerArrays::float16Array(styleShape, styleS);
    const auto timbreWide = DudevaRerArrays::float32Array(styleShape, styleTimbre);
    const auto timbreNarrow = DudevaRerArrays::float16Array(styleShape, styleTimbre);
    // Speed travels as a one-element float16 array.
    const auto speedArray = DudevaRerArrays::float16Array({1}, std::span<const float>(&speed, 1));

    const auto albert = chain.run(DudevaRerStage::albert, {{"input_ids", ids}, {"attention_mask", mask}});
    const auto bertDur = rebuild16(*albert, "bert_dur", DudevaRerStage::albert);
    chain.checkStop();

    const auto postAlbert = chain.run(DudevaRerStage::postAlbert, {{"bert_dur", bertDur},
                                                                    {"input_ids", ids},
                                                                    {"style_s", prosodyStyle},
                                                                    {"speed", speedArray},
                                                                    {"attention_mask", mask}});
    const auto durations = predictedDurations(
        DudevaRerArrays::readFloats(*outputArray(*postAlbert, "duration", DudevaRerStage::postAlbert)));
    // Each duration is capped alone, but their sum can still pass the cap, e.g. two tokens at
    // maxAcousticFrames each; the int64 sum then throws acousticFramesExceedCap before alignment
    // runs.
    std::int64_t frames = 0;
    for (std::int32_t duration : durations) frames += duration;
    if (frames > DudevaRerConstants::maxAcousticFrames) {
        throw DudevaRerError::acousticFramesExceedCap(frames, DudevaRerConstants::maxAcousticFrames);
    }
    // Only an estimate at 600 samples per frame, e.g. 100 frames announce 60000; the tail's real
    // count decides what is written.
    if (sink) sink->expect(static_cast<std::size_t>(samplesPerFrame * frames));
    // Alignment gets the rounded, clamped integer durations, not the raw model output.
    const auto predDur =
        DudevaRerArrays::int32Array({1, static_cast<std::int64_t>(durations.size())}, durations);
    const auto d = rebuild16(*postAlbert, "d", DudevaRerStage::postAlbert);
    const auto tEn = rebuild16(*postAlbert, "t_en", DudevaRerStage::postAlbert);
    chain.checkStop();

    const auto alignment = chain.run(DudevaRerStage::alignment, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}});
    const auto en = rebuild16(*alignment, "en", DudevaRerStage::alignment);
    const auto asr = rebuild16(*alignment, "asr", DudevaRerStage::alignment);
    chain.checkStop();

    const auto prosody = chain.run(DudevaRerStage::prosody, {{"en", en}, {"style_s", prosodyStyle}});
    // F0 and N are kept as returned and converted only once the stop check passes.
    const auto f0 = outputArray(*prosody, "F0", DudevaRerStage::prosody);
    const auto n = outputArray(*prosody, "N", DudevaRerStage::prosody);
    chain.checkStop();
    // The noise stage takes F0 in float32, while the float16 copy for the vocoder is made only
    // after noise has run.
    const auto f0Curve32 = DudevaRerArrays::float32Array(f0->shape(), *f0);

    const auto noise = chain.run(DudevaRerStage::noise, {{"F0_curve", f0Curve32}, {"style_timbre", timbreWide}});
    chain.checkStop();
    const auto f0Curve16 = DudevaRerArrays::float16Array(f0->shape(), *f0);
    const auto nPred = DudevaRerArrays::float16Array(n->shape(), *n);
    const auto source0 = rebuild16(*noise, "x_source_0", DudevaRerStage::noise);
    const auto source1 = rebuild16(*noise, "x_source_1", DudevaRerStage::noise);

    const auto vocoder = chain.run(DudevaRerStage::vocoder, {{"asr", asr},
                                                              {"F0_curve", f0Curve16},
                                                              {"N_pred", nPred},
                                                              {"x_source_0", source0},
                                                              {"x_source_1", source1},
                                                              {"style_timbre", timbreNarrow}});
    chain.checkStop();
    // The tail's input is rebuilt in float32.
    const auto xPre = rebuild32(*vocoder, "x_pre", DudevaRerStage::vocoder);

    const auto tail = chain.run(DudevaRerStage::tail, {{"x_pre", xPre}});

    DudevaRerSynthesisResult result;
    const auto audio = outputArray(*tail, "audio", DudevaRerStage::tail);
    if (sink) {
        // The sink is asked for exactly the audio's element count, which may differ from what
        // expect announced, and the samples are read straight into that room; result.samples stays
        // empty.
        DudevaRerArrays::readFloats(*audio, sink->room(static_cast<std::size_t>(audio->count())));
    } else {
        result.samples = DudevaRerArrays::readFloats(*audio);
    }
    result.sampleRate = DudevaRerConstants::sampleRate;
    result.encoderTokens = tokens;
    result.acousticFrames = frames;
    // The ids are copied as given, start and end tokens included.
    result.inputIds.assign(inputIds.begin(), inputIds.end());
    result.predictedDurations = durations;
    // Only the seven legacy fields are set; nativeSource, decoder and generator stay 0.
    result.timings = chain.timings();
    return result;
}

}  // namespace tessaro
