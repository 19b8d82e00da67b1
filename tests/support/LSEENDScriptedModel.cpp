/*
 * Registers a scripted LS-EEND model that listens for the carriers of synthetic voices instead of
 * running a network, along with helpers that build its config, write and load its bundle, and make
 * test audio. Each predict call first reads the six state tensors. It then recovers raw log-mel
 * levels from the mean-removed features, using the running mean kept in dec_kv, and counts the mel
 * rows in which each voice's band is loud. Slots come from the table in enc_kv, and each output
 * frame passes through the cnn_window delay line before probs and every _new state are written.
 * The step counter lives in dec_scale[0], so a chosen step can be made to throw.
 */
#include "tests/support/LSEENDScriptedModel.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform::ml;
using tessaro::LSEENDMetadata;

namespace lseendtest {
namespace {

// restore hands out this level for every band of a stream's first row, and every restored level is
// measured up from it.
constexpr double silenceLevel = -10.0;  // log10 of the extractor's floor
// A band counts as loud only at -10 + 6 = -4 or above.
constexpr double loudAboveSilence = 6.0;
// It must also lie within 2 log10 units, a factor of 100, of the row's loudest band.
constexpr double withinLoudest = 2.0;
// Names as strings made once, so a step builds none.
const std::array<std::array<std::string, 2>, 6> stateNames{{{"enc_kv", "enc_kv_new"},
                                                            {"enc_scale", "enc_scale_new"},
                                                            {"enc_conv_cache", "enc_conv_cache_new"},
                                                            {"cnn_window", "cnn_window_new"},
                                                            {"dec_kv", "dec_kv_new"},
                                                            {"dec_scale", "dec_scale_new"}}};
const std::string featuresName = "features";
const std::string probsName = "probs";
// Indexes into stateNames, shapes_ and Scratch::state, so it follows the pair order of stateNames
// and of stateShapes().
enum Tensor { encKv, encScale, encConv, cnnWindow, decKv, decScale };

// What a step works in, kept per thread so that steps after the first allocate nothing.
struct Scratch {
    // Copies of the six state inputs, changed in place and then written out as the _new outputs.
    std::array<std::vector<double>, 6> state;
    std::vector<double> features;
    std::vector<double> probs;
    std::vector<double> levels;
    std::vector<double> detected;
    // For each voice, the number of an output frame's mel rows that found it loud.
    std::vector<int> heard;
};

// Resizes to the array's element count, so a vector reused across steps keeps its capacity.
void readInto(std::vector<double>& values, const MLMultiArray& array) {
    values.resize(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = array.value(i);
}

class Scripted : public ScriptedModel {
public:
    // Missing parameters fall back to 4 voices, chunkSize probs frames and failAtStep -1, which no
    // step counter reaches because it starts at 0 and only grows.
    explicit Scripted(const ScriptedParameters& parameters)
        : metadata_(LSEENDMetadata::decode(parameters.text("config"))),
          voices_(static_cast<int>(parameters.integer("voices", 4))),
          probsFrames_(parameters.integer("probsFrames", metadata_.chunkSize)),
          probsShape_{1, probsFrames_, metadata_.maxSpeakers},
          failAtStep_(parameters.integer("failAtStep", -1)) {
        const auto& m = metadata_;
        description_.inputDescriptionsByName = {
            {"features", multiArrayFeature("features", MLMultiArrayDataType::float32, {1, m.melFrames(), m.nMels})},
            {"valid_mask", multiArrayFeature("valid_mask", MLMultiArrayDataType::float32, {m.chunkSize})}};
        description_.outputDescriptionsByName = {
            {"probs", multiArrayFeature("probs", MLMultiArrayDataType::float32, {1, probsFrames_, m.maxSpeakers})}};
        // Each state tensor gets an input under its plain name and an output under its _new name,
        // both with the same shape.
        const auto shapes = m.stateShapes();
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            shapes_[i] = shapes[i].second;
            description_.inputDescriptionsByName[stateNames[i][0]] =
                multiArrayFeature(stateNames[i][0], MLMultiArrayDataType::float32, shapes_[i]);
            description_.outputDescriptionsByName[stateNames[i][1]] =
                multiArrayFeature(stateNames[i][1], MLMultiArrayDataType::float32, shapes_[i]);
        }
        // Publishing is on unless "publish" is "0", and the published text may differ from the
        // config the model itself decodes.
        if (parameters.text("publish", "1") == "1") {
            description_.metadata["config"] = parameters.text("publishedConfig", parameters.text("config"));
        }
        // Built only for its filterbank, from the metadata's rate, mel count, FFT size, hop and
        // window, with a 1e-10 floor.
        tessaro::AudioMelSpectrogram mel(static_cast<int>(m.sampleRate), static_cast<int>(m.nMels),
                                         static_cast<int>(m.nFFT()), static_cast<int>(m.hopLength),
                                         static_cast<int>(m.winLength), 0.0F, 1, 1e-10F,
                                         tessaro::AudioMelSpectrogram::LogFloorMode::clamped, true);
        const auto& bank = mel.getFilterbank();
        for (int voice = 0; voice < voices_; ++voice) {
            // Maps the voice's carrier to the nearest FFT bin; for example, with nFFT 512 at 16000
            // Hz a 500 Hz carrier lands in bin round(16.0) = 16.
            const auto bin = static_cast<std::size_t>(std::lround(testsupport::SyntheticConversation::speakerFrequency(voice) *
                                                                  static_cast<double>(m.nFFT()) /
                                                                  static_cast<double>(m.sampleRate)));
            // The band whose filter weighs that bin most becomes the voice's band; on a tie the
            // lower band wins, because the comparison is strict.
            std::size_t best = 0;
            for (std::size_t band = 1; band < bank.size(); ++band) {
                if (bank[band][bin] > bank[best][bin]) best = band;
            }
            bands_.push_back(best);
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& m = metadata_;
        // Keeps concurrent predictions on different threads apart, while one thread reuses its
        // buffers from step to step.
        thread_local Scratch scratch;
        auto& state = scratch.state;
        for (std::size_t i = 0; i < state.size(); ++i) {
            readInto(state[i], *inputs.featureValue(stateNames[i][0])->multiArrayValue());
        }
        // dec_scale[0] counts the steps since the state was zeroed, and the check comes before the
        // increment, so failAtStep 0 fails the very first step.
        if (static_cast<std::int64_t>(state[decScale][0]) == failAtStep_) {
            throw std::runtime_error("The scripted LS-EEND step failed");
        }
        // The new count leaves through dec_scale_new, which is how the next step sees it.
        state[decScale][0] += 1;
        readInto(scratch.features, *inputs.featureValue(featuresName)->multiArrayValue());
        const auto speakers = static_cast<std::size_t>(m.maxSpeakers);
        auto& probs = scratch.probs;
        // After this clear, probs gains one frame of maxSpeakers values per output frame, supplied
        // by delay.
        probs.clear();
        for (std::int64_t frame = 0; frame < m.chunkSize; ++frame) {
            auto& heard = scratch.heard;
            heard.assign(static_cast<std::size_t>(voices_), 0);
            for (std::int64_t q = 0; q < m.subsampling; ++q) {
                // With the small metadata (context 7, subsampling 4), frame 0 reads rows 7 to 10
                // and frame 9 reads rows 43 to 46; rows before contextSize are never restored, and
                // each restored row advances the count in dec_kv.
                const std::int64_t row = m.contextSize + frame * m.subsampling + q;
                const auto& levels = restore(scratch.features, row, state[decKv], scratch.levels);
                const double loudest = *std::max_element(levels.begin(), levels.end());
                for (int voice = 0; voice < voices_; ++voice) {
                    if (isLoud(levels, bands_[static_cast<std::size_t>(voice)], loudest)) {
                        ++heard[static_cast<std::size_t>(voice)];
                    }
                }
            }
            auto& detected = scratch.detected;
            // Every slot starts at 0.02, and a heard voice raises its own slot to 0.95.
            detected.assign(speakers, 0.02);
            for (int voice = 0; voice < voices_; ++voice) {
                // A voice counts only when it is loud in at least half the frame's mel rows: with
                // subsampling 4, two rows suffice and one does not.
                if (2 * heard[static_cast<std::size_t>(voice)] < m.subsampling) continue;
                const auto slot = slotOf(voice, state[encKv]);
                // A voice with no free slot is left out of this frame.
                if (slot) detected[*slot] = 0.95;
            }
            // The frame enters the delay line, and the frame convDelay steps older comes out into
            // probs.
            delay(detected, state[cnnWindow], probs);
        }
        MLMultiArray& out = outputs.array(probsName, probsShape_);
        // When probsFrames differs from chunkSize, the declared output holds more or fewer values
        // than were produced, and only the overlap is written.
        const auto written = std::min<std::int64_t>(out.count(), static_cast<std::int64_t>(probs.size()));
        for (std::int64_t i = 0; i < written; ++i) out.setValue(i, probs[static_cast<std::size_t>(i)]);
        // Each _new output is copied from the vector read and updated this step; that vector has
        // the input's count, and the input has the same shape as the output.
        for (std::size_t i = 0; i < state.size(); ++i) {
            MLMultiArray& next = outputs.array(stateNames[i][1], shapes_[i]);
            for (std::int64_t k = 0; k < next.count(); ++k) next.setValue(k, state[i][static_cast<std::size_t>(k)]);
        }
    }

private:
    // The log10-mel frame before the running mean was removed: the mean
    // since the first frame (which is silence) and the frame count are kept in dec_kv.
    const std::vector<double>& restore(const std::vector<double>& features, std::int64_t row,
                                       std::vector<double>& memory, std::vector<double>& levels) const {
        const auto bands = static_cast<std::size_t>(metadata_.nMels);
        // The dec_kv value just past the bands is the number of rows restored so far; the values
        // before it are the running mean of each band's level above silence.
        double& count = memory[bands];
        count += 1;
        levels.assign(bands, silenceLevel);
        // A stream's first row is taken as silence: it returns the floor everywhere and leaves the
        // mean at 0, while the count becomes 1.
        if (count < 2) return levels;
        for (std::size_t band = 0; band < bands; ++band) {
            const double normalised = features[static_cast<std::size_t>(row) * bands + band];
            // A feature is the row minus a mean that already includes the row, which is (n-1)/n of
            // its distance from the previous mean, so scaling by n/(n-1) recovers that distance.
            // For example, at count 2 with mean 0, a feature of 3 gives 6, the level -10+0+6 = -4,
            // and the mean becomes 3.
            const double sinceMean = normalised * count / (count - 1);
            levels[band] = silenceLevel + memory[band] + sinceMean;
            // The mean moves by a 1/n share of the row's distance from it.
            memory[band] += sinceMean / count;
        }
        return levels;
    }

    // A carrier, unlike the broad click of a voice's onset, peaks in its own band.
    static bool isLoud(const std::vector<double>& levels, std::size_t band, double loudest) {
        const double level = levels[band];
        // A local maximum against its neighbours; the first and last bands are compared with their
        // single neighbour only.
        const bool peaks = (band == 0 || level >= levels[band - 1]) &&
                           (band + 1 == levels.size() || level >= levels[band + 1]);
        return peaks && level >= silenceLevel + loudAboveSilence && level >= loudest - withinLoudest;
    }

    // Voices in enc_kv hold their slot + 1.
    std::optional<std::size_t> slotOf(int voice, std::vector<double>& table) const {
        // The table's first voices_ values are per-voice entries, and 0 means the voice has no
        // slot yet.
        auto& entry = table[static_cast<std::size_t>(voice)];
        if (entry == 0) {
            // A new voice gets one past the highest entry, so slots go by first appearance: if
            // voice 2 is heard before voice 0, voice 2 gets entry 1 (slot 0) and voice 0 gets
            // entry 2 (slot 1).
            const double used = *std::max_element(table.begin(), table.begin() + voices_);
            // Once all maxSpeakers slots are taken, a new voice gets none and stays at 0, so it is
            // tried again in every frame.
            if (used >= static_cast<double>(metadata_.maxSpeakers)) return std::nullopt;
            entry = used + 1;
        }
        return static_cast<std::size_t>(entry - 1);
    }

    // cnn_window holds the convDelay frames not yet given out, oldest first.
    void delay(const std::vector<double>& detected, std::vector<double>& pending, std::vector<double>& probs) const {
        const auto width = detected.size();
        // The delay line holds convDelay frames of width values each; with convDelay 2 and 4
        // speakers that is 8 values.
        const auto held = static_cast<std::size_t>(metadata_.convDelay) * width;
        // The oldest frame is emitted, the rest shift forward, and the new frame goes last; from a
        // zeroed state, the first convDelay emitted frames are all 0.
        probs.insert(probs.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(width));
        std::copy(pending.begin() + static_cast<std::ptrdiff_t>(width), pending.begin() + static_cast<std::ptrdiff_t>(held),
                  pending.begin());
        std::copy(detected.begin(), detected.end(), pending.begin() + static_cast<std::ptrdiff_t>(held - width));
    }

    LSEENDMetadata metadata_;
    int voices_;
    std::int64_t probsFrames_;
    MLShape probsShape_;
    std::int64_t failAtStep_;
    std::array<MLShape, 6> shapes_;
    std::vector<std::size_t> bands_;
};

void registerModel() {
    // Registration happens once, even when several threads build functions at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("LSEENDScripted", [](const ScriptedParameters& parameters) {
            return std::make_unique<Scripted>(parameters);
        });
    });
}

}  // namespace

LSEENDMetadata smallMetadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.04F;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 4;
    m.convDelay = 2;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::string configJson(const LSEENDMetadata& metadata, const std::string& omit, const std::string& replaceKey,
                       const std::string& replaceValue) {
    // ordered_json keeps this key order in the dumped text.
    nlohmann::ordered_json json{{"chunk_size", metadata.chunkSize},
                                {"frame_duration_seconds", metadata.frameDurationSeconds},
                                {"max_speakers", metadata.maxSpeakers},
                                {"sample_rate", metadata.sampleRate},
                                {"max_nspks", metadata.maxNspks},
                                {"hop_length", metadata.hopLength},
                                {"win_length", metadata.winLength},
                                {"n_mels", metadata.nMels},
                                {"context_size", metadata.contextSize},
                                {"subsampling", metadata.subsampling},
                                {"conv_delay", metadata.convDelay},
                                {"n_units", metadata.nUnits},
                                {"n_heads", metadata.nHeads},
                                {"enc_n_layers", metadata.encNLayers},
                                {"dec_n_layers", metadata.decNLayers},
                                {"conv_kernel_size", metadata.convKernelSize}};
    if (!omit.empty()) json.erase(omit);
    std::string text = json.dump();
    if (!replaceKey.empty()) {
        // replaceValue is parsed as JSON, so a string needs its own quotes and malformed text
        // makes parse throw; an absent key is added, including one just omitted.
        json[replaceKey] = nlohmann::ordered_json::parse(replaceValue);
        text = json.dump();
    }
    return text;
}

ScriptedOptions defaultOptions() {
    ScriptedOptions options;
    options.config = configJson(smallMetadata());
    return options;
}

// The factory is registered first, so the returned function names a model that can be built.
ScriptedFunction scriptedFunction(const ScriptedOptions& options) {
    registerModel();
    std::map<std::string, std::string> values{{"config", options.config},
                                   {"voices", std::to_string(options.voices)},
                                   {"failAtStep", std::to_string(options.failAtStep)},
                                   {"publish", options.publishConfig ? "1" : "0"}};
    // publishedConfig and probsFrames are passed only when set, so otherwise the model falls back
    // to config and to chunkSize.
    if (options.publishedConfig) values["publishedConfig"] = *options.publishedConfig;
    if (options.probsFrames >= 0) values["probsFrames"] = std::to_string(options.probsFrames);
    return {"LSEENDScripted", ScriptedParameters(values)};
}

std::shared_ptr<tessaro::LSEENDModel> loadScriptedModel(const std::filesystem::path& folder,
                                                        const ScriptedOptions& options, const std::string& name) {
    const auto bundle = folder / (name + ".mlmodelc");
    // The bundle is written before LSEENDModel loads it, on the CPU only.
    writeScriptedBundle(bundle, scriptedFunction(options));
    return std::make_shared<tessaro::LSEENDModel>(bundle, MLComputeUnits::cpuOnly);
}

std::vector<float> voice(int speaker, double seconds) {
    // One turn of the speaker from 0.1 s to `seconds`, in a conversation `seconds` long.
    return testsupport::SyntheticConversation({{speaker, 0.1, seconds}}, seconds).samples();
}

std::vector<float> silence(double seconds) {
    // Rounded to whole samples at 16 kHz, so 0.5 s gives 8000 zeros.
    return std::vector<float>(static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0F);
}

}  // namespace lseendtest
