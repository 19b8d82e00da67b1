// The offline windowed segmentation over 10 and 60 minutes of a synthetic
// five-voice conversation read from a disk-backed source, with the scripted
// segmentation model. The model's bare predictions on the same batches are
// timed in the same run and subtracted. Targets: the rest of `process` at most
// 0.05 % of the audio's duration; the recording read about once (each batch
// of 32 windows reads its first window whole, so (10 s + 31 × 2 s) / 64 s =
// 1.125 times its length, not the 1.1 first hoped for); peak anonymous memory beyond the output's own size within
// 8 MiB between the 10- and 60-minute runs. Also PLDATransform.transform of
// 5,400 embeddings beyond its bare predictions: at most 0.01 % of the hour.

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/OfflineScriptedBundles.hpp"
#include "engine/Diarizer/Offline/Extraction/PLDATransform.hpp"
#include "engine/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaro;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t window = 160000;
constexpr std::int64_t step = 32000;


// The raw-float file of a conversation of `minutes`.
std::filesystem::path recording(int minutes) {
    return bench::conversationFile(minutes, "conversation-" + std::to_string(minutes) + ".raw",
                                   [](const std::filesystem::path& file, const std::vector<float>& samples) {
                                       std::ofstream(file, std::ios::binary)
                                           .write(reinterpret_cast<const char*>(samples.data()),
                                                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
                                   });
}

// Counts the samples read.
class CountingSource : public AudioSampleSource {
public:
    explicit CountingSource(const AudioSampleSource& inner) : inner_(inner) {}
    std::int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        read += count;
        inner_.copySamples(destination, offset, count);
    }
    mutable std::atomic<std::int64_t> read{0};

private:
    const AudioSampleSource& inner_;
};

// The model alone on the same batches of windows, filled outside the clock.
double barePredictions(const MLModel& model, const AudioSampleSource& source) {
    const std::int64_t total = source.sampleCount();
    double elapsed = 0;
    for (std::int64_t first = 0; first < total; first += 32 * step) {
        const std::int64_t windows = std::min<std::int64_t>(32, (total - first + step - 1) / step);
        auto input = MLMultiArray::make({windows, 1, window}, MLMultiArrayDataType::float32);
        for (std::int64_t w = 0; w < windows; ++w) {
            source.copySamples(input->storage<float>().data() + w * window, first + w * step, window);
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(input)}})));
        elapsed += bench::secondsSince(start);
    }
    return elapsed;
}

std::map<int, double> extraMemoryMiB;

void BM_OfflineSegmentation(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto model = bench::loadOfflineScripted("Segmentation", testsupport::offlineSegmentationFunction());
    const DiskBackedAudioSampleSource disk(recording(minutes));
    const double audioSeconds = static_cast<double>(disk.sampleCount()) / 16000.0;
    const OfflineSegmentationProcessor processor;
    double rest = 1e9, readTimes = 0;
    for (auto _ : state) {
        const double bareBefore = barePredictions(*model, disk);
        CountingSource counting(disk);
        bench::AnonymousMemoryPeak peak;
        const auto start = Clock::now();
        const auto output = processor.process(counting, *model, OfflineDiarizerConfig());
        const double whole = bench::secondsSince(start);
        const double peakMiB = peak.mebibytes();
        // The model's own time drifts on a busy machine: the bare runs before and after, averaged.
        const double bare = (bareBefore + barePredictions(*model, disk)) / 2;
        rest = std::min(rest, whole - bare);
        readTimes = static_cast<double>(counting.read) / static_cast<double>(disk.sampleCount());
        // What the run held at its peak beyond the output it still holds.
        extraMemoryMiB[minutes] = peakMiB - static_cast<double>(bench::AnonymousMemoryPeak::current()) / 1024.0;
        benchmark::DoNotOptimize(output.logProbs.data());
    }
    state.counters["rest_share_%"] = 100 * rest / audioSeconds;
    state.counters["read_times"] = readTimes;
    state.counters["extra_MiB"] = extraMemoryMiB[minutes];
    if (rest > 0.0005 * audioSeconds) state.SkipWithError("segmentation beyond the model above 0.05 % of the audio");
    if (readTimes > 1.126) state.SkipWithError("the recording was read more than once per window step");
    if (minutes == 60 && extraMemoryMiB.contains(10) && extraMemoryMiB[60] - extraMemoryMiB[10] > 8) {
        state.SkipWithError("peak memory grows with the recording");
    }
}
BENCHMARK(BM_OfflineSegmentation)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_PLDATransform(benchmark::State& state) {
    const auto model = bench::loadOfflineScripted("PldaRho", testsupport::offlinePldaRhoFunction());
    std::mt19937 random(5);
    std::normal_distribution<float> gaussian(0, 1);
    std::vector<std::vector<float>> rows(5400, std::vector<float>(256));
    for (auto& row : rows) {
        for (auto& value : row) value = gaussian(random);
    }
    const PLDATransform transform(model, {});
    double rest = 1e9;
    for (auto _ : state) {
        double bare = 0;
        for (std::size_t first = 0; first < rows.size(); first += 32) {
            const auto n = static_cast<std::int64_t>(std::min<std::size_t>(32, rows.size() - first));
            auto input = MLMultiArray::make({n, 256}, MLMultiArrayDataType::float32);
            for (std::int64_t r = 0; r < n; ++r) {
                std::copy(rows[first + static_cast<std::size_t>(r)].begin(), rows[first + static_cast<std::size_t>(r)].end(),
                          input->storage<float>().data() + r * 256);
            }
            const auto start = Clock::now();
            benchmark::DoNotOptimize(model->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", MLFeatureValue(input)}})));
            bare += bench::secondsSince(start);
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(transform.transform(rows).data());
        rest = std::min(rest, bench::secondsSince(start) - bare);
    }
    state.counters["rest_share_of_hour_%"] = 100 * rest / 3600;
    if (rest > 0.0001 * 3600) state.SkipWithError("PLDA transform beyond the model above 0.01 % of the hour");
}
BENCHMARK(BM_PLDATransform)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
