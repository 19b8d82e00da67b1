/*
 * Defines the Nemotron 3 presets as function-local statics, built through two helpers that fix the
 * geometry of the fast family and of the long-FIFO family. preset() resolves a name by first
 * stripping a "-int8" suffix and rewriting the model file name, then looking the name up in a
 * table of static presets and split-graph presets. The rest converts encoder-frame counts into
 * seconds and hub folders.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Config.hpp"

#include <tuple>
#include <utility>

namespace tessaro {
namespace {

constexpr std::string_view int8Suffix = "-int8";

// The fast family's geometry: right context 4, a 40-frame FIFO and update period.
Nemotron3Config fastFamily(std::int64_t chunkLen, std::string modelFileName, bool splitGraph) {
    // For fast (chunkLen 9), the chunk is 9+0+4 = 13 encoder frames and the packed sequence is
    // 40+264+13 = 317.
    return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, std::move(modelFileName), splitGraph);
}

// The long-FIFO family: FIFO as long as the cache, update period 222.
Nemotron3Config longFifo(std::int64_t chunkLen, std::int64_t rightContext, std::string modelFileName) {
    // For low (9, 4), the chunk is 13 encoder frames and the packed sequence is 264+264+13 = 541.
    return Nemotron3Config(chunkLen, 0, rightContext, 264, 264, 222, std::move(modelFileName), false);
}

std::string replacingEvery(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text. Because "_int8.mlmodelc" itself contains
    // ".mlmodelc", rescanning from `at` would match the replacement again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::optional<Nemotron3Config> tablePreset(std::string_view name) {
    // Names match exactly and are case-sensitive. A static preset is returned as a copy, so the
    // caller may change it.
    const std::pair<std::string_view, const Nemotron3Config& (*)()> statics[] = {
        {"offline", &Nemotron3Config::offline}, {"low", &Nemotron3Config::low},
        {"verylow", &Nemotron3Config::veryLow}, {"ultra", &Nemotron3Config::ultraLow},
        {"fast", &Nemotron3Config::fast},       {"fast24", &Nemotron3Config::fast24},
        {"fast32", &Nemotron3Config::fast32},   {"fast128", &Nemotron3Config::fast128},
        {"efficient", &Nemotron3Config::efficient}};
    for (const auto& [known, preset] : statics) {
        if (name == known) return preset();
    }
    // These exist only by name and are built on demand as fast-family configs with splitGraph set,
    // so their hub folder is "split".
    const std::tuple<std::string_view, std::int64_t, std::string_view> splits[] = {
        {"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc"},
        {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
        {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc"},
        {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
        {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc"},
        {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc"}};
    for (const auto& [known, chunkLen, file] : splits) {
        if (name == known) return fastFamily(chunkLen, std::string(file), true);
    }
    // An unknown name yields nullopt, and so does any name that still ends in "-int8" at this
    // point.
    return std::nullopt;
}

}  // namespace

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

const Nemotron3Config& Nemotron3Config::offline() {
    // Chunk 340 with right context 40 gives 380 encoder frames per chunk and a packed sequence of
    // 40+264+380 = 684.
    static const Nemotron3Config preset(340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false);
    return preset;
}

const Nemotron3Config& Nemotron3Config::low() {
    static const Nemotron3Config preset = longFifo(9, 4, "Nemotron3Diarizer_low.mlmodelc");
    return preset;
}

const Nemotron3Config& Nemotron3Config::veryLow() {
    static const Nemotron3Config preset = longFifo(6, 2, "Nemotron3Diarizer_verylow.mlmodelc");
    return preset;
}

const Nemotron3Config& Nemotron3Config::ultraLow() {
    // Chunk 3 with right context 1 gives 4 encoder frames, 0.24 s of chunk and 0.32 s of latency.
    static const Nemotron3Config preset = longFifo(3, 1, "Nemotron3Diarizer_ultra.mlmodelc");
    return preset;
}

const Nemotron3Config& Nemotron3Config::fast() {
    static const Nemotron3Config preset = fastFamily(9, "Nemotron3Diarizer_fast.mlmodelc", false);
    return preset;
}

const Nemotron3Config& Nemotron3Config::efficient() {
    static const Nemotron3Config preset = longFifo(48, 4, "Nemotron3Diarizer_efficient.mlmodelc");
    return preset;
}

const Nemotron3Config& Nemotron3Config::fast24() {
    static const Nemotron3Config preset = fastFamily(24, "Nemotron3Diarizer_fast24.mlmodelc", false);
    return preset;
}

const Nemotron3Config& Nemotron3Config::fast32() {
    static const Nemotron3Config preset = fastFamily(32, "Nemotron3Diarizer_fast32.mlmodelc", false);
    return preset;
}

const Nemotron3Config& Nemotron3Config::fast128() {
    static const Nemotron3Config preset = fastFamily(128, "Nemotron3Diarizer_fast128.mlmodelc", false);
    return preset;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    if (name.ends_with(int8Suffix)) {
        // For example, "fast-int8" resolves "fast" and yields the file
        // "Nemotron3Diarizer_fast_int8.mlmodelc". If the base name is unknown, control falls
        // through to the table with the full name, which gives nullopt.
        if (auto config = preset(name.substr(0, name.size() - int8Suffix.size()))) {
            config->modelFileName = replacingEvery(config->modelFileName, ".mlmodelc", "_int8.mlmodelc");
            return config;
        }
    }
    return tablePreset(name);
}

// Only splitGraph decides the folder; the int8 and w8a8 files share their graph's folder.
std::string Nemotron3Config::hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }

// Encoder frames times 8 mel frames of 10 ms each; for fast, 9 × 8 × 0.01 = 0.72 s.
double Nemotron3Config::chunkSeconds() const { return static_cast<double>(chunkLen * subsamplingFactor) * 0.01; }

// Adds the right context the model waits for: fast gives (9 + 4) × 0.08 = 1.04 s, and offline
// gives (340 + 40) × 0.08 = 30.4 s.
double Nemotron3Config::latencySeconds() const {
    return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
}

}  // namespace tessaro
