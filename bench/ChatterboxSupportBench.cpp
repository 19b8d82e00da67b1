// The Chatterbox support code beside its anchors in the same run:
// - seeding the multilingual decode state (2 × 30 × 2,097,152 values) from
//   float32 and float16 cache outputs, against a memcpy of the source bytes;
// - loading a 50276 × 768 table stored as F32 and F16, against one read of the file;
// - 4,320,000 Gaussian draws, against the same arithmetic written inline.
#include "engine/TTS/Chatterbox/Assets/ChatterboxTables.hpp"
#include "engine/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "engine/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "engine/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "engine/TTS/Chatterbox/Pipeline/SplitMix64.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "tests/support/SafetensorsWriter.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

using namespace platform::ml;

namespace {

// Layer count and per-layer element count shared by the state description and the seeding call.
constexpr std::int64_t layers = tessaro::ChatterboxConstants::layerCount;
constexpr std::int64_t layerElements = tessaro::ChatterboxConstants::layerStateElements;

// One float16 entry of layerElements values per layer for each of the kv_k_ and kv_v_ prefixes,
// keyed by name.
std::map<std::string, MLFeatureDescription> cacheStates() {
    std::map<std::string, MLFeatureDescription> states;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        for (const std::string prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = prefix + std::to_string(layer);
            states[name] = multiArrayFeature(name, MLMultiArrayDataType::float16, {layerElements});
        }
    }
    return states;
}

std::shared_ptr<MLMultiArray> cache(MLMultiArrayDataType type) {
    // Per layer, 2 × 16 × 1,024 × 64 = 2,097,152 values, in the given element type.
    auto array = MLMultiArray::make({layers, 2, 16, 1024, 64}, type);
    std::memset(array->dataPointer(), 0x3c, array->byteCount());  // ones in both precisions' high bytes
    return array;
}

// The decode state and both sources are built once, so each iteration times only the seeding into
// the same state.
void seedState(benchmark::State& state, MLMultiArrayDataType type) {
    MLState decodeState(cacheStates());
    const auto keys = cache(type);
    const auto values = cache(type);
    for (auto _ : state) {
        tessaro::ChatterboxMLSupport::seedState(decodeState, *keys, *values, layers, layerElements);
    }
    // Counts both source arrays, so the float32 case reports twice the float16 bytes for the same
    // element count.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * keys->byteCount()));
}

void BM_SeedStateFromFloat32(benchmark::State& state) { seedState(state, MLMultiArrayDataType::float32); }
void BM_SeedStateFromFloat16(benchmark::State& state) { seedState(state, MLMultiArrayDataType::float16); }

// The anchor copies both sources back to back into one buffer, the same byte count seedState
// reports.
void copySource(benchmark::State& state, MLMultiArrayDataType type) {
    const auto keys = cache(type);
    const auto values = cache(type);
    std::vector<char> target(2 * keys->byteCount());
    for (auto _ : state) {
        std::memcpy(target.data(), keys->dataPointer(), keys->byteCount());
        std::memcpy(target.data() + keys->byteCount(), values->dataPointer(), values->byteCount());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(target.size()));
}

void BM_MemcpyFloat32Source(benchmark::State& state) { copySource(state, MLMultiArrayDataType::float32); }
void BM_MemcpyFloat16Source(benchmark::State& state) { copySource(state, MLMultiArrayDataType::float16); }

// Both forms of the table, written once and removed when the program ends.
class TableFiles {
public:
    // Members initialise in declaration order, so the F32 file is written before the F16 one.
    TableFiles() : single_(write(false)), half_(write(true)) {}
    ~TableFiles() {
        std::error_code ignored;
        std::filesystem::remove(single_, ignored);
        std::filesystem::remove(half_, ignored);
    }
    const std::filesystem::path& file(bool half) const { return half ? half_ : single_; }

private:
    static std::filesystem::path write(bool half) {
        const auto path = std::filesystem::temp_directory_path() /
                          ("chatterbox-bench-" + std::to_string(getpid()) + (half ? "-f16" : "-f32") + ".safetensors");
        // 50,276 × 768 = 38,611,968 floats, about 147 MiB as F32 and 74 MiB as F16. Each value is
        // k/64 with k below 977, which half precision holds exactly, so both files carry the same
        // numbers.
        std::vector<float> values(50276 * 768);
        for (std::size_t index = 0; index < values.size(); ++index) values[index] = static_cast<float>(index % 977) / 64.0F;
        testsupport::SafetensorsWriter writer;
        if (half) {
            writer.addF16("text_emb", {50276, 768}, values);
        } else {
            writer.addF32("text_emb", {50276, 768}, values);
        }
        // The returned path is the one the destructor later removes.
        return writer.write(path);
    }

    std::filesystem::path single_;
    std::filesystem::path half_;
};

// The static is built on the first call, before either benchmark's timed loop, so writing the
// files is never timed.
const std::filesystem::path& tableFile(bool half) {
    static const TableFiles files;
    return files.file(half);
}

void loadTable(benchmark::State& state, bool half) {
    const auto& file = tableFile(half);
    for (auto _ : state) {
        // The reader is built inside the loop, so each iteration opens and loads the whole file
        // again.
        const tessaro::SafetensorsFile reader(file);
        benchmark::DoNotOptimize(reader.table("text_emb").values.data());
    }
}

void readFile(benchmark::State& state, bool half) {
    const auto& file = tableFile(half);
    for (auto _ : state) {
        // Opening at the end lets tellg give the file size; the code then seeks back and reads
        // everything in one call.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::string data(static_cast<std::size_t>(in.tellg()), '\0');
        in.seekg(0);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
}

void BM_LoadTableF32(benchmark::State& state) { loadTable(state, false); }
void BM_ReadTableFileF32(benchmark::State& state) { readFile(state, false); }
void BM_LoadTableF16(benchmark::State& state) { loadTable(state, true); }
void BM_ReadTableFileF16(benchmark::State& state) { readFile(state, true); }

constexpr int vocoderNoise = 4'320'000;

// A fresh generator seeded with 42 makes every iteration draw the same sequence.
void BM_GaussianDraws(benchmark::State& state) {
    std::vector<float> noise(vocoderNoise);
    for (auto _ : state) {
        tessaro::SplitMix64 generator(42);
        for (float& value : noise) value = generator.gaussian();
        benchmark::DoNotOptimize(noise.data());
    }
}

void BM_GaussianInline(benchmark::State& state) {
    std::vector<float> noise(vocoderNoise);
    for (auto _ : state) {
        std::uint64_t seed = 42;
        const auto next = [&seed] {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
        };
        // Two uniforms per value; clamping u1 to 1e-12 keeps log away from zero and bounds each
        // value's magnitude at about 7.43.
        for (float& value : noise) {
            const double u1 = next();
            const double u2 = next();
            value = static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) *
                                       std::cos(2.0 * std::numbers::pi * u2));
        }
        benchmark::DoNotOptimize(noise.data());
    }
}

}  // namespace

// Each measured routine is registered directly before its anchor, so the pairs sit side by side in
// the report.
BENCHMARK(BM_SeedStateFromFloat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloat32Source)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedStateFromFloat16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFloat16Source)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTableF32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTableFileF32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTableF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTableFileF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianInline)->Unit(benchmark::kMillisecond);
