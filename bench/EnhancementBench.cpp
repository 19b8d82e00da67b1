// Overhead of the LocalVQE stream and the FSMN detector outside their model
// calls, with the scripted models of the tests: the bare predictions on inputs
// of the same shapes are timed in the same run and subtracted. Targets, as
// shares of the audio time: stream at 256 samples per call at most 0.2 %, at
// 4096 at most 0.05 %; two threads on one stream at most 1 %; FSMN detection
// over one hour at most 0.02 %.

#include "engine/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "engine/VAD/Fsmn/FsmnVadManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/Enhancement/LocalVQE/ScriptedLocalVqeModel.hpp"
#include "tests/engine/VAD/Fsmn/ScriptedFsmnModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<float> noise(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 99;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = (static_cast<float>(state >> 8) / 8388608.0f - 1.0f) * 0.3f;
    }
    return samples;
}

std::shared_ptr<platform::ml::MLModel> vqeModel(std::int64_t block) {
    vqetest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "vqe.mlmodelc",
                                      {"scripted-localvqe", {{"block", std::to_string(block)}}});
    return platform::ml::MLModel::load(folder / "vqe.mlmodelc");
}

double bareVqe(const platform::ml::MLModel& model, std::int64_t block, std::size_t calls) {
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"mic", MLMultiArray::make({1, block}, MLMultiArrayDataType::float32)},
         {"ref", MLMultiArray::make({1, block}, MLMultiArrayDataType::float32)},
         {"in_delay", MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32)}}));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(model.prediction(inputs));
    return seconds(start);
}

void report(benchmark::State& state, double overhead, double audioSeconds, double target) {
    const double share = std::max(0.0, overhead) / audioSeconds;
    state.counters["overhead_share_pct"] = share * 100;
    state.counters["target_met"] = share <= target ? 1 : 0;
}

// Ten minutes of audio in pieces of 1000 samples.
void BM_LocalVqeStream(benchmark::State& state) {
    const std::int64_t block = state.range(0);
    const auto model = vqeModel(block);
    const auto audio = noise(16000 * 600);
    const std::vector<float> reference(1000, 0.0f);
    tessaro::LocalVqeStream stream(model, block);
    double total = 0, bare = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t offset = 0; offset + 1000 <= audio.size(); offset += 1000) {
            benchmark::DoNotOptimize(stream.enhance(std::span(audio).subspan(offset, 1000), reference));
        }
        benchmark::DoNotOptimize(stream.flush());
        total += seconds(start);
        bare += bareVqe(*model, block, audio.size() / static_cast<std::size_t>(block) + 1);
    }
    report(state, (total - bare) / state.iterations(), 600, block == 256 ? 0.002 : 0.0005);
}
BENCHMARK(BM_LocalVqeStream)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(2);

// Two threads feed one stream in turns through its gate.
void BM_LocalVqeStreamTwoThreads(benchmark::State& state) {
    const auto model = vqeModel(256);
    const auto audio = noise(16000 * 300);
    const std::vector<float> reference(1000, 0.0f);
    tessaro::LocalVqeStream stream(model, 256);
    double total = 0, bare = 0;
    for (auto _ : state) {
        const auto feed = [&] {
            for (std::size_t offset = 0; offset + 1000 <= audio.size(); offset += 1000) {
                benchmark::DoNotOptimize(stream.enhance(std::span(audio).subspan(offset, 1000), reference));
            }
        };
        const auto start = Clock::now();
        std::thread a(feed), b(feed);
        a.join();
        b.join();
        total += seconds(start);
        bare += bareVqe(*model, 256, 2 * audio.size() / 256);
        stream.reset();
    }
    report(state, (total - bare) / state.iterations(), 600, 0.01);
}
BENCHMARK(BM_LocalVqeStreamTwoThreads)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FsmnDetectOneHour(benchmark::State& state) {
    fsmntest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "FsmnVadPreprocessor.mlmodelc", {"fsmn-preprocessor", {}});
    platform::ml::writeScriptedBundle(folder / "FsmnVad.mlmodelc", {"fsmn-scorer", {}});
    auto models = tessaro::FsmnVadModels::load(folder.path());
    tessaro::FsmnVadManager manager(models);
    const auto audio = noise(16000 * 3600);
    const auto windows = audio.size() / 487680 + 1;
    double total = 0, bare = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager.detect(audio));
        total += seconds(start);
        const auto bareStart = Clock::now();
        for (std::size_t i = 0; i < windows; ++i) {
            const auto waveform = MLMultiArray::make({1, 488320}, MLMultiArrayDataType::float32);
            const platform::ml::MLDictionaryFeatureProvider pre(platform::ml::multiArrayFeatures({{"waveform", waveform}}));
            benchmark::DoNotOptimize(models.preprocessor->prediction(pre));
            const auto feats = MLMultiArray::make({1, 3072, 400}, MLMultiArrayDataType::float32);
            const platform::ml::MLDictionaryFeatureProvider scorer(platform::ml::multiArrayFeatures({{"feats", feats}}));
            benchmark::DoNotOptimize(models.scorer->prediction(scorer));
        }
        bare += seconds(bareStart);
    }
    report(state, (total - bare) / state.iterations(), 3600, 0.0002);
}
BENCHMARK(BM_FsmnDetectOneHour)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
