/*
 * Scripts a unified encoder, prediction network and joint that CountedScriptedModel counts under
 * one log, and renders audio that drives them. unifiedToneAudio turns each code into a tone at a
 * chosen mel band over a quiet bed. The encoder finds the strongest code band in each block of
 * eight mel frames and outputs its code. The joint emits that code once against the prediction
 * network's echo of the last token, then blank. unifiedBundles maps each model file to a
 * ScriptedFunction with shared parameters, registering the factories first;
 * writeUnifiedModelFolder and unifiedHubRepository publish those bundles together with a
 * vocabulary.
 */
#include "tests/support/UnifiedScriptedModels.hpp"

#include "tests/support/ScriptedStreamingModel.hpp"

#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "engine/ModelNames.hpp"
#include "engine/Repo.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <numbers>
#include <stdexcept>

using namespace platform::ml;

namespace testsupport {

namespace {

// Code c occupies the eight mel bands 24+8c through 31+8c.
constexpr std::int64_t bands = 128;
constexpr std::int64_t stateSize = 640;
constexpr std::int64_t layers = 2;
constexpr std::int64_t firstCodeBand = 24;
constexpr std::int64_t bandsPerCode = 8;
// A band must keep every middle mel value of a frame above this to count as a code.
constexpr double standsOut = 1.0;

using UnifiedModel = CountedScriptedModel;

class Encoder : public UnifiedModel {
public:
    explicit Encoder(const ScriptedParameters& parameters)
        : UnifiedModel(parameters, "encoder"),
          melFrames_(parameters.integer("melFrames", 769)),
          hidden_(parameters.integer("hidden", 4)) {
        // Throwing from the constructor makes loading the encoder fail.
        if (parameters.text("refuseLoad") == "1") throw std::runtime_error("Scripted encoder cannot build a plan");
        inputs({multiArrayFeature("mel", MLMultiArrayDataType::float32, {1, bands, melFrames_}),
                multiArrayFeature("mel_length", MLMultiArrayDataType::int32, {1})});
        // Eight mel frames per encoder frame: 769 mel frames give 96 encoder frames.
        output("encoder", MLMultiArrayDataType::float32, {1, hidden_, melFrames_ / 8});
        output("encoder_length", MLMultiArrayDataType::int32, {1});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const MLMultiArray& mel = input(inputs, "mel");
        const auto melLength = static_cast<std::int64_t>(input(inputs, "mel_length").value(0));
        const std::int64_t frames = melFrames_ / 8;
        // Only element 0 of each frame's hidden vector is written; the joint reads just that one.
        if (MLMultiArray* encoded = array(outputs, "encoder", {1, hidden_, frames})) {
            const auto values = mel.storage<float>();
            for (std::int64_t t = 0; t < frames; ++t) {
                std::int64_t best = -1;
                double bestValue = standsOut;
                // The band with the highest minimum wins. The strict comparison keeps the lower
                // band on a tie, and best stays -1 when no band exceeds standsOut.
                for (std::int64_t band = firstCodeBand; band < firstCodeBand + unifiedCodeCount * bandsPerCode; ++band) {
                    // The middle mel frames lie wholly inside the encoder frame; a
                    // neighbour's edges spill only into the outer ones.
                    double lowest = std::numeric_limits<double>::infinity();
                    for (std::int64_t f = 8 * t + 1; f < 8 * t + 7; ++f) {
                        // The mel input is read as dense row-major [bands, melFrames] storage.
                        lowest = std::min<double>(lowest, values[static_cast<std::size_t>(band * melFrames_ + f)]);
                    }
                    if (lowest > bestValue) {
                        bestValue = lowest;
                        best = band;
                    }
                }
                // A winning band 44 gives (44-24)/8 = code 2, and band 36 gives code 1.
                encoded->setValueAt({0, 0, t}, best < 0 ? -1.0 : static_cast<double>((best - firstCodeBand) / bandsPerCode));
            }
        }
        // The length comes from mel_length, not melFrames: a mel_length of 700 gives 87.
        if (MLMultiArray* length = array(outputs, "encoder_length", {1})) length->setValue(0, static_cast<double>(melLength / 8));
    }

private:
    std::int64_t melFrames_;
    std::int64_t hidden_;
};

MLFeatureDescription stateFeature(const std::string& name) {
    return multiArrayFeature(name, MLMultiArrayDataType::float32, {layers, 1, stateSize});
}

class PredictionNetwork : public UnifiedModel {
public:
    // Echoes the fed token into decoder[0], adds 1 to all of h and passes c through unchanged.
    explicit PredictionNetwork(const ScriptedParameters& parameters) : UnifiedModel(parameters, "decoder") {
        inputs({multiArrayFeature("targets", MLMultiArrayDataType::int32, {1, 1}),
                multiArrayFeature("target_length", MLMultiArrayDataType::int32, {1}), stateFeature("h_in"),
                stateFeature("c_in")});
        output("decoder", MLMultiArrayDataType::float32, {1, stateSize, 1});
        output("h_out", MLMultiArrayDataType::float32, {layers, 1, stateSize});
        output("c_out", MLMultiArrayDataType::float32, {layers, 1, stateSize});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        if (MLMultiArray* decoder = array(outputs, "decoder", {1, stateSize, 1})) {
            decoder->setValue(0, input(inputs, "targets").value(0));
        }
        const MLMultiArray& hIn = input(inputs, "h_in");
        const MLMultiArray& cIn = input(inputs, "c_in");
        MLMultiArray* h = array(outputs, "h_out", {layers, 1, stateSize});
        MLMultiArray* c = array(outputs, "c_out", {layers, 1, stateSize});
        // Covers all 2*640 state elements; if one of the outputs is missing, the other is still
        // filled.
        for (std::int64_t i = 0; i < layers * stateSize; ++i) {
            if (h) h->setValue(i, hIn.value(i) + 1.0);
            if (c) c->setValue(i, cIn.value(i));
        }
    }
};

class JointDecision : public UnifiedModel {
public:
    explicit JointDecision(const ScriptedParameters& parameters)
        : UnifiedModel(parameters, "joint"),
          hidden_(parameters.integer("hidden", 4)),
          neverBlank_(parameters.text("neverBlank") == "1") {
        inputs({multiArrayFeature("encoder_step", MLMultiArrayDataType::float32, {1, hidden_, 1}),
                multiArrayFeature("decoder_step", MLMultiArrayDataType::float32, {1, stateSize, 1})});
        output("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
        output("token_prob", MLMultiArrayDataType::float32, {1, 1, 1});
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        called();
        const auto code = static_cast<std::int64_t>(input(inputs, "encoder_step").value(0));
        const auto last = static_cast<std::int64_t>(input(inputs, "decoder_step").value(0));
        // The prediction network echoes the last emitted token, so a code held in one frame is
        // emitted once. After emitting 2 the joint sees last = 2 and returns blank. A negative
        // code (no band) also gives blank.
        std::int64_t token = code < 0 || code == last ? unifiedBlank : code;
        // neverBlank ignores the encoder and cycles through the codes: token 0 after blank, 4
        // after 3, and the last code wraps back to 0.
        if (neverBlank_) token = last == unifiedBlank ? 0 : (last + 1) % unifiedCodeCount;
        if (MLMultiArray* out = array(outputs, "token_id", {1, 1, 1})) out->setValue(0, static_cast<double>(token));
        if (MLMultiArray* prob = array(outputs, "token_prob", {1, 1, 1})) prob->setValue(0, 0.9);
    }

private:
    std::int64_t hidden_;
    bool neverBlank_;
};

// Mel frames of each encoder input, by file name.
std::map<std::string, std::int64_t> encoderMelFrames() {
    using tessaro::UnifiedEncoderPrecision;
    namespace names = tessaro::ModelNames::ParakeetUnified;
    // For each precision, a streaming window of W encoder frames takes W*8+1 mel frames (1280
    // samples per encoder frame over 160-sample hops): 96 gives 769, 84 gives 673, 74 gives 593
    // and 78 gives 625. The offline file gets 240000/160+1 = 1501.
    std::map<std::string, std::int64_t> frames;
    for (const auto precision : tessaro::allUnifiedEncoderPrecisions) {
        for (const auto& [suffix, windowFrames] :
             std::map<std::string, std::int64_t>{{"70_13_13", 96}, {"70_7_7", 84}, {"70_2_2", 74}, {"70_7_1", 78}}) {
            frames[names::streamingEncoderFile(precision, suffix)] = windowFrames * 1280 / 160 + 1;
        }
        frames[names::offlineEncoderFile(precision)] = 240000 / 160 + 1;
    }
    return frames;
}

// The multiple of 100 Hz nearest the peak of a mel band's filter: whole
// periods in every 160-sample hop, so the tone adds nothing to a hop's mean
// (which a constant level codes for the CTC models).
double bandFrequency(std::int64_t band) {
    // Computed once per process.
    static const auto filterbank = tessaro::AudioMelSpectrogram().getFilterbank();
    const auto& row = filterbank[static_cast<std::size_t>(band)];
    const auto peak = std::max_element(row.begin(), row.end()) - row.begin();
    // The peak bin times 16000/512 = 31.25 Hz, rounded to hundreds: bin 40 is 1250 Hz, which gives
    // 1300 Hz.
    return std::round(static_cast<double>(peak) * 16000.0 / 512.0 / 100.0) * 100.0;
}

// One 160-sample period of the quiet bed: every mel frame sees the same signal.
const std::vector<float>& bedPeriod() {
    static const std::vector<float> period = [] {
        std::vector<float> samples(160, 0.0f);
        // Harmonics 1 to 79 of 100 Hz (k cycles per 160 samples) at 0.01 each, with phases 0.37k²
        // so their peaks do not line up.
        for (int k = 1; k < 80; ++k) {
            const double phase = 0.37 * k * k;
            for (int n = 0; n < 160; ++n) {
                samples[static_cast<std::size_t>(n)] +=
                    static_cast<float>(0.01 * std::sin(2 * std::numbers::pi * k * n / 160.0 + phase));
            }
        }
        return samples;
    }();
    return period;
}

}  // namespace

void registerUnifiedScriptedModels() {
    static std::once_flag once;
    // call_once registers the three factories once per process.
    std::call_once(once, [] {
        ScriptedModelRegistry::add("UnifiedEncoder", [](const ScriptedParameters& p) { return std::make_unique<Encoder>(p); });
        ScriptedModelRegistry::add("UnifiedPredictionNetwork",
                                   [](const ScriptedParameters& p) { return std::make_unique<PredictionNetwork>(p); });
        ScriptedModelRegistry::add("UnifiedJointDecision",
                                   [](const ScriptedParameters& p) { return std::make_unique<JointDecision>(p); });
    });
}

std::vector<std::string> unifiedEncoderFiles() {
    std::vector<std::string> files;
    // Taken from the map, so the files come sorted by name.
    for (const auto& [file, frames] : encoderMelFrames()) files.push_back(file);
    return files;
}

std::map<std::string, ScriptedFunction> unifiedBundles(const UnifiedModelOptions& options) {
    registerUnifiedScriptedModels();
    namespace names = tessaro::ModelNames::ParakeetUnified;
    // Every bundle receives these shared parameters, and all encoder files get the same options.
    const std::map<std::string, std::string> common{{"omit", nameList(options.omit)},
                                                    {"log", options.log},
                                                    {"failingModel", options.failingModel},
                                                    {"failAtCall", std::to_string(options.failAtCall)},
                                                    {"hidden", std::to_string(options.hidden)},
                                                    {"neverBlank", options.neverBlank ? "1" : "0"}};
    auto with = [&](std::map<std::string, std::string> more) {
        // insert keeps existing keys, so an entry in more takes precedence over common.
        more.insert(common.begin(), common.end());
        return ScriptedParameters(std::move(more));
    };
    std::map<std::string, ScriptedFunction> bundles;
    // One encoder bundle per file, each with its own melFrames.
    for (const auto& [file, frames] : encoderMelFrames()) {
        bundles.emplace(file, ScriptedFunction{"UnifiedEncoder", with({{"melFrames", std::to_string(frames)},
                                                                       {"refuseLoad", options.encoderRefusesLoad ? "1" : "0"}})});
    }
    bundles.emplace(std::string(names::decoderFile), ScriptedFunction{"UnifiedPredictionNetwork", with({})});
    bundles.emplace(std::string(names::jointDecisionFile), ScriptedFunction{"UnifiedJointDecision", with({})});
    return bundles;
}

std::string unifiedVocabularyJson(const std::map<std::int64_t, std::string>& pieces) {
    nlohmann::json object = nlohmann::json::object();
    // Ids become decimal string keys: {3: "a"} dumps as {"3":"a"}.
    for (const auto& [id, piece] : pieces) object[std::to_string(id)] = piece;
    return object.dump();
}

void writeUnifiedModelFolder(const std::filesystem::path& folder, const UnifiedModelOptions& options,
                             const std::string& vocabularyJson) {
    std::filesystem::create_directories(folder);
    // Each bundle goes into a subfolder named after its file, next to vocab.json.
    for (const auto& [name, function] : unifiedBundles(options)) writeScriptedBundle(folder / name, function);
    std::ofstream(folder / "vocab.json", std::ios::binary) << vocabularyJson;
}

HubRepository unifiedHubRepository(const UnifiedModelOptions& options, const std::string& vocabularyJson) {
    HubRepository repository(tessaro::remotePath(tessaro::Repo::parakeetUnified));
    for (const auto& [name, function] : unifiedBundles(options)) repository.bundle(name, function);
    repository.file("vocab.json", vocabularyJson);
    // metadata.json holds an empty JSON object.
    repository.file("metadata.json", "{}");
    return repository;
}

UnifiedCallCounts unifiedCallCounts(const std::string& log) {
    // The tags match the ones the Encoder, PredictionNetwork and JointDecision constructors pass
    // to UnifiedModel.
    return {scriptedCallCount(log, "encoder"), scriptedCallCount(log, "decoder"), scriptedCallCount(log, "joint")};
}

std::vector<float> unifiedToneAudio(const std::vector<std::int64_t>& codePerFrame) {
    // One encoder frame: 1280 samples, which is eight 160-sample hops.
    constexpr std::size_t frame = 1280;
    // Keeps every hop's mean a little above 0 (silence to the CTC models), whatever the rounding.
    constexpr float offset = 1e-5f;
    const auto& bed = bedPeriod();
    std::vector<float> audio(codePerFrame.size() * frame);
    // The bed and the offset lie under every frame, coded ones included.
    for (std::size_t n = 0; n < audio.size(); ++n) audio[n] = bed[n % bed.size()] + offset;
    for (std::size_t index = 0; index < codePerFrame.size(); ++index) {
        const std::int64_t code = codePerFrame[index];
        // A negative code leaves its frame with only the bed.
        if (code < 0) continue;
        if (code >= unifiedCodeCount) throw std::invalid_argument("No tone for code " + std::to_string(code));
        // A multiple of 100 Hz starts and ends every frame at phase 0: no step at either end.
        const double frequency = bandFrequency(firstCodeBand + code * bandsPerCode + bandsPerCode / 2);
        for (std::size_t i = 0; i < frame; ++i) {
            const std::size_t n = index * frame + i;
            // The phase runs on the absolute sample index, and the tone at 0.3 sits on top of the
            // bed.
            audio[n] += static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(n) / 16000.0));
        }
    }
    return audio;
}

}  // namespace testsupport
