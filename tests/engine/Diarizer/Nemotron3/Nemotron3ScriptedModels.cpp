/*
 * Builds two fake diarization graphs for tests and registers them with the scripted-model
 * registry. Their outputs echo chosen input values, so a test can tell which input row landed in
 * which output row. Graph declares the two prediction outputs and writes each packed row once at
 * frame rate and eight times on the 10 ms grid. Monolithic fills those rows from the speaker
 * cache, FIFO and mel chunk inputs, and Split fills them from the packed embeddings, attention
 * bias and output mask. monolithicFunction and splitFunction turn a Nemotron3Config and
 * ScriptedOptions into registry parameters, and writeModelFolder writes such a bundle next to a
 * silence embedding and, for the split graph, a projection file.
 */
#include "tests/engine/Diarizer/Nemotron3/Nemotron3ScriptedModels.hpp"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

using namespace platform::ml;
using tessaro::Nemotron3Config;

namespace nemotron3test {
namespace {

// Widths of a prediction row, an embedding row and a mel frame. All arrays here are flat and
// row-major, so element (row, column) sits at row times the width plus column.
constexpr std::int64_t S = 8;
constexpr std::int64_t D = 512;
constexpr std::int64_t bins = 128;

// Only the exact text float16 selects half precision; any other value gives float32 outputs.
MLMultiArrayDataType typeOf(const ScriptedParameters& parameters) {
    return parameters.text("type") == "float16" ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
}

double at(const MLMultiArray& array, std::int64_t index) { return array.value(index); }

class Graph : public ScriptedModel {
protected:
    explicit Graph(const ScriptedParameters& parameters)
        : packed_(parameters.integer("packed", 0)),
          refuses_(parameters.text("refuses") == "1"),
          type_(typeOf(parameters)) {
        description_.outputDescriptionsByName = {
            {"speaker_preds", multiArrayFeature("speaker_preds", type_, {1, packed_, S})},
            {"speaker_preds_10ms", multiArrayFeature("speaker_preds_10ms", type_, {1, packed_ * 8, S})}};
        // With refuses set, the 10 ms output's row count is declared open-ended, and
        // writePredictions then emits eight rows more than packed times 8.
        if (refuses_) {
            auto& hires = description_.outputDescriptionsByName["speaker_preds_10ms"];
            hires.multiArrayConstraint->sizeRanges = {{1, 1}, {1, std::nullopt}, {S, S}};
        }
    }

    // Rows of 8 values in packed order.
    void writePredictions(const std::vector<double>& rows, MLPredictionOutputs& outputs) const {
        MLMultiArray& preds = outputs.array("speaker_preds", {1, packed_, S});
        const std::int64_t extra = refuses_ ? 1 : 0;
        // The extra eight rows exist only when refuses is set, and the loop below never writes
        // them.
        MLMultiArray& hires = outputs.array("speaker_preds_10ms", {1, (packed_ + extra) * 8, S});
        for (std::int64_t i = 0; i < packed_ * S; ++i) preds.setValue(i, rows[static_cast<std::size_t>(i)]);
        // Each packed row is copied to its eight 10 ms rows: 10 ms row 13 takes packed row 13 / 8
        // = 1.
        for (std::int64_t r = 0; r < packed_ * 8; ++r) {
            for (std::int64_t s = 0; s < S; ++s) hires.setValue(r * S + s, rows[static_cast<std::size_t>(r / 8 * S + s)]);
        }
    }

    std::int64_t packed_;
    bool refuses_;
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
        // Throws when the FIFO length input equals failAtFifoLength, which makes one chosen step
        // fail.
        if (f == failAtFifoLength_) throw std::runtime_error("The scripted Nemotron 3 step failed");
        // Mel frames round up to packed rows: 65 mel frames give (65 + 7) / 8 = 9 rows, and so do
        // 72.
        const std::int64_t valid = (melLength + 7) / 8;
        std::vector<double> rows(static_cast<std::size_t>(packed_ * S), 0.0);
        // Packed rows are cache rows, then FIFO rows, then valid chunk rows, and each prediction
        // echoes the first eight values of its source row; for chunk row j that source is mel
        // frame 8j. With m = 2 and f = 3, row 6 reads mel frame (6 - 2 - 3) * 8 = 8. Rows past m +
        // f + valid stay zero.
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
        // Encoder frame u takes 512 consecutive chunk values starting at mel frame 8u, which span
        // mel frames 8u to 8u + 3 because a mel frame holds 128 values.
        MLMultiArray& embs = outputs.array("chunk_pre_encode_embs", {1, encFrames_, D});
        for (std::int64_t u = 0; u < encFrames_; ++u) {
            for (std::int64_t d = 0; d < D; ++d) embs.setValue(u * D + d, at(chunk, u * 8 * bins + d));
        }
    }

private:
    std::int64_t chunkMel_, cache_, fifo_, encFrames_;
    bool embeddings_;
    std::int64_t failAtFifoLength_;
};

// Fake split graph: its inputs arrive already packed, and each output row reports what the engine
// sent for that packed position.
class Split : public Graph {
public:
    explicit Split(const ScriptedParameters& p) : Graph(p) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName = {
            {"packed", multiArrayFeature("packed", f32, {1, packed_, D})},
            {"attn_bias", multiArrayFeature("attn_bias", f32, {1, 1, 1, packed_})},
            {"output_mask", multiArrayFeature("output_mask", f32, {1, packed_, 1})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto& packed = *inputs.featureValue("packed")->multiArrayValue();
        const auto& bias = *inputs.featureValue("attn_bias")->multiArrayValue();
        const auto& mask = *inputs.featureValue("output_mask")->multiArrayValue();
        std::vector<double> rows(static_cast<std::size_t>(packed_ * S));
        // Columns 0 to 5 echo the packed embedding row, column 6 holds that row's attention bias
        // and column 7 its output mask, so one prediction row shows all three inputs.
        for (std::int64_t r = 0; r < packed_; ++r) {
            for (std::int64_t s = 0; s < 6; ++s) rows[static_cast<std::size_t>(r * S + s)] = at(packed, r * D + s);
            rows[static_cast<std::size_t>(r * S + 6)] = at(bias, r);
            rows[static_cast<std::size_t>(r * S + 7)] = at(mask, r);
        }
        writePredictions(rows, outputs);
    }
};

void registerModels() {
    // Registration runs once per process, however often the function builders are called.
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptedModelRegistry::add("Nemotron3ScriptedMono",
                                   [](const ScriptedParameters& p) { return std::make_unique<Monolithic>(p); });
        ScriptedModelRegistry::add("Nemotron3ScriptedSplit",
                                   [](const ScriptedParameters& p) { return std::make_unique<Split>(p); });
    });
}

// Parameters that both graphs read. Values travel as text, with booleans as 1 or 0.
std::map<std::string, std::string> common(const Nemotron3Config& config, const ScriptedOptions& options) {
    return {{"packed", std::to_string(config.packedFrames())},
            {"type", options.type},
            {"refuses", options.refusesBackings ? "1" : "0"}};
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
    values["failAtFifoLength"] = std::to_string(options.failAtFifoLength);
    return {"Nemotron3ScriptedMono", ScriptedParameters(values)};
}

ScriptedFunction splitFunction(const Nemotron3Config& config, const ScriptedOptions& options) {
    registerModels();
    return {"Nemotron3ScriptedSplit", ScriptedParameters(common(config, options))};
}

// Serializes each float's bit pattern least significant byte first, so the bytes do not depend on
// the host's byte order.
std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, &values[i], 4);
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xff);
    }
    return bytes;
}

std::vector<float> knownProjection() {
    std::vector<float> values(1024 * 512);
    for (std::int64_t k = 0; k < 1024; ++k) {
        for (std::int64_t d = 0; d < 512; ++d) {
            // Each value is ((7k + 3d) mod 11 - 5) / 8, so values lie in -5/8 to 5/8 and are exact
            // in float; k = 1, d = 0 gives 2/8 = 0.25.
            values[static_cast<std::size_t>(k * 512 + d)] = static_cast<float>((7 * k + 3 * d) % 11 - 5) / 8.0F;
        }
    }
    return values;
}

void writeModelFolder(const std::filesystem::path& folder, const Nemotron3Config& config,
                      const ScriptedOptions& options) {
    // The bundle takes its name from config.modelFileName and is built as the split or monolithic
    // fake to match config.splitGraph.
    std::filesystem::create_directories(folder);
    writeScriptedBundle(folder / config.modelFileName,
                        config.splitGraph ? splitFunction(config, options) : monolithicFunction(config, options));
    std::vector<float> silence(512);
    // Silence value i is -i/512, running 0, -1/512, down to -511/512, so every position holds a
    // distinct value.
    for (std::size_t i = 0; i < silence.size(); ++i) silence[i] = -static_cast<float>(i) / 512.0F;
    std::ofstream(folder / "learnable_sil_emb.bin", std::ios::binary) << floatBytes(silence);
    // Only the split graph gets the projection file; the monolithic folder holds just the bundle
    // and the silence embedding.
    if (config.splitGraph) std::ofstream(folder / "pre_encode_proj_t.bin", std::ios::binary) << floatBytes(knownProjection());
}

}  // namespace nemotron3test
