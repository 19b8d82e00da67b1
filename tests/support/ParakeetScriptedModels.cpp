#include "tests/support/ParakeetScriptedModels.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

using namespace platform::ml;

namespace testsupport {

namespace {

constexpr std::int64_t melBands = 128;
// 160 samples per mel frame and 8 mel frames per encoder frame; e.g. 240000 samples give 1501 mel
// frames and 188 encoder frames.
constexpr std::int64_t melHop = 160;
constexpr std::int64_t subsampling = 8;
constexpr std::int64_t decoderHidden = 640;

// Shared by every model instance and thread; calls are kept per log name, so separate tests can
// use separate logs.
struct CallLog {
    std::mutex mutex;
    std::map<std::string, std::vector<PreprocessorCall>> calls;
};

CallLog& callLog() {
    static CallLog instance;
    return instance;
}

void record(const std::string& log, const MLMultiArray& audio, std::int64_t declaredLength) {
    // An empty log name turns recording off.
    if (log.empty()) return;
    const auto* samples = static_cast<const float*>(audio.dataPointer());
    // `end` is the length with trailing zero samples cut off; e.g. a 240000-sample array whose
    // last 100 samples are 0 records 239900. This shows how much padding the caller added after
    // the audio.
    std::int64_t end = audio.shape()[1];
    while (end > 0 && samples[end - 1] == 0.0f) --end;
    std::lock_guard lock(callLog().mutex);
    callLog().calls[log].push_back({declaredLength, end});
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::stringstream stream(text);
    // Empty items are dropped, so "a,,b" gives two items and "" gives none.
    for (std::string item; std::getline(stream, item, separator);) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

std::string joined(const std::vector<std::string>& items, char separator) {
    std::string text;
    // The separator goes only between items, so joining ["a", "b"] with ',' gives "a,b".
    for (const auto& item : items) text += (text.empty() ? "" : std::string(1, separator)) + item;
    return text;
}

bool listed(const std::string& list, const std::string& name) {
    const auto items = split(list, ',');
    // Only whole names match: "encoder" is not found in "encoder_length".
    return std::find(items.begin(), items.end(), name) != items.end();
}

// A feature whose last dimension may have any size.
MLFeatureDescription openEnded(const std::string& name, MLMultiArrayDataType type, MLShape shape, std::size_t axis) {
    MLFeatureDescription description = multiArrayFeature(name, type, shape);
    // Only `axis` is open, from 1 upward with no upper bound. Every other axis is fixed to its
    // given size, so audio_signal {1, 240000} on axis 1 accepts any sample count of at least 1.
    for (std::size_t index = 0; index < shape.size(); ++index) {
        description.multiArrayConstraint->sizeRanges.push_back(
            index == axis ? MLSizeRange{1, std::nullopt} : MLSizeRange{shape[index], shape[index]});
    }
    return description;
}

std::int64_t integerAt(const MLFeatureProvider& inputs, const std::string& name) {
    const double value = inputs.featureValue(name)->multiArrayValue()->value(0);
    // Only element 0 is read. A NaN or infinite value becomes 0, and a finite value is truncated
    // toward zero.
    return std::isfinite(value) ? static_cast<std::int64_t>(value) : 0;
}

// A value of 0 or less gives 0; otherwise it rounds up, e.g. 1501 mel frames / 8 = 188 and 101 / 8
// = 13.
std::int64_t ceilDiv(std::int64_t value, std::int64_t by) { return value <= 0 ? 0 : (value + by - 1) / by; }

// The log-mel of the whole signal, band-major, 1 + N/160 frames.
std::vector<float> logMel(const MLMultiArray& audio, std::int64_t frames) {
    const auto count = audio.shape()[1];
    const auto* samples = static_cast<const float*>(audio.dataPointer());
    // The extractor is per thread, so predictions that run at the same time never share its
    // buffers.
    thread_local tessaro::AudioMelSpectrogram extractor;
    const auto flat = extractor.computeFlatTransposed({samples, static_cast<std::size_t>(count)}, 0.0f,
                                                      tessaro::AudioMelSpectrogram::PaddingMode::center, frames);
    std::vector<float> mel(static_cast<std::size_t>(melBands * frames), 0.0f);
    // The extractor's frame-major output is transposed into band-major order. Frames the extractor
    // did not produce stay 0.
    const std::int64_t available = std::min<std::int64_t>(frames, flat.numFrames);
    for (std::int64_t frame = 0; frame < available; ++frame) {
        for (std::int64_t band = 0; band < melBands; ++band) {
            mel[static_cast<std::size_t>(band * frames + frame)] = flat.mel[static_cast<std::size_t>(frame * melBands + band)];
        }
    }
    return mel;
}

// What one encoder frame carries; writeEncoder copies these into hidden values 0, 3 and 4.
struct FrameFeatures {
    double meanLogMel;
    bool onset;
    std::int64_t soundFrames;  // at an onset: frames until the next quiet spell
};

// Frames from `start` to the last loud one before `quiet` quiet frames in a row (or the end).
std::int64_t soundLength(const std::vector<bool>& loud, std::int64_t start, std::int64_t quiet) {
    // A run of `quiet` or fewer quiet frames does not end the sound. E.g. loud = T,T,F,T,F,F,F,F
    // with start 0 and quiet 3 ends at frame 3, so the length is 4.
    std::int64_t lastLoud = start;
    for (std::int64_t t = start; t < static_cast<std::int64_t>(loud.size()) && t - lastLoud <= quiet; ++t) {
        if (loud[static_cast<std::size_t>(t)]) lastLoud = t;
    }
    return lastLoud - start + 1;
}

// Per encoder frame: the mean log-mel of its mel frames and whether speech starts there.
std::vector<FrameFeatures> encoderFrames(const std::vector<float>& mel, std::int64_t melFrames,
                                         const ScriptedParameters& parameters) {
    const double threshold = parameters.number("onsetThreshold", -13.0);
    const std::int64_t quiet = parameters.integer("quietFrames", 3);
    // The last encoder frame may cover fewer than 8 mel frames and averages only over those.
    const std::int64_t count = ceilDiv(melFrames, subsampling);
    std::vector<FrameFeatures> frames(static_cast<std::size_t>(count));
    std::vector<bool> loud(frames.size(), false);
    for (std::int64_t t = 0; t < count; ++t) {
        double sum = 0;
        std::int64_t values = 0;
        for (std::int64_t frame = t * subsampling; frame < std::min(melFrames, (t + 1) * subsampling); ++frame) {
            for (std::int64_t band = 0; band < melBands; ++band) sum += mel[static_cast<std::size_t>(band * melFrames + frame)];
            values += melBands;
        }
        frames[t].meanLogMel = values > 0 ? sum / static_cast<double>(values) : 0.0;
        loud[t] = frames[t].meanLogMel > threshold;  // NaN is never loud
    }
    // An onset is a loud frame with `quiet` quiet frames just before it; frames before 0 count as
    // quiet. With quiet 3, F,T,F,T has an onset at 1 but not at 3, because the gap is too short.
    for (std::int64_t t = 0; t < count; ++t) {
        bool quietBefore = true;
        for (std::int64_t back = 1; back <= quiet && quietBefore; ++back) quietBefore = t - back < 0 || !loud[t - back];
        frames[t].onset = loud[t] && quietBefore;
        frames[t].soundFrames = frames[t].onset ? soundLength(loud, t, quiet) : 0;
    }
    return frames;
}

// Writes hidden indices 0 to 3 for every frame, and index 4 (sound frames) only when hidden > 4.
// The Joint decodes these same indices.
void writeEncoder(MLPredictionOutputs& outputs, const std::vector<FrameFeatures>& frames, std::int64_t encoderLength,
                  const ScriptedParameters& parameters) {
    const std::int64_t hidden = parameters.integer("hidden", 1024);
    const bool timeHidden = parameters.text("layout") == "timeHidden";
    const auto count = static_cast<std::int64_t>(frames.size());
    // timeHidden gives shape [1, frames, hidden]; otherwise the shape is [1, hidden, frames]. The
    // `set` helper hides which axis is which.
    MLMultiArray& encoder = outputs.array("encoder", timeHidden ? MLShape{1, count, hidden} : MLShape{1, hidden, count});
    const auto set = [&](std::int64_t t, std::int64_t value, double number) {
        encoder.setValueAt(timeHidden ? MLShape{0, t, value} : MLShape{0, value, t}, number);
    };
    for (std::int64_t t = 0; t < count; ++t) {
        set(t, 0, frames[t].meanLogMel);
        set(t, 1, static_cast<double>(t));
        set(t, 2, static_cast<double>(encoderLength));
        set(t, 3, frames[t].onset ? 1.0 : 0.0);
        if (hidden > 4) set(t, 4, static_cast<double>(frames[t].soundFrames));
    }
    // The length comes from the declared audio or mel length, not from the array, so it can be
    // smaller than the frame count.
    if (!listed(parameters.text("omit"), "encoder_length")) {
        outputs.array("encoder_length", {1}).setValue(0, static_cast<double>(encoderLength));
    }
}

void declareEncoderOutputs(MLModelDescription& description, const ScriptedParameters& parameters) {
    const std::int64_t hidden = parameters.integer("hidden", 1024);
    const bool timeHidden = parameters.text("layout") == "timeHidden";
    // 188 is only the nominal frame count; the time axis is open-ended. Omitting an output here
    // also keeps it out of the description.
    if (!listed(parameters.text("omit"), "encoder")) {
        description.outputDescriptionsByName.emplace(
            "encoder", openEnded("encoder", MLMultiArrayDataType::float32,
                                 timeHidden ? MLShape{1, 188, hidden} : MLShape{1, hidden, 188}, timeHidden ? 1 : 2));
    }
    if (!listed(parameters.text("omit"), "encoder_length")) {
        description.outputDescriptionsByName.emplace("encoder_length",
                                                     multiArrayFeature("encoder_length", MLMultiArrayDataType::int32, {1}));
    }
}

// 240000 samples is the nominal size; any length is accepted.
void declareAudioInputs(MLModelDescription& description) {
    description.inputDescriptionsByName = {
        {"audio_signal", openEnded("audio_signal", MLMultiArrayDataType::float32, {1, 240000}, 1)},
        {"audio_length", multiArrayFeature("audio_length", MLMultiArrayDataType::int32, {1})}};
}

// The nominal mel width 1501 equals 1 + 240000 / 160.
class Preprocessor : public ScriptedModel {
public:
    explicit Preprocessor(const ScriptedParameters& parameters)
        : omit_(parameters.text("omit")), log_(parameters.text("log")) {
        declareAudioInputs(description_);
        description_.outputDescriptionsByName.emplace(
            "mel", openEnded("mel", MLMultiArrayDataType::float32, {1, melBands, 1501}, 2));
        if (!listed(omit_, "mel_length")) {
            description_.outputDescriptionsByName.emplace("mel_length",
                                                          multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1}));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& audio = *inputs.featureValue("audio_signal")->multiArrayValue();
        record(log_, audio, integerAt(inputs, "audio_length"));
        // Frames are counted from the whole array, but mel_length from the declared audio_length.
        // A 240000-sample array with audio_length 16000 gives 1501 mel frames and a mel_length of
        // 101.
        const std::int64_t frames = 1 + audio.shape()[1] / melHop;
        const std::vector<float> mel = logMel(audio, frames);
        MLMultiArray& out = outputs.array("mel", {1, melBands, frames});
        std::copy(mel.begin(), mel.end(), out.storage<float>().begin());
        if (!listed(omit_, "mel_length")) {
            outputs.array("mel_length", {1}).setValue(0, static_cast<double>(1 + integerAt(inputs, "audio_length") / melHop));
        }
    }

private:
    std::string omit_;
    std::string log_;
};

class Encoder : public ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters) : parameters_(parameters) {
        description_.inputDescriptionsByName = {
            {"mel", openEnded("mel", MLMultiArrayDataType::float32, {1, melBands, 1501}, 2)},
            {"mel_length", multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1})}};
        // Extra inputs are declared only so that callers passing them are accepted; predict never
        // reads them.
        for (const auto& name : split(parameters.text("extraInputs"), ',')) {
            description_.inputDescriptionsByName.emplace(name, multiArrayFeature(name, MLMultiArrayDataType::int32, {1}));
        }
        declareEncoderOutputs(description_, parameters);
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& melArray = *inputs.featureValue("mel")->multiArrayValue();
        const std::int64_t melFrames = melArray.shape()[2];
        std::vector<float> mel(static_cast<std::size_t>(melBands * melFrames));
        // A dense array is copied straight from storage; otherwise every element is read through
        // value(), which is slower but follows any strides.
        if (melArray.isDense()) {
            const auto values = melArray.storage<float>();
            std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mel.size()), mel.begin());
        } else {
            for (std::int64_t index = 0; index < melArray.count(); ++index) {
                mel[static_cast<std::size_t>(index)] = static_cast<float>(melArray.value(index));
            }
        }
        // E.g. mel_length 101 gives an encoder length of 13.
        const std::int64_t length = ceilDiv(integerAt(inputs, "mel_length"), subsampling);
        // With "encoder" omitted, only the length is produced, and only if it is not omitted as
        // well.
        if (!listed(parameters_.text("omit"), "encoder")) {
            writeEncoder(outputs, encoderFrames(mel, melFrames, parameters_), length, parameters_);
        } else if (!listed(parameters_.text("omit"), "encoder_length")) {
            outputs.array("encoder_length", {1}).setValue(0, static_cast<double>(length));
        }
    }

private:
    ScriptedParameters parameters_;
};

// Runs the preprocessor and encoder paths in one model, from audio straight to encoder outputs;
// parakeetFusedPreprocessor fixes its hidden size at 512.
class FusedPreprocessor : public ScriptedModel {
public:
    explicit FusedPreprocessor(const ScriptedParameters& parameters) : parameters_(parameters) {
        declareAudioInputs(description_);
        declareEncoderOutputs(description_, parameters);
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& audio = *inputs.featureValue("audio_signal")->multiArrayValue();
        record(parameters_.text("log"), audio, integerAt(inputs, "audio_length"));
        const std::int64_t melFrames = 1 + audio.shape()[1] / melHop;
        // E.g. audio_length 16000 gives 1 + 100 = 101 mel frames and ceil(101 / 8) = 13.
        const std::int64_t length = ceilDiv(1 + integerAt(inputs, "audio_length") / melHop, subsampling);
        writeEncoder(outputs, encoderFrames(logMel(audio, melFrames), melFrames, parameters_), length, parameters_);
    }

private:
    ScriptedParameters parameters_;
};

class Joint : public ScriptedModel {
public:
    // The script is parsed once here. decide tries the token cycle first, then the length table,
    // then the frame table.
    explicit Joint(const ScriptedParameters& parameters)
        : hidden_(parameters.integer("hidden", 1024)),
          blank_(parameters.integer("blank", 8192)),
          probability_(parameters.number("probability", 0.95)),
          minEncoderLength_(parameters.integer("minEncoderLength", 0)),
          topK_(parameters.integer("topK", 0)) {
        // std::stoll throws on an item that is not a number.
        for (const auto& word : split(parameters.text("script"), ',')) script_.push_back(std::stoll(word));
        // Each entry is "maxFrames:token".
        for (const auto& entry : split(parameters.text("lengths"), '|')) {
            const auto fields = split(entry, ':');
            lengths_.emplace_back(std::stoll(fields[0]), std::stoll(fields[1]));
        }
        // "frame:token:duration:probability[:id=logit;id=logit]" entries joined by "|".
        for (const auto& entry : split(parameters.text("table"), '|')) {
            const auto fields = split(entry, ':');
            TdtScriptStep step{std::stoll(fields[1]), std::stoll(fields[2]), std::stof(fields[3]), {}};
            if (fields.size() > 4) {
                for (const auto& pair : split(fields[4], ';')) {
                    const auto parts = split(pair, '=');
                    step.topK.emplace_back(std::stoll(parts[0]), std::stof(parts[1]));
                }
            }
            // emplace keeps the first step when a frame number appears twice.
            table_.emplace(std::stoll(fields[0]), step);
        }
        description_.inputDescriptionsByName = {
            {"encoder_step", multiArrayFeature("encoder_step", MLMultiArrayDataType::float32, {1, hidden_, 1})},
            {"decoder_step", multiArrayFeature("decoder_step", MLMultiArrayDataType::float32, {1, decoderHidden, 1})}};
        declare("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
        declare("token_prob", MLMultiArrayDataType::float32, {1, 1, 1});
        declare("duration", MLMultiArrayDataType::int32, {1, 1, 1});
        if (topK_ > 0) {
            declare("top_k_ids", MLMultiArrayDataType::int32, {1, 1, topK_});
            declare("top_k_logits", MLMultiArrayDataType::float32, {1, 1, topK_});
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& frame = *inputs.featureValue("encoder_step")->multiArrayValue();
        // Only the first value of decoder_step is used. The cycle looks it up as the token fed
        // last.
        const double lastFed = inputs.featureValue("decoder_step")->multiArrayValue()->value(0);
        const TdtScriptStep step = decide(frame, lastFed);
        outputs.array("token_id", {1, 1, 1}).setValue(0, static_cast<double>(step.token));
        outputs.array("token_prob", {1, 1, 1}).setValue(0, step.probability);
        outputs.array("duration", {1, 1, 1}).setValue(0, static_cast<double>(step.durationClass));
        if (topK_ > 0) {
            MLMultiArray& ids = outputs.array("top_k_ids", {1, 1, topK_});
            MLMultiArray& logits = outputs.array("top_k_logits", {1, 1, topK_});
            for (std::int64_t k = 0; k < topK_; ++k) {
                const bool has = k < static_cast<std::int64_t>(step.topK.size());
                // Slots past the step's listed pairs get the blank id and a logit of −1000.
                ids.setValue(k, static_cast<double>(has ? step.topK[k].first : blank_));
                logits.setValue(k, has ? step.topK[k].second : -1000.0);
            }
        }
    }

private:
    void declare(const std::string& name, MLMultiArrayDataType type, const MLShape& shape) {
        description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, type, shape));
    }

    TdtScriptStep decide(const MLMultiArray& frame, double lastFed) const {
        const TdtScriptStep blank{blank_, 1, 1.0f, {}};
        // The hidden values are: 1 = frame index, 2 = encoder length, 3 = onset flag, 4 = sound
        // frames.
        const auto value = [&frame](std::int64_t index) { return frame.valueAt({0, index, 0}); };
        // While the encoder length is below minEncoderLength, every frame is blank, whatever
        // script is used.
        if (value(2) < static_cast<double>(minEncoderLength_)) return blank;
        if (!script_.empty()) {
            if (value(3) < 0.5) return blank;
            const auto last = std::find(script_.begin(), script_.end(), static_cast<std::int64_t>(lastFed));
            // Continues the cycle after the token fed last, wrapping around; an unknown token
            // restarts it. E.g. with script 5,7,9, lastFed 9 gives 5 and a blank gives 5. For
            // repeated tokens the first match counts.
            const std::size_t next = last == script_.end() ? 0 : (last - script_.begin() + 1) % script_.size();
            return {script_[next], 1, static_cast<float>(probability_), {}};
        }
        if (!lengths_.empty()) {
            if (value(3) < 0.5) return blank;
            // Entries are tried in the given order and the first whose maxFrames ≥ the sound
            // length wins. E.g. (4,10),(10,11) maps 6 frames to 11 and 12 frames to blank.
            for (const auto& [maxFrames, token] : lengths_) {
                if (value(4) <= static_cast<double>(maxFrames)) return {token, 1, static_cast<float>(probability_), {}};
            }
            return blank;
        }
        // The frame table is keyed by the encoder frame index; a frame that is not listed, or a
        // non-finite index, is blank.
        const double index = value(1);
        if (!std::isfinite(index)) return blank;
        const auto found = table_.find(static_cast<std::int64_t>(index));
        return found == table_.end() ? blank : found->second;
    }

    std::int64_t hidden_;
    std::int64_t blank_;
    double probability_;
    std::int64_t minEncoderLength_;
    std::int64_t topK_;
    std::vector<std::int64_t> script_;
    std::vector<std::pair<std::int64_t, std::int64_t>> lengths_;  // (most frames, token)
    std::map<std::int64_t, TdtScriptStep> table_;
};

ScriptedParameters frontEndParameters(const ParakeetFrontEndOptions& options) {
    // Numbers travel as text. std::to_string writes six decimals, so −13 becomes "-13.000000" and
    // is parsed back by number().
    return ScriptedParameters{{"layout", options.layout == EncoderLayout::timeHidden ? "timeHidden" : "hiddenTime"},
                              {"hidden", std::to_string(options.hidden)},
                              {"onsetThreshold", std::to_string(options.onsetThreshold)},
                              {"quietFrames", std::to_string(options.quietFrames)},
                              {"omit", joined(options.omitOutputs, ',')},
                              {"extraInputs", joined(options.extraEncoderInputs, ',')},
                              {"log", options.log}};
}

ScriptedParameters jointParameters(const ParakeetJointOptions& options) {
    // Holds only the options common to all joints; each joint factory adds its own script, lengths
    // or table.
    return ScriptedParameters{{"hidden", std::to_string(options.hidden)},
                              {"blank", std::to_string(options.blankId)},
                              {"probability", std::to_string(options.probability)},
                              {"minEncoderLength", std::to_string(options.minEncoderLength)},
                              {"topK", std::to_string(options.topK)}};
}

}  // namespace

std::vector<PreprocessorCall> preprocessorCalls(const std::string& log) {
    std::lock_guard lock(callLog().mutex);
    // operator[] adds an empty entry for an unknown log. The calls are returned by value, so later
    // records do not change the result.
    return callLog().calls[log];
}

void clearPreprocessorCalls(const std::string& log) {
    std::lock_guard lock(callLog().mutex);
    callLog().calls.erase(log);
}

void registerParakeetScriptedModels() {
    static std::once_flag once;
    // Every factory calls this, and call_once makes sure the registrations run only the first
    // time.
    std::call_once(once, [] {
        registerTdtScriptedModels();
        ScriptedModelRegistry::add("ParakeetPreprocessor",
                                   [](const ScriptedParameters& p) { return std::make_unique<Preprocessor>(p); });
        ScriptedModelRegistry::add("ParakeetEncoder",
                                   [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("ParakeetFusedPreprocessor",
                                   [](const ScriptedParameters& p) { return std::make_unique<FusedPreprocessor>(p); });
        ScriptedModelRegistry::add("ParakeetJoint", [](const ScriptedParameters& p) { return std::make_unique<Joint>(p); });
    });
}

ScriptedFunction parakeetPreprocessor(const ParakeetFrontEndOptions& options) {
    registerParakeetScriptedModels();
    return {"ParakeetPreprocessor", frontEndParameters(options)};
}

ScriptedFunction parakeetEncoder(const ParakeetFrontEndOptions& options) {
    registerParakeetScriptedModels();
    return {"ParakeetEncoder", frontEndParameters(options)};
}

ScriptedFunction parakeetFusedPreprocessor(const ParakeetFrontEndOptions& options) {
    registerParakeetScriptedModels();
    ParakeetFrontEndOptions fused = options;
    // The fused front end always uses a hidden size of 512, whatever the options ask for.
    fused.hidden = 512;
    return {"ParakeetFusedPreprocessor", frontEndParameters(fused)};
}

ScriptedFunction parakeetWordJoint(const std::vector<std::int64_t>& script, const ParakeetJointOptions& options) {
    registerParakeetScriptedModels();
    std::vector<std::string> words;
    for (std::int64_t word : script) words.push_back(std::to_string(word));
    ScriptedParameters parameters = jointParameters(options);
    auto values = parameters.values();
    // The tokens go in as a comma list, which the Joint constructor splits and parses again.
    values["script"] = joined(words, ',');
    return {"ParakeetJoint", ScriptedParameters(values)};
}

ScriptedFunction parakeetLengthJoint(const std::vector<std::pair<std::int64_t, std::int64_t>>& wordsByLength,
                                     const ParakeetJointOptions& options) {
    registerParakeetScriptedModels();
    std::vector<std::string> entries;
    for (const auto& [maxFrames, token] : wordsByLength) entries.push_back(std::to_string(maxFrames) + ":" + std::to_string(token));
    auto values = jointParameters(options).values();
    values["lengths"] = joined(entries, '|');
    return {"ParakeetJoint", ScriptedParameters(values)};
}

ScriptedFunction parakeetTableJoint(const std::map<std::int64_t, TdtScriptStep>& table,
                                    const ParakeetJointOptions& options) {
    registerParakeetScriptedModels();
    std::vector<std::string> entries;
    for (const auto& [frame, step] : table) {
        std::string entry = std::to_string(frame) + ":" + std::to_string(step.token) + ":" +
                            std::to_string(step.durationClass) + ":" + std::to_string(step.probability);
        std::vector<std::string> pairs;
        for (const auto& [id, logit] : step.topK) pairs.push_back(std::to_string(id) + "=" + std::to_string(logit));
        // Top-k pairs are optional, and a fifth field is added only when there are any.
        if (!pairs.empty()) entry += ":" + joined(pairs, ';');
        entries.push_back(entry);
    }
    auto values = jointParameters(options).values();
    values["table"] = joined(entries, '|');
    return {"ParakeetJoint", ScriptedParameters(values)};
}

ScriptedFunction parakeetPredictionNetwork(std::int64_t layers) {
    registerParakeetScriptedModels();
    // The 640-wide decoder shape matches the decoder_step input that the Joint declares.
    return {"TdtPredictionNetwork",
            ScriptedParameters{{"layers", std::to_string(layers)},
                               {"decoderShape", "1,1,640"},
                               {"decoderType", "float32"},
                               {"omitDecoder", "0"},
                               {"log", ""}}};
}

}  // namespace testsupport
