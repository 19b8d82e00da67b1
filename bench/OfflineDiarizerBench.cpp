// The whole offline diarization job over 10- and 60-minute 16 kHz WAV files
// of a synthetic five-voice conversation, with the scripted offline models.
// The models' own prediction time is clocked inside them in the same run and
// subtracted from each worker. Targets:
// - the rest of the pipeline (the conversion excluded; segmentation and
//   embedding work beyond the models, clustering, reconstruction; no export)
//   at most 0.5 % of the audio's duration;
// - with prediction costs that keep both workers busy, the preparation's wall
//   time at most 0.6 times the sum of the two worker times;
// - peak anonymous memory for the hour (the mapped file not counted) within
//   32 MiB of the ten-minute run plus the growth of the job's own records
//   (segmentation output, embeddings, result), which are computed and reported.

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/OfflineScriptedBundles.hpp"
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "engine/Shared/AudioSourceFactory.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/WavFile.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace tessaro;
using Model = testsupport::OfflineScriptedModel;

// The 16 kHz WAV file of a conversation of `minutes`.
std::filesystem::path recording(int minutes) {
    return bench::conversationFile(minutes, "conversation-" + std::to_string(minutes) + ".wav",
                                   [](const std::filesystem::path& file, const std::vector<float>& samples) {
                                       testsupport::writeFloatWav(file, samples);
                                   });
}

OfflineDiarizerManager manager(const testsupport::OfflineScriptedOptions& options = {}) {
    const std::string tag = std::to_string(options.segmentationCostSeconds) + "-" +
                            std::to_string(options.embeddingCostSeconds);
    OfflineDiarizerModels models;
    models.segmentationModel =
        bench::loadOfflineScripted("Segmentation" + tag, testsupport::offlineSegmentationFunction(options));
    models.fbankModel = bench::loadOfflineScripted("FBank" + tag, testsupport::offlineFbankFunction(options));
    models.embeddingModel = bench::loadOfflineScripted("Embedding" + tag, testsupport::offlineEmbeddingFunction(options));
    models.pldaRhoModel = bench::loadOfflineScripted("PldaRho" + tag, testsupport::offlinePldaRhoFunction(options));
    models.pldaPsi = testsupport::offlinePldaPsi();
    OfflineDiarizerManager made(OfflineDiarizerConfig{});
    made.initialize(std::move(models));
    return made;
}

// The heap block behind a vector, with the allocator's own header: the
// records are millions of small vectors, whose blocks outweigh their values.
template <class T>
double bytesOf(const std::vector<T>& values) {
    if (values.capacity() == 0) return 0;
    return static_cast<double>(malloc_usable_size(const_cast<T*>(values.data())) + sizeof(std::size_t));
}

// What the job keeps of its own: every window's log-probabilities and
// weights, every embedding and the result's segments and speaker database.
double recordMiB(const PreparedDiarization& prepared, const DiarizationResult& result) {
    double bytes = 0;
    for (const auto* windows : {&prepared.segmentation.logProbs, &prepared.segmentation.speakerWeights}) {
        bytes += bytesOf(*windows);
        for (const auto& window : *windows) {
            bytes += bytesOf(window);
            for (const auto& frame : window) bytes += bytesOf(frame);
        }
    }
    bytes += bytesOf(prepared.timedEmbeddings);
    for (const auto& embedding : prepared.timedEmbeddings)
        bytes += bytesOf(embedding.frameWeights) + bytesOf(embedding.embedding256) + bytesOf(embedding.rho128);
    bytes += bytesOf(result.segments);
    for (const auto& segment : result.segments) bytes += bytesOf(segment.embedding);
    if (result.speakerDatabase)
        for (const auto& [speaker, vector] : *result.speakerDatabase) bytes += bytesOf(vector);
    return bytes / (1024.0 * 1024.0);
}

std::map<int, double> peakMiB;
std::map<int, double> recordsMiB;

// The steps of process(_:), each timed: conversion, preparation, clustering,
// removal of the converted file.
void BM_OfflineDiarizer(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const auto wav = recording(minutes);
    auto diarizer = manager();
    double rest = 1e9;
    std::string parts;
    for (auto _ : state) {
        testsupport::resetOfflinePredictionSeconds();
        bench::AnonymousMemoryPeak peak;
        const double before = static_cast<double>(bench::AnonymousMemoryPeak::current()) / 1024.0;
        auto converted = AudioSourceFactory().makeDiskBackedSource(wav, 16000);
        const auto source = std::make_shared<const DiskBackedAudioSampleSource>(converted.source);
        const auto prepared = diarizer.prepare(source, converted.loadDuration);
        const auto clusterStart = Clock::now();
        const auto result = diarizer.cluster(prepared);
        const double clusterSeconds = bench::secondsSince(clusterStart);
        source->cleanup();
        peakMiB[minutes] = peak.mebibytes() - before;
        recordsMiB[minutes] = recordMiB(prepared, result);

        const double segmentationModels = testsupport::offlinePredictionSeconds(Model::segmentation);
        const double embeddingModels = testsupport::offlinePredictionSeconds(Model::fbank) +
                                       testsupport::offlinePredictionSeconds(Model::embedding) +
                                       testsupport::offlinePredictionSeconds(Model::pldaRho);
        const double segmentationRest = prepared.segmentationSeconds - segmentationModels;
        const double embeddingRest = prepared.embeddingExtractionSeconds - embeddingModels;
        if (segmentationRest + embeddingRest + clusterSeconds < rest) {
            rest = segmentationRest + embeddingRest + clusterSeconds;
            parts = "segmentation " + std::to_string(segmentationRest) + " s, embedding " +
                    std::to_string(embeddingRest) + " s, clustering " + std::to_string(clusterSeconds) + " s";
        }
        state.counters["segmentation_s"] = prepared.segmentationSeconds;
        state.counters["segmentation_models_s"] = segmentationModels;
        state.counters["embedding_s"] = prepared.embeddingExtractionSeconds;
        state.counters["embedding_models_s"] = embeddingModels;
        state.counters["cluster_s"] = clusterSeconds;
        state.counters["embeddings"] = static_cast<double>(prepared.embeddingCount());
        benchmark::DoNotOptimize(result.segments.data());
    }
    const double audioSeconds = minutes * 60.0;
    state.counters["rest_share_%"] = 100 * rest / audioSeconds;
    state.counters["peak_MiB"] = peakMiB[minutes];
    state.counters["records_MiB"] = recordsMiB[minutes];
    // An error hides the counters: the failing numbers go into its text.
    static std::string error;
    error.clear();
    if (rest > 0.005 * audioSeconds) {
        error = "the pipeline beyond the models above 0.5 % of the audio: " + std::to_string(rest) + " s (" + parts +
                "); ";
    }
    if (minutes == 60 && peakMiB.contains(10) &&
        peakMiB[60] - peakMiB[10] > 32 + recordsMiB[60] - recordsMiB[10]) {
        error += "peak memory grows beyond the job's own records: peaks " + std::to_string(peakMiB[10]) + " and " +
                 std::to_string(peakMiB[60]) + " MiB, records " + std::to_string(recordsMiB[10]) + " and " +
                 std::to_string(recordsMiB[60]) + " MiB";
    }
    if (!error.empty()) state.SkipWithError(error.c_str());
}
BENCHMARK(BM_OfflineDiarizer)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Both workers kept busy by the models: 30 ms more per segmented window, and
// 5 ms more per FBank, Embedding or PldaRho call (about three per window).
void BM_OfflineDiarizerOverlap(benchmark::State& state) {
    testsupport::OfflineScriptedOptions costly;
    costly.segmentationCostSeconds = 0.03;
    costly.embeddingCostSeconds = 0.005;
    auto diarizer = manager(costly);
    auto converted = AudioSourceFactory().makeDiskBackedSource(recording(10), 16000);
    const auto source = std::make_shared<const DiskBackedAudioSampleSource>(converted.source);
    double ratio = 1e9;
    for (auto _ : state) {
        const auto prepared = diarizer.prepare(source, converted.loadDuration);
        ratio = std::min(ratio, prepared.prepareWallSeconds /
                                    (prepared.segmentationSeconds + prepared.embeddingExtractionSeconds));
        state.counters["wall_s"] = prepared.prepareWallSeconds;
        state.counters["segmentation_s"] = prepared.segmentationSeconds;
        state.counters["embedding_s"] = prepared.embeddingExtractionSeconds;
    }
    source->cleanup();
    state.counters["wall_over_sum"] = ratio;
    if (ratio > 0.6) {
        static std::string error;
        error = "the two workers do not overlap: wall / sum " + std::to_string(ratio);
        state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_OfflineDiarizerOverlap)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
