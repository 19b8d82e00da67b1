// Overhead of the LocalVQE stream and the FSMN detector outside their model
// calls, with the scripted models of the tests. Each round runs the engine and
// the bare predictions on the same inputs (the audio's blocks and windows), in
// alternating order, on the process's CPU clock; the overhead is the median of
// the rounds' differences. Targets, as shares of the audio time: stream at 256
// samples per call at most 0.2 %, at 4096 at most 0.05 %; two threads on one
// stream at most 1 %; FSMN detection over one hour at most 0.02 %.

#include "bench/OverheadRounds.hpp"
#include "engine/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "engine/VAD/Fsmn/FsmnVadManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/engine/Enhancement/LocalVQE/ScriptedLocalVqeModel.hpp"
#include "tests/engine/VAD/Fsmn/ScriptedFsmnModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <thread>
#include <vector>

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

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

// The model alone over the audio's whole blocks, `times` over, with a silent reference.
void bareVqe(const platform::ml::MLModel& model, std::int64_t block, std::span<const float> audio, int times = 1) {
    const auto mic = MLMultiArray::make({1, block}, MLMultiArrayDataType::float32);
    const platform::ml::MLDictionaryFeatureProvider inputs(platform::ml::multiArrayFeatures(
        {{"mic", mic},
         {"ref", MLMultiArray::make({1, block}, MLMultiArrayDataType::float32)},
         {"in_delay", MLMultiArray::make({1, 256}, MLMultiArrayDataType::float32)}}));
    const auto size = static_cast<std::size_t>(block);
    for (int time = 0; time < times; ++time) {
        for (std::size_t offset = 0; offset + size <= audio.size(); offset += size) {
            const auto piece = audio.subspan(offset, size);
            std::copy(piece.begin(), piece.end(), mic->storage<float>().begin());
            benchmark::DoNotOptimize(model.prediction(inputs));
        }
    }
}

// Ten minutes of audio in pieces of 1000 samples.
void BM_LocalVqeStream(benchmark::State& state) {
    const std::int64_t block = state.range(0);
    const auto model = vqeModel(block);
    const auto audio = noise(16000 * 600);
    const std::vector<float> reference(1000, 0.0f);
    tessaro::LocalVqeStream stream(model, block);
    bench::reportOverheadRounds(
        state, 600, block == 256 ? 0.002 : 0.0005,
        [&] {
            for (std::size_t offset = 0; offset + 1000 <= audio.size(); offset += 1000) {
                benchmark::DoNotOptimize(stream.enhance(std::span(audio).subspan(offset, 1000), reference));
            }
            benchmark::DoNotOptimize(stream.flush());
        },
        [&] { bareVqe(*model, block, audio); });
}
BENCHMARK(BM_LocalVqeStream)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(5);

// Two threads feed one stream in turns through its gate: ten minutes of audio in all.
void BM_LocalVqeStreamTwoThreads(benchmark::State& state) {
    const auto model = vqeModel(256);
    const auto audio = noise(16000 * 300);
    const std::vector<float> reference(1000, 0.0f);
    tessaro::LocalVqeStream stream(model, 256);
    bench::reportOverheadRounds(
        state, 600, 0.01,
        [&] {
            const auto feed = [&] {
                for (std::size_t offset = 0; offset + 1000 <= audio.size(); offset += 1000) {
                    benchmark::DoNotOptimize(stream.enhance(std::span(audio).subspan(offset, 1000), reference));
                }
            };
            std::thread a(feed), b(feed);
            a.join();
            b.join();
            stream.reset();
        },
        [&] { bareVqe(*model, 256, audio, 2); });
}
BENCHMARK(BM_LocalVqeStreamTwoThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

// A window of `scaled` as the preprocessor's input, without a copy.
std::shared_ptr<MLMultiArray> waveformOf(std::span<float> scaled) {
    return MLMultiArray::wrap(scaled.data(), scaled.size_bytes(), {1, static_cast<std::int64_t>(scaled.size())},
                              MLMultiArrayDataType::float32, {static_cast<std::int64_t>(scaled.size()), 1}, {});
}

// The scorer's input for one window as the manager makes it: the window's
// features zero-padded to their bucket.
std::shared_ptr<MLMultiArray> featsOf(const tessaro::FsmnVadModels& models, std::span<float> scaled) {
    const platform::ml::MLDictionaryFeatureProvider pre(platform::ml::multiArrayFeatures({{"waveform", waveformOf(scaled)}}));
    const auto features = models.preprocessor->prediction(pre)->featureValue("features")->multiArrayValue();
    const std::int64_t frames = features->shape()[1];
    const auto bucket = *std::ranges::find_if(tessaro::FsmnVadManager::buckets, [&](std::int64_t b) { return b >= frames; });
    const auto feats = MLMultiArray::make({1, bucket, 400}, MLMultiArrayDataType::float32);
    std::ranges::copy(features->storage<float>(), feats->storage<float>().begin());
    return feats;
}

// The two models alone once per window of the hour, as the manager cuts it,
// on inputs made before the rounds: the samples scaled as the manager scales
// them, and the scorer's features. The audio is stationary noise, so every
// full window is scored on the first one's features (the scorer's work
// depends only on which frames are padding); the short last window on its own.
class BareFsmn {
public:
    BareFsmn(const tessaro::FsmnVadModels& models, std::span<const float> audio) : models_(models), scaled_(audio.size()) {
        std::ranges::transform(audio, scaled_.begin(), [](float sample) { return sample * 32768.0f; });
        fullFeats_ = featsOf(models, window(0));
        lastFeats_ = featsOf(models, window(lastStart()));
    }

    void run() {
        const platform::ml::MLDictionaryFeatureProvider full(platform::ml::multiArrayFeatures({{"feats", fullFeats_}}));
        const platform::ml::MLDictionaryFeatureProvider last(platform::ml::multiArrayFeatures({{"feats", lastFeats_}}));
        for (std::size_t start = 0;; start += stride) {
            const platform::ml::MLDictionaryFeatureProvider pre(platform::ml::multiArrayFeatures({{"waveform", waveformOf(window(start))}}));
            benchmark::DoNotOptimize(models_.preprocessor->prediction(pre));
            benchmark::DoNotOptimize(models_.scorer->prediction(start == lastStart() ? last : full));
            if (start == lastStart()) break;
        }
    }

private:
    static constexpr std::size_t windowSize = tessaro::FsmnVadManager::windowSamples;
    static constexpr std::size_t stride = windowSize - 4 * tessaro::FsmnVadManager::frameSamples;

    std::size_t lastStart() const { return scaled_.size() <= windowSize ? 0 : (scaled_.size() - windowSize - 1) / stride * stride + stride; }
    std::span<float> window(std::size_t start) { return std::span(scaled_).subspan(start, std::min(windowSize, scaled_.size() - start)); }

    const tessaro::FsmnVadModels& models_;
    std::vector<float> scaled_;
    std::shared_ptr<MLMultiArray> fullFeats_, lastFeats_;
};

void BM_FsmnDetectOneHour(benchmark::State& state) {
    fsmntest::registerOnce();
    const testsupport::TemporaryFolder folder;
    platform::ml::writeScriptedBundle(folder / "FsmnVadPreprocessor.mlmodelc", {"fsmn-preprocessor", {}});
    platform::ml::writeScriptedBundle(folder / "FsmnVad.mlmodelc", {"fsmn-scorer", {}});
    auto models = tessaro::FsmnVadModels::load(folder.path());
    tessaro::FsmnVadManager manager(models);
    const auto audio = noise(16000 * 3600);
    BareFsmn bare(models, audio);
    bench::reportOverheadRounds(
        state, 3600, 0.0002, [&] { benchmark::DoNotOptimize(manager.detect(audio)); }, [&] { bare.run(); });
}
BENCHMARK(BM_FsmnDetectOneHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
