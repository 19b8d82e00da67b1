/*
 * Implements the two scripted CTC models and the level coding that drives them. Each sample's
 * level names a vocabulary class. The mel model averages the audio over 160-sample hops. The
 * encoder reads the middle hop of each 8-hop frame, rounds that level back to a class and writes a
 * one-hot row of logits or probabilities. loadScriptedCtcModels registers both models once, writes
 * them as bundles from the options and loads them. ctcLevel and ctcLevelCodedAudio build the
 * matching input audio, and the letter helpers describe the token ids and the tokenizer JSON used
 * on the CTC side.
 */
#include "tests/support/CtcScriptedModels.hpp"

#include "platform/ml/MLModel.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <mutex>

using namespace platform::ml;

namespace testsupport {

namespace {

// The mel model always takes this many samples; audio_length says how many of them count.
constexpr std::int64_t audioSamples = 240000;
constexpr std::int64_t hop = 160;
// 240000 / 160 + 1 = 1501 feature frames, the last starting at sample 240000, so it never holds
// audio.
constexpr std::int64_t melFrames = audioSamples / hop + 1;
// 1280 / 160 = 8 hops per encoder frame.
constexpr std::int64_t hopsPerFrame = ctcSamplesPerFrame / hop;
constexpr double levelStep = 1.0 / 2048;  // exact in float16 for every class below 2047

// Any name other than "float16", including an empty one, gives float32.
MLMultiArrayDataType typeNamed(const std::string& name) {
    return name == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

// Rank 4 adds a trailing unit dimension: [1, 1, 1501, 1].
MLShape featuresShape(std::int64_t rank) {
    return rank == 4 ? MLShape{1, 1, melFrames, 1} : MLShape{1, 1, melFrames};
}

// Assumes the feature exists and holds a multi-array; nothing is checked.
const MLMultiArray& input(const MLFeatureProvider& inputs, const std::string& name) {
    return *inputs.featureValue(name)->multiArrayValue();
}

// Sums samples [begin, end) in double, so float16 input adds up without float16 rounding.
template <class Element> double hopSum(const MLMultiArray& audio, std::int64_t begin, std::int64_t end) {
    const auto samples = audio.storage<Element>();
    double sum = 0;
    for (std::int64_t index = begin; index < end; ++index) sum += static_cast<double>(samples[static_cast<std::size_t>(index)]);
    return sum;
}

class Mel : public ScriptedModel {
public:
    explicit Mel(const ScriptedParameters& parameters)
        : featuresRank_(parameters.integer("featuresRank", 3)),
          featuresName_(parameters.text("featuresName", "melspectrogram_features")),
          melLength_(parameters.text("melLength", "hops")) {
        // Only audioRank 2 adds the leading batch dimension; any other value gives [240000].
        const MLShape audioShape = parameters.integer("audioRank", 1) == 2 ? MLShape{1, audioSamples} : MLShape{audioSamples};
        description_.inputDescriptionsByName = {
            {"audio", multiArrayFeature("audio", typeNamed(parameters.text("audioType")), audioShape)},
            {"audio_length", multiArrayFeature("audio_length", MLMultiArrayDataType::int32, {1})}};
        description_.outputDescriptionsByName = {
            {featuresName_, multiArrayFeature(featuresName_, MLMultiArrayDataType::float32, featuresShape(featuresRank_))}};
        // With "none", mel_length is left undeclared, and predict returns before writing it.
        if (melLength_ != "none") {
            description_.outputDescriptionsByName.emplace(
                "mel_length", multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1}));
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& audio = input(inputs, "audio");
        // Lengths are clamped to [0, 240000], so a negative length reads no audio and an overlong
        // one reads the whole buffer.
        const auto length = std::clamp<std::int64_t>(static_cast<std::int64_t>(input(inputs, "audio_length").value(0)), 0,
                                                     audioSamples);
        auto features = outputs.array(featuresName_, featuresShape(featuresRank_)).storage<float>();
        for (std::int64_t h = 0; h < melFrames; ++h) {
            // A hop that starts at or past the length is skipped; a partial hop is averaged over
            // its own samples only, e.g. length 250 makes hop 1 the mean of samples 160 to 249.
            const std::int64_t begin = std::min(h * hop, length);
            const std::int64_t end = std::min(begin + hop, length);
            if (end == begin) continue;
            const double sum = audio.dataType() == MLMultiArrayDataType::float16 ? hopSum<_Float16>(audio, begin, end)
                                                                                 : hopSum<float>(audio, begin, end);
            features[static_cast<std::size_t>(h)] = static_cast<float>(sum / static_cast<double>(end - begin));
        }
        if (melLength_ == "none") return;
        // "hops" gives length / 160 + 1, e.g. 240000 gives 1501 and 0 gives 1; any other text must
        // parse as an integer, or std::stoll throws.
        const std::int64_t melLength = melLength_ == "hops" ? length / hop + 1 : std::stoll(melLength_);
        outputs.array("mel_length", {1}).setValue(0, static_cast<double>(melLength));
    }

private:
    std::int64_t featuresRank_;
    std::string featuresName_;
    std::string melLength_;
};

class Encoder : public ScriptedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters)
        : classes_(parameters.integer("classes", 16)),
          outputRank_(parameters.integer("outputRank", 3)),
          nanLogits_(parameters.text("nanLogits") == "1"),
          hitLogit_(std::stof(parameters.text("hitLogit", "10"))) {
        description_.inputDescriptionsByName = {
            {"melspectrogram_features",
             multiArrayFeature("melspectrogram_features", MLMultiArrayDataType::float32,
                               featuresShape(parameters.integer("featuresRank", 3)))},
            {"mel_length", multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1})},
            {"input_1", multiArrayFeature("input_1", MLMultiArrayDataType::float16, {1, 1, 1, 1})}};
        // Unknown values of "outputs" declare nothing, and predict then writes nothing.
        const std::string outputs = parameters.text("outputs", "raw");
        if (outputs == "raw" || outputs == "both") declare("ctc_head_raw_output");
        if (outputs == "head" || outputs == "both") declare("ctc_head_output");
        if (outputs == "none") declare("encoder_output");
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& features = input(inputs, "melspectrogram_features");
        std::vector<std::int64_t> classOfFrame;
        for (std::int64_t t = 0; t < ctcScriptedFrames; ++t) {
            // Frame t reads hop 8t + 4, e.g. frame 0 reads samples 640 to 799; frame 187 reads hop
            // 1500, so the clamp to 1500 never cuts in.
            const std::int64_t middle = std::min(t * hopsPerFrame + hopsPerFrame / 2, melFrames - 1);
            const double level = features.value(middle);
            if (level < 0) throw MLError(MLError::Code::predictionFailed, "The scripted encoder met a negative level.");
            // Level 4/2048 gives lround(4) - 1 = 3, class 3; level 0 gives -1, and codes of
            // classes - 1 or more become the blank, the last class.
            const auto code = static_cast<std::int64_t>(std::lround(level / levelStep)) - 1;
            classOfFrame.push_back(code >= 0 && code < classes_ - 1 ? code : classes_ - 1);
        }
        // Every declared output is filled from the same classes, so with "both" the raw and head
        // arrays agree frame by frame.
        for (const auto& [name, description] : description_.outputDescriptionsByName) write(outputs, name, classOfFrame);
    }

private:
    MLShape shape() const {
        // Rank 4 is class-major [1, V, 1, T]; rank 2 has no class axis; any other rank gives [1,
        // T, V].
        if (outputRank_ == 4) return {1, classes_, 1, ctcScriptedFrames};
        if (outputRank_ == 2) return {1, ctcScriptedFrames};
        return {1, ctcScriptedFrames, classes_};
    }

    void declare(const std::string& name) {
        description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, MLMultiArrayDataType::float32, shape()));
    }

    void write(MLPredictionOutputs& outputs, const std::string& name, const std::vector<std::int64_t>& classOfFrame) const {
        auto values = outputs.array(name, shape()).storage<float>();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The head output holds the softmax of the raw logits.
        const bool probabilities = name == "ctc_head_output";
        const double hit = static_cast<double>(hitLogit_);
        // With hitLogit 10 and 16 classes, total = e^10 + 15 ≈ 22041.5, so the hit scores ≈
        // 0.99932 and each other class ≈ 0.0000454, summing to 1.
        const double total = std::exp(hit) + static_cast<double>(classes_ - 1);
        const float high = probabilities ? static_cast<float>(std::exp(hit) / total) : hitLogit_;
        const float low = probabilities ? static_cast<float>(1.0 / total) : 0.0f;
        for (std::int64_t t = 0; t < ctcScriptedFrames; ++t) {
            // Rank 2 stores the class id itself as a float and skips the NaN option.
            if (outputRank_ == 2) {
                values[static_cast<std::size_t>(t)] = static_cast<float>(classOfFrame[static_cast<std::size_t>(t)]);
                continue;
            }
            for (std::int64_t v = 0; v < classes_; ++v) {
                // For frame 2, class 5 and 16 classes: rank 4 puts it at 5 * 188 + 2 = 942, rank 3
                // at 2 * 16 + 5 = 37.
                const std::int64_t index = outputRank_ == 4 ? v * ctcScriptedFrames + t : t * classes_ + v;
                const float logit = classOfFrame[static_cast<std::size_t>(t)] == v ? high : low;
                values[static_cast<std::size_t>(index)] = nanLogits_ ? nan : logit;
            }
        }
    }

    std::int64_t classes_;
    std::int64_t outputRank_;
    bool nanLogits_;
    float hitLogit_;
};

// Writes the bundle before loading it, so each call replaces whatever was at that path.
std::shared_ptr<const MLModel> load(const std::filesystem::path& bundle, const std::string& model,
                                    ScriptedParameters parameters) {
    writeScriptedBundle(bundle, ScriptedFunction{model, std::move(parameters)});
    return MLModel::load(bundle);
}

}  // namespace

// The once_flag keeps repeated calls, from any thread, from registering the names twice.
void registerCtcScriptedModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("CtcScriptedMel", [](const ScriptedParameters& parameters) {
            return std::make_unique<Mel>(parameters);
        });
        ScriptedModelRegistry::add("CtcScriptedEncoder", [](const ScriptedParameters& parameters) {
            return std::make_unique<Encoder>(parameters);
        });
    });
}

tessaro::CtcModels loadScriptedCtcModels(const std::filesystem::path& folder, const CtcScriptedOptions& options) {
    registerCtcScriptedModels();
    const std::string featuresRank = std::to_string(options.featuresRank);
    tessaro::CtcModels models;
    models.melSpectrogram = load(folder / "MelSpectrogram.mlmodelc", "CtcScriptedMel",
                                 {{"audioRank", std::to_string(options.audioRank)},
                                  {"audioType", options.audioType},
                                  {"featuresRank", featuresRank},
                                  {"featuresName", options.featuresName},
                                  {"melLength", options.melLength}});
    // hitLogit goes through std::to_string with six decimals (10 becomes "10.000000"), and the
    // encoder parses it back with std::stof.
    models.encoder = load(folder / "AudioEncoder.mlmodelc", "CtcScriptedEncoder",
                          {{"classes", std::to_string(options.classes)},
                           {"featuresRank", featuresRank},
                           {"outputRank", std::to_string(options.outputRank)},
                           {"outputs", options.outputs},
                           {"nanLogits", options.nanLogits ? "1" : "0"},
                           {"hitLogit", std::to_string(options.hitLogit)}});
    // Ids 0 to classes - 2 get the names "t0", "t1" and so on; the blank, classes - 1, gets no
    // entry.
    for (std::int64_t id = 0; id + 1 < options.classes; ++id) models.vocabulary[id] = "t" + std::to_string(id);
    return models;
}

float ctcLevel(std::int64_t classId) {
    // Class 0 maps to 1/2048 and not 0, so the zero level stays free for silence.
    return static_cast<float>(static_cast<double>(classId + 1) * levelStep);
}

std::vector<float> ctcLevelCodedAudio(const std::vector<std::int64_t>& classPerFrame) {
    std::vector<float> audio;
    audio.reserve(classPerFrame.size() * ctcSamplesPerFrame);
    // Every negative class, not only -1, gives zero samples, which the encoder reads as the blank.
    for (std::int64_t classId : classPerFrame) audio.insert(audio.end(), ctcSamplesPerFrame, classId < 0 ? 0.0f : ctcLevel(classId));
    return audio;
}

// 'a' and 'A' both map to 2 and 'z' to 27, leaving 0 for "<unk>" and 1 for the boundary.
int letterTokenId(char letter) { return std::tolower(static_cast<unsigned char>(letter)) - 'a' + 2; }

std::vector<int> letterTokenIds(const std::string& word) {
    // "Hi" becomes {1, 9, 10}: the boundary first, then h and i lower-cased.
    std::vector<int> ids{letterBoundaryId};
    for (char c : word) ids.push_back(letterTokenId(c));
    return ids;
}

std::string letterTokenizerJson() {
    // The vocabulary object is left open here; the "}" in the returned text closes it before
    // "merges".
    std::string vocab = "{\"<unk>\": 0, \"\u2581\": " + std::to_string(letterBoundaryId);
    for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(letterTokenId(c));
    // The merges list sits inside the model object, and the last two braces close the model and
    // the root.
    return "{\"version\": \"1.0\", \"added_tokens\": [], \"normalizer\": null, "
           "\"model\": {\"type\": \"BPE\", \"vocab\": " + vocab + "}, \"merges\": []}}";
}

}  // namespace testsupport
