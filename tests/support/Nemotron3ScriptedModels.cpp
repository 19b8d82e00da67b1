/*
 * Scripted Nemotron 3 diarization graphs that echo their inputs into speaker predictions, so tests
 * can see what was fed and in which order. Graph declares and writes the two prediction outputs;
 * its refuses and short options make a written shape differ from the declared one. Monolithic
 * builds each packed row from cache rows, fifo rows and then every eighth chunk mel frame. Voices
 * instead finds synthetic speakers' carrier tones in the log-mel chunk. Split echoes pre-packed
 * rows with their bias and mask. The function builders register the models before returning the
 * parameter sets that writeModelFolder stores in a bundle, beside the binary side files.
 */
#include "tests/support/Nemotron3ScriptedModels.hpp"

#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

using namespace platform::ml;
using tessaro::Nemotron3Config;

namespace nemotron3test {
namespace {

// S is the slot count per prediction row, D the width of a cache, fifo or embedding row, and bins
// the mel bins per chunk frame.
constexpr std::int64_t S = 8;
constexpr std::int64_t D = 512;
constexpr std::int64_t bins = 128;

MLMultiArrayDataType typeOf(const ScriptedParameters& parameters) {
    return parameters.text("type") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

double at(const MLMultiArray& array, std::int64_t index) { return array.value(index); }

class Graph : public ScriptedModel {
protected:
    // Every size defaults to 0 when the parameter is absent.
    explicit Graph(const ScriptedParameters& parameters)
        : packed_(parameters.integer("packed", 0)),
          refuses_(parameters.text("refuses") == "1"),
          short_(parameters.text("short") == "1"),
          type_(typeOf(parameters)) {
        // The 10 ms output has 8 rows for each packed row.
        description_.outputDescriptionsByName = {
            {"speaker_preds", multiArrayFeature("speaker_preds", type_, {1, packed_, S})},
            {"speaker_preds_10ms", multiArrayFeature("speaker_preds_10ms", type_, {1, packed_ * 8, S})}};
        if (refuses_) {
            auto& hires = description_.outputDescriptionsByName["speaker_preds_10ms"];
            // The declared 10 ms length becomes open, and writePredictions then writes 8 more rows
            // than packed × 8.
            hires.multiArrayConstraint->sizeRanges = {{1, 1}, {1, std::nullopt}, {S, S}};
        }
        if (short_) {
            auto& preds = description_.outputDescriptionsByName["speaker_preds"];
            // The declared prediction length becomes open, and writePredictions then writes one
            // row fewer than packed.
            preds.multiArrayConstraint->sizeRanges = {{1, 1}, {1, std::nullopt}, {S, S}};
        }
    }

    // Rows of 8 values in packed order.
    void writePredictions(const std::vector<double>& rows, MLPredictionOutputs& outputs) const {
        // With short set, the last packed row of `rows` is left out.
        MLMultiArray& preds = outputs.array("speaker_preds", {1, packed_ - (short_ ? 1 : 0), S});
        const std::int64_t extra = refuses_ ? 1 : 0;
        MLMultiArray& hires = outputs.array("speaker_preds_10ms", {1, (packed_ + extra) * 8, S});
        for (std::int64_t i = 0; i < preds.count(); ++i) preds.setValue(i, rows[static_cast<std::size_t>(i)]);
        for (std::int64_t r = 0; r < packed_ * 8; ++r) {
            // Each packed row repeats over 8 rows, e.g. row 13 copies packed row 1. With refuses
            // set, the loop fills only the first packed × 8 rows.
            for (std::int64_t s = 0; s < S; ++s) hires.setValue(r * S + s, rows[static_cast<std::size_t>(r / 8 * S + s)]);
        }
    }

    std::int64_t packed_;
    bool refuses_;
    bool short_;
    MLMultiArrayDataType type_;
};

class Monolithic : public Graph {
public:
    explicit Monolithic(const ScriptedParameters& p)
        : Graph(p),
          chunkMel_(p.integer("chunkMel", 0)),
          cache_(p.integer("cache", 0)),
          fifo_(p.integer("fifo", 0)),
          encFrames_(p.integer("encFrames", 0)),
          embeddings_(p.text("embeddings") != "0"),
          failAtFifoLength_(p.integer("failAtFifoLength", -1)) {
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        description_.inputDescriptionsByName = {
            {"chunk", multiArrayFeature("chunk", f32, {1, chunkMel_, bins})},
            {"chunk_lengths", multiArrayFeature("chunk_lengths", i32, {1})},
            {"spkcache", multiArrayFeature("spkcache", f32, {1, cache_, D})},
            {"spkcache_lengths", multiArrayFeature("spkcache_lengths", i32, {1})},
            {"fifo", multiArrayFeature("fifo", f32, {1, fifo_, D})},
            {"fifo_lengths", multiArrayFeature("fifo_lengths", i32, {1})}};
        if (embeddings_) {
            description_.outputDescriptionsByName["chunk_pre_encode_embs"] =
                multiArrayFeature("chunk_pre_encode_embs", type_, {1, encFrames_, D});
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& chunk = *inputs.featureValue("chunk")->multiArrayValue();
        const auto& cache = *inputs.featureValue("spkcache")->multiArrayValue();
        const auto& fifo = *inputs.featureValue("fifo")->multiArrayValue();
        const auto m = static_cast<std::int64_t>(at(*inputs.featureValue("spkcache_lengths")->multiArrayValue(), 0));
        const auto f = static_cast<std::int64_t>(at(*inputs.featureValue("fifo_lengths")->multiArrayValue(), 0));
        const auto melLength = static_cast<std::int64_t>(at(*inputs.featureValue("chunk_lengths")->multiArrayValue(), 0));
        // The default of -1 is compared against the fifo length read from the input.
        if (f == failAtFifoLength_) throw std::runtime_error("The scripted Nemotron 3 step failed");
        // Packed rows the chunk fills, rounded up: e.g. 17 mel frames give 3.
        const std::int64_t valid = (melLength + 7) / 8;
        std::vector<double> rows(static_cast<std::size_t>(packed_ * S), 0.0);
        for (std::int64_t r = 0; r < m + f + valid; ++r) {
            for (std::int64_t s = 0; s < S; ++s) {
                const double value = r < m       ? at(cache, r * D + s)
                                     : r < m + f ? at(fifo, (r - m) * D + s)
                                                 : at(chunk, (r - m - f) * 8 * bins + s);
                rows[static_cast<std::size_t>(r * S + s)] = value;
            }
        }
        writePredictions(rows, outputs);
        if (!embeddings_) return;
        MLMultiArray& embs = outputs.array("chunk_pre_encode_embs", {1, encFrames_, D});
        for (std::int64_t u = 0; u < encFrames_; ++u) {
            // Since D is 512 and bins 128, embedding frame u spans the four mel frames 8u to 8u +
            // 3.
            for (std::int64_t d = 0; d < D; ++d) embs.setValue(u * D + d, at(chunk, u * 8 * bins + d));
        }
    }

protected:
    std::int64_t embeddingFrames() const { return encFrames_; }

private:
    std::int64_t chunkMel_, cache_, fifo_, encFrames_;
    bool embeddings_;
    std::int64_t failAtFifoLength_;
};

class Split : public Graph {
public:
    explicit Split(const ScriptedParameters& p) : Graph(p) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName = {
            {"packed", multiArrayFeature("packed", f32, {1, packed_, D})},
            {"attn_bias", multiArrayFeature("attn_bias", f32, {1, 1, 1, packed_})},
            {"output_mask", multiArrayFeature("output_mask", f32, {1, packed_, 1})}};
    }

    // Slots 0 to 5 carry the first six values of the packed row, slot 6 its bias and slot 7 its
    // mask, so a test sees all three inputs in one output.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& packed = *inputs.featureValue("packed")->multiArrayValue();
        const auto& bias = *inputs.featureValue("attn_bias")->multiArrayValue();
        const auto& mask = *inputs.featureValue("output_mask")->multiArrayValue();
        std::vector<double> rows(static_cast<std::size_t>(packed_ * S));
        for (std::int64_t r = 0; r < packed_; ++r) {
            for (std::int64_t s = 0; s < 6; ++s) rows[static_cast<std::size_t>(r * S + s)] = at(packed, r * D + s);
            rows[static_cast<std::size_t>(r * S + 6)] = at(bias, r);
            rows[static_cast<std::size_t>(r * S + 7)] = at(mask, r);
        }
        writePredictions(rows, outputs);
    }
};

// Voices read from log-mel frames: a voice is loud where its carrier's band
// stands well above the floor, near the loudest band and above its flanks.
class Voices : public Monolithic {
public:
    explicit Voices(const ScriptedParameters& p) : Monolithic(p), voices_(static_cast<int>(p.integer("voices", 6))) {
        tessaro::AudioMelSpectrogram mel(16000, static_cast<int>(bins), 512, 160, 400, 0.97F, 1, 0x1p-24F,
                                         tessaro::AudioMelSpectrogram::LogFloorMode::additive, false);
        const auto& bank = mel.getFilterbank();
        for (int voice = 0; voice < voices_; ++voice) {
            const auto bin = static_cast<std::size_t>(
                std::lround(testsupport::SyntheticConversation::speakerFrequency(voice) * 512.0 / 16000.0));
            std::size_t best = 0;
            for (std::size_t band = 1; band < bank.size(); ++band) {
                // Picks the filterbank band with the largest weight at that bin; on a tie the
                // lower band is kept.
                if (bank[band][bin] > bank[best][bin]) best = band;
            }
            bands_.push_back(best);
        }
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto chunk = inputs.featureValue("chunk")->multiArrayValue()->storage<float>();
        const auto cache = inputs.featureValue("spkcache")->multiArrayValue()->storage<float>();
        const auto fifo = inputs.featureValue("fifo")->multiArrayValue()->storage<float>();
        const auto m = static_cast<std::int64_t>(at(*inputs.featureValue("spkcache_lengths")->multiArrayValue(), 0));
        const auto f = static_cast<std::int64_t>(at(*inputs.featureValue("fifo_lengths")->multiArrayValue(), 0));
        const auto melLength = static_cast<std::int64_t>(at(*inputs.featureValue("chunk_lengths")->multiArrayValue(), 0));
        const std::int64_t encFrames = embeddingFrames();
        MLMultiArray& embs = outputs.array("chunk_pre_encode_embs", {1, encFrames, D});
        auto embStorage = embs.storage<float>();
        // Dimensions of voices not heard stay 0.
        std::fill(embStorage.begin(), embStorage.end(), 0.0F);
        for (std::int64_t u = 0; u < encFrames; ++u) {
            const auto heard = voicesOf(chunk, u, melLength);
            for (const int voice : heard) {
                // Each heard voice sets its own dimension to 1/√k, so the row has unit length;
                // e.g. two voices get about 0.707 each.
                embStorage[static_cast<std::size_t>(u * D + voice)] = 1.0F / std::sqrt(static_cast<float>(heard.size()));
            }
        }
        // Slots by first appearance among the valid packed rows.
        const std::int64_t valid = (melLength + 7) / 8;
        // Slots go to voices in order of their first appearance across cache, fifo and then chunk
        // rows; once all S slots are taken, later voices get no slot.
        std::vector<int> slotOf(static_cast<std::size_t>(voices_), -1);
        int used = 0;
        std::vector<double> rows(static_cast<std::size_t>(packed_ * S), 0.0);
        for (std::int64_t r = 0; r < m + f + valid; ++r) {
            const float* row = r < m       ? cache.data() + r * D
                               : r < m + f ? fifo.data() + (r - m) * D
                                           : embStorage.data() + (r - m - f) * D;
            // Each slot gets a low 0.02 baseline, and a present voice (value above 0.3) raises its
            // slot to 0.95.
            for (std::int64_t s = 0; s < S; ++s) rows[static_cast<std::size_t>(r * S + s)] = 0.02;
            for (int voice = 0; voice < voices_; ++voice) {
                if (row[voice] <= 0.3F) continue;
                auto& slot = slotOf[static_cast<std::size_t>(voice)];
                if (slot < 0 && used < S) slot = used++;
                if (slot >= 0) rows[static_cast<std::size_t>(r * S + slot)] = 0.95;
            }
        }
        writePredictions(rows, outputs);
    }

private:
    std::vector<int> voicesOf(std::span<const float> chunk, std::int64_t u, std::int64_t melLength) const {
        std::vector<int> counts(static_cast<std::size_t>(voices_), 0);
        // Looks at up to the 8 mel frames of encoder frame u and stops at melLength.
        for (std::int64_t q = 0; q < 8 && u * 8 + q < melLength; ++q) {
            const float* frame = chunk.data() + (u * 8 + q) * bins;
            const float loudest = *std::max_element(frame, frame + bins);
            for (int voice = 0; voice < voices_; ++voice) {
                // Narrow bands share a carrier's energy: the voice's level is
                // the best of its band and the two beside it, and a carrier
                // (unlike an onset's click) stands well above the bands four away.
                const auto band = static_cast<std::int64_t>(bands_[static_cast<std::size_t>(voice)]);
                // Band indices past either edge are clamped to the first or last bin.
                const auto level_at = [&](std::int64_t b) { return frame[std::clamp<std::int64_t>(b, 0, bins - 1)]; };
                const float level = std::max({level_at(band - 1), level_at(band), level_at(band + 1)});
                const float flank = std::max(level_at(band - 4), level_at(band + 4));
                // Heard in a frame when the level is above -8, within 4.6 of the loudest band and
                // at least 2 above the louder flank.
                if (level > -8.0F && level >= loudest - 4.6F && level >= flank + 2.0F) {
                    ++counts[static_cast<std::size_t>(voice)];
                }
            }
        }
        std::vector<int> heard;
        for (int voice = 0; voice < voices_; ++voice) {
            // At least 4 counted frames are needed, even when melLength leaves fewer than 8
            // frames, so a final frame with under 4 mel frames hears no voice.
            if (2 * counts[static_cast<std::size_t>(voice)] >= 8) heard.push_back(voice);
        }
        return heard;
    }

    int voices_;
    std::vector<std::size_t> bands_;
};

void registerModels() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("Nemotron3ScriptedMono",
                                   [](const ScriptedParameters& p) { return std::make_unique<Monolithic>(p); });
        ScriptedModelRegistry::add("Nemotron3ScriptedVoices",
                                   [](const ScriptedParameters& p) { return std::make_unique<Voices>(p); });
        ScriptedModelRegistry::add("Nemotron3ScriptedSplit",
                                   [](const ScriptedParameters& p) { return std::make_unique<Split>(p); });
    });
}

std::map<std::string, std::string> common(const Nemotron3Config& config, const ScriptedOptions& options) {
    // packed is the same in every graph kind, so Graph sizes its outputs from it.
    return {{"packed", std::to_string(config.packedFrames())},
            {"type", options.type},
            {"refuses", options.refusesBackings ? "1" : "0"},
            {"short", options.shortPredictions ? "1" : "0"}};
}

}  // namespace

ScriptedFunction monolithicFunction(const Nemotron3Config& config, const ScriptedOptions& options) {
    registerModels();
    auto values = common(config, options);
    values["chunkMel"] = std::to_string(config.chunkMelFrames());
    values["cache"] = std::to_string(config.spkcacheLen);
    values["fifo"] = std::to_string(config.fifoLen);
    values["encFrames"] = std::to_string(config.chunkEncFrames());
    values["embeddings"] = options.embeddings ? "1" : "0";
    // The step fails when the fifo length equals this value.
    values["failAtFifoLength"] = std::to_string(options.failAtFifoLength);
    return {"Nemotron3ScriptedMono", ScriptedParameters(values)};
}

ScriptedFunction voicesFunction(const Nemotron3Config& config, int voices) {
    // Starts from the monolithic parameters with default options, then renames the model and adds
    // the voice count.
    auto function = monolithicFunction(config);
    function.model = "Nemotron3ScriptedVoices";
    auto values = function.parameters.values();
    values["voices"] = std::to_string(voices);
    function.parameters = ScriptedParameters(values);
    return function;
}

ScriptedFunction splitFunction(const Nemotron3Config& config, const ScriptedOptions& options) {
    registerModels();
    // A split graph takes only the shared parameters, since its input sizes come from packed
    // alone.
    return {"Nemotron3ScriptedSplit", ScriptedParameters(common(config, options))};
}

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, &values[i], 4);
        // Writes each float's bit pattern least significant byte first, whatever the host order.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xff);
    }
    return bytes;
}

std::vector<float> knownProjection() {
    std::vector<float> values(1024 * 512);
    for (std::int64_t k = 0; k < 1024; ++k) {
        for (std::int64_t d = 0; d < 512; ++d) {
            // Row-major 1024 × 512 values in eighths from -5/8 to 5/8; e.g. k = 0, d = 1 gives (3
            // - 5) / 8 = -0.25.
            values[static_cast<std::size_t>(k * 512 + d)] = static_cast<float>((7 * k + 3 * d) % 11 - 5) / 8.0F;
        }
    }
    return values;
}

void writeModelFolder(const std::filesystem::path& folder, const Nemotron3Config& config,
                      const ScriptedOptions& options) {
    std::filesystem::create_directories(folder);
    writeScriptedBundle(folder / config.modelFileName,
                        config.splitGraph ? splitFunction(config, options) : monolithicFunction(config, options));
    std::vector<float> silence(512);
    // The silence embedding is 0, -1/512, … down to -511/512.
    for (std::size_t i = 0; i < silence.size(); ++i) silence[i] = -static_cast<float>(i) / 512.0F;
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << floatBytes(silence);
    // The projection file is written only for a split graph.
    if (config.splitGraph) std::ofstream(folder / "pre_encode_proj_t.bin", std::ios::binary) << floatBytes(knownProjection());
}

}  // namespace nemotron3test
