// The offline embedding extraction over 10 and 60 minutes of windows (1,800
// windows for the hour, three clean local speakers each: 5,400 embeddings)
// with the scripted FBank, Embedding and PldaRho models. The models' bare
// predictions on the same inputs are timed in the same run and subtracted.
// Targets: the rest (window copy, silence counts, re-centring, masks,
// transposition, interpolation, batching) at most 0.1 % of the audio's
// duration; the pooled mask buffers the same objects from window to window;
// peak anonymous memory beyond the results' own size within 8 MiB between
// the 10- and 60-minute runs (the streaming form over a channel filled before
// the clock).

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/OfflineScriptedBundles.hpp"
#include "engine/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaro;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

constexpr std::int64_t frames = 589;


const std::vector<float>& audio(int minutes) {
    static std::map<int, std::vector<float>> made;
    if (!made.contains(minutes)) {
        testsupport::SyntheticConversationOptions options;
        options.seed = static_cast<std::uint64_t>(minutes + 100);
        options.durationSeconds = minutes * 60.0 + 8;
        made.emplace(minutes, testsupport::SyntheticConversation(options).samples());
    }
    return made.at(minutes);
}

// Windows every 2 s, each with three local speakers over thirds of its frames.
SegmentationOutput segmentation(int minutes) {
    SegmentationOutput output;
    output.numChunks = minutes * 30;
    output.numFrames = frames;
    output.numSpeakers = 3;
    output.frameDuration = 10.0 / frames;
    std::vector<std::vector<float>> weights(frames, std::vector<float>(3, 0.0f));
    for (std::int64_t f = 0; f < frames; ++f) weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(std::min<std::int64_t>(f / 196, 2))] = 1;
    for (std::int64_t i = 0; i < output.numChunks; ++i) {
        output.chunkOffsets.push_back(2.0 * static_cast<double>(i));
        output.speakerWeights.push_back(weights);
    }
    return output;
}

struct Models {
    std::shared_ptr<const MLModel> fbank = bench::loadOfflineScripted("FBank", testsupport::offlineFbankFunction());
    std::shared_ptr<const MLModel> embedding = bench::loadOfflineScripted("Embedding", testsupport::offlineEmbeddingFunction());
    std::shared_ptr<const MLModel> plda = bench::loadOfflineScripted("PldaRho", testsupport::offlinePldaRhoFunction());
};

// The three models alone on the run's inputs: FBank batches of 32 windows, one
// embedding prediction per result, PldaRho batches of 32; inputs built outside the clock.
double barePredictions(const Models& models, const OfflineEmbeddingExtractor& extractor,
                       const std::vector<TimedEmbedding>& results, const std::vector<float>& samples) {
    double elapsed = 0;
    std::vector<std::shared_ptr<MLMultiArray>> features;
    const std::int64_t windows = results.empty() ? 0 : results.back().chunkIndex + 1;
    for (std::int64_t first = 0; first < windows; first += 32) {
        std::vector<std::shared_ptr<const platform::ml::MLFeatureProvider>> batch;
        for (std::int64_t w = first; w < std::min(first + 32, windows); ++w) {
            const auto start = static_cast<std::size_t>(w * 32000);
            const auto input = extractor.prepareFbankInput(samples.data() + start,
                                                           std::min<std::int64_t>(160000, static_cast<std::int64_t>(samples.size() - start)));
            batch.push_back(std::make_shared<ZeroCopyDiarizerFeatureProvider>(
                platform::ml::MLFeatureDictionary{{"audio", MLFeatureValue(input)}}));
        }
        const auto start = Clock::now();
        for (auto& output : models.fbank->predictions(batch)) features.push_back(output->featureValue("fbank_features")->multiArrayValue());
        elapsed += bench::secondsSince(start);
    }
    for (std::size_t first = 0; first < results.size(); first += 32) {
        const auto n = static_cast<std::int64_t>(std::min<std::size_t>(32, results.size() - first));
        auto rows = MLMultiArray::make({n, 256}, MLMultiArrayDataType::float32);
        for (std::int64_t r = 0; r < n; ++r) {
            const auto& result = results[first + static_cast<std::size_t>(r)];
            const auto weights = extractor.prepareWeightsInput(result.frameWeights);
            const auto start = Clock::now();
            benchmark::DoNotOptimize(models.embedding->prediction(ZeroCopyDiarizerFeatureProvider(
                {{"fbank_features", MLFeatureValue(features[static_cast<std::size_t>(result.chunkIndex)])},
                 {"weights", MLFeatureValue(weights)}})));
            elapsed += bench::secondsSince(start);
            std::copy(result.embedding256.begin(), result.embedding256.end(), rows->storage<float>().data() + r * 256);
        }
        const auto start = Clock::now();
        benchmark::DoNotOptimize(models.plda->prediction(ZeroCopyDiarizerFeatureProvider({{"embeddings", MLFeatureValue(rows)}})));
        elapsed += bench::secondsSince(start);
    }
    return elapsed;
}

// The results' own size: their arrays and the allocator's header on each.
double resultMiB(const std::vector<TimedEmbedding>& results) {
    double bytes = static_cast<double>(results.capacity() * sizeof(TimedEmbedding));
    for (const auto& result : results) {
        bytes += static_cast<double>(result.frameWeights.capacity() * sizeof(float) +
                                     result.embedding256.capacity() * sizeof(float) +
                                     result.rho128.capacity() * sizeof(double) + 3 * 16);
    }
    return bytes / 1048576.0;
}

std::map<int, double> extraMemoryMiB;

void BM_OfflineEmbedding(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const Models models;
    const auto extractor = OfflineEmbeddingExtractor::make(models.fbank, models.embedding,
                                                           PLDATransform(models.plda, {}), OfflineDiarizerConfig());
    const auto& samples = audio(minutes);
    const auto windows = segmentation(minutes);
    const double audioSeconds = minutes * 60.0;
    const std::string poolKey = "offline_embedding_row_major_589_3";
    double rest = 1e9;
    bool samePool = false;
    for (auto _ : state) {
        // The streaming form over a source and a channel filled before the clock.
        const ArrayAudioSampleSource source(samples);
        SegmentationChunkChannel channel;
        for (std::int64_t i = 0; i < windows.numChunks; ++i) {
            channel.put({i, windows.chunkOffsets[static_cast<std::size_t>(i)], windows.frameDuration, {},
                         windows.speakerWeights[static_cast<std::size_t>(i)]});
        }
        channel.finish();
        const long before = bench::AnonymousMemoryPeak::current();
        bench::AnonymousMemoryPeak peak;
        const auto start = Clock::now();
        const auto results = extractor.extractEmbeddings(source, channel);
        const double whole = bench::secondsSince(start);
        const double peakMiB = peak.mebibytes();
        extraMemoryMiB[minutes] = peakMiB - static_cast<double>(before) / 1024.0 - resultMiB(results);
        const void* pooled = extractor.memoryOptimizer()->getPooledBuffer(poolKey, {frames, 3}, MLMultiArrayDataType::float32)->dataPointer();
        extractor.extractEmbeddings(std::vector<float>(samples.begin(), samples.begin() + 160000 * 2),
                                    segmentation(1));
        samePool = pooled == extractor.memoryOptimizer()->getPooledBuffer(poolKey, {frames, 3}, MLMultiArrayDataType::float32)->dataPointer();
        const double bare = barePredictions(models, extractor, results, samples);
        rest = std::min(rest, whole - bare);
        state.counters["whole_s"] = whole;
        state.counters["bare_s"] = bare;
        if (static_cast<std::int64_t>(results.size()) != 3 * windows.numChunks) state.SkipWithError("a mask was rejected");
    }
    state.counters["rest_share_%"] = 100 * rest / audioSeconds;
    state.counters["extra_MiB"] = extraMemoryMiB[minutes];
    if (!samePool) state.SkipWithError("the mask buffers were not reused");
    if (rest > 0.001 * audioSeconds) state.SkipWithError("extraction beyond the models above 0.1 % of the audio");
    if (minutes == 60 && extraMemoryMiB.contains(10) && extraMemoryMiB[60] - extraMemoryMiB[10] > 8) {
        state.SkipWithError("peak memory grows with the recording");
    }
}
BENCHMARK(BM_OfflineEmbedding)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
