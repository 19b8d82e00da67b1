// Long recordings through ChunkProcessor.process on one worker: the real TDT
// greedy decoder over synthetic encoder frames ([1, 1024, 188] per window, a
// token every 3 frames) and scripted prediction and joint networks that answer
// at once. Anchor: the audio's duration (target: the run at most 1 % of it);
// peak anonymous memory (the mapped recording is file-backed, not counted)
// for an hour should stay within 16 MiB of ten minutes.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "engine/Shared/DiskBackedAudioSampleSource.hpp"
#include "tests/support/ScriptedDecoderRecognizer.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace tessaro;

constexpr std::int64_t sampleRate = 16000;

// Low-level noise (amplitude 0.01) of the given length, as a raw float file.
std::filesystem::path writeNoise(const testsupport::TemporaryFolder& folder, std::int64_t minutes) {
    const auto file = folder / ("noise-" + std::to_string(minutes) + ".raw");
    std::ofstream out(file, std::ios::binary);
    std::vector<float> block(sampleRate);
    std::uint32_t state = 12345;
    for (std::int64_t second = 0; second < minutes * 60; ++second) {
        for (float& sample : block) {
            state = state * 1664525u + 1013904223u;
            sample = 0.01f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
    }
    return file;
}

ASRConfig oneWorker() {
    const ASRConfig& base = ASRConfig::defaultConfig();
    return ASRConfig(base.sampleRate(), base.tdtConfig(), base.encoderHiddenSize(), 1, base.streamingEnabled(),
                     base.streamingThreshold(), base.melChunkContextOverride(), base.dualDecodeArbitration(),
                     base.seamGapRepair(), base.seamGapRepairMinGapSeconds(), base.seamTimingRealignment());
}

struct Models {
    testsupport::TemporaryFolder folder;
    std::shared_ptr<const platform::ml::MLModel> prediction = testsupport::loadTdtPredictionNetwork(folder / "Decoder.mlmodelc");
    std::shared_ptr<const platform::ml::MLModel> joint = testsupport::loadTdtJoint(folder / "Joint.mlmodelc");
};

// `tokenEvery` frames a word; after `blankAfterRuns` window runs only blanks.
void runChunkProcessor(benchmark::State& state, std::int64_t tokenEvery, bool repairFindsNothing) {
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder folder;
    const Models models;
    const auto source = std::make_shared<DiskBackedAudioSampleSource>(writeNoise(folder, minutes));
    const ChunkProcessor processor(source, source->sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    std::optional<std::int64_t> blankAfterRuns;
    if (repairFindsNothing) {
        blankAfterRuns = static_cast<std::int64_t>(processor.silenceAlignedChunkStarts(239360, 207360, false).size());
    }
    std::size_t tokens = 0;
    double seconds = 0;
    double peak = 0;
    for (auto _ : state) {
        testsupport::ScriptedDecoderRecognizer recognizer({
            .predictionNetwork = models.prediction,
            .joint = models.joint,
            .script =
                [tokenEvery](std::int64_t frame) {
                    const std::int64_t word = frame / tokenEvery % 8000 + 1;
                    return testsupport::TdtScriptStep{frame % tokenEvery == 0 ? word : 8192, 1, 0.95f, {}};
                },
            .config = oneWorker(),
            .version = AsrModelVersion::v3,
            .vocabulary = {},
            .blankAfterRuns = blankAfterRuns,
        });
        bench::AnonymousMemoryPeak memory;
        const auto start = std::chrono::steady_clock::now();
        const ASRResult result = processor.process(recognizer, start, nullptr, std::nullopt);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = memory.mebibytes();
        tokens = result.tokenTimings ? result.tokenTimings->size() : 0;
        state.counters["window_runs"] = static_cast<double>(recognizer.runs());
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["percent_of_audio"] = 100.0 * seconds / audioSeconds;
    state.counters["peak_anon_MiB"] = peak;
    state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_ChunkProcessorProcess(benchmark::State& state) { runChunkProcessor(state, 3, false); }
BENCHMARK(BM_ChunkProcessorProcess)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Gap repair at its worst: steady noise everywhere, a word every 2 s (every
// gap long enough and speech-like), and nothing decoded in any repair window,
// so each of the 32 attempted gaps decodes both candidates with all five
// recovery policies.
void BM_ChunkProcessorGapRepairWorstCase(benchmark::State& state) { runChunkProcessor(state, 25, true); }
BENCHMARK(BM_ChunkProcessorGapRepairWorstCase)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
