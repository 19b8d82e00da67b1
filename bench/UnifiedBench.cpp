// The unified recognisers over tone-coded 16 kHz audio with the scripted models
// of the test support at production width (encoder D 1024), a token every 5 frames.
// Streaming: an hour (and ten minutes) in 20 ms buffers at 2080 ms and 320 ms
// latency, without and with a 100-term vocabulary; the models' bare
// predictions, as many as the run made, are timed in the same run and
// subtracted. Targets, as shares of audio time: overhead at most 1.5% (2080 ms)
// and 5% (320 ms); latency from the append that completes a window to its
// partial callback at most 1.5% and 5% of the chunk; peak anonymous memory
// after the hour within 8 MiB of the ten minutes. Offline: transcribe of a
// 60-minute array at most 0.5% of the audio time over the bare models, peak
// memory at most the input's size plus 32 MiB.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedFeatureProviders.hpp"
#include "engine/ModelNames.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/UnifiedScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace {

using namespace tessaro;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// 320 samples at 16 kHz is 20 ms.
constexpr std::int64_t bufferSamples = 320;  // 20 ms
// The same width sets the scripted models and the bare joint input's encoder step, so bare
// predictions run on the run's shapes.
constexpr std::int64_t hidden = 1024;

UnifiedConfig config(std::int64_t chunkFrames) {
    // The one chunkFrames argument fills two positions; every other value is fixed for all runs.
    return UnifiedConfig(70, chunkFrames, chunkFrames, 16000, 1280, 128, 2, 640, 1024, 10, true);
}

std::vector<float> toneAudio(std::int64_t minutes) {
    // One code slot per 1280 samples; for 60 minutes that is 3600 × 16000 / 1280 = 45,000 slots.
    // The -1 fill is left in every slot the next loop skips.
    std::vector<std::int64_t> codes(static_cast<std::size_t>(minutes * 60 * 16000 / 1280), -1);
    // Codes go from slot 2 onward, one every fifth slot, cycling 0..9. Slots 2, 7 and 12 get 0, 1
    // and 2, and slot 52 wraps back to 0.
    for (std::size_t frame = 2, code = 0; frame < codes.size(); frame += 5, code = (code + 1) % 10) {
        codes[frame] = static_cast<std::int64_t>(code);
    }
    return testsupport::unifiedToneAudio(codes);
}

std::string vocabularyJson() {
    std::map<std::int64_t, std::string> pieces;
    for (std::int64_t code = 0; code < 10; ++code) pieces[code] = (code % 2 ? "" : "\u2581") + std::string("w") + std::to_string(code);
    return testsupport::unifiedVocabularyJson(pieces);
}

// The time of as many bare predictions as the run made, on inputs of the run's shapes.
double barePredictionSeconds(const std::filesystem::path& folder, const std::string& encoderFile, std::int64_t melFrames,
                             const testsupport::UnifiedCallCounts& counts) {
    namespace names = ModelNames::ParakeetUnified;
    // Loads the same model files the run used, so the subtraction removes exactly their cost.
    const auto encoder = MLModel::load(folder / encoderFile);
    const auto decoder = MLModel::load(folder / names::decoderFile);
    const auto joint = MLModel::load(folder / names::jointDecisionFile);
    const auto mel = MLMultiArray::make({1, 128, melFrames}, MLMultiArrayDataType::float32);
    auto melLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    melLength->setValue(0, static_cast<double>(melFrames - 1));
    const auto state = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    const auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    const auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const auto encoderStep = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
    const auto decoderStep = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    // The clock starts only after loading and building the inputs. Each loop repeats one
    // prediction as many times as the run's log recorded for that model.
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < counts.encoder; ++i) {
        benchmark::DoNotOptimize(encoder->prediction(UnifiedFeatureProviders::encoder(mel, melLength)));
    }
    for (std::int64_t i = 0; i < counts.decoder; ++i) {
        benchmark::DoNotOptimize(decoder->prediction(UnifiedFeatureProviders::decoder(targets, targetLength, state, state)));
    }
    for (std::int64_t i = 0; i < counts.joint; ++i) {
        benchmark::DoNotOptimize(joint->prediction(UnifiedFeatureProviders::jointDecision(encoderStep, decoderStep)));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 100 terms; the CTC pair and its tokenizer in the default folders under `root`.
struct Vocabulary {
    CustomVocabularyContext context;
    CtcModels models;
};

Vocabulary vocabulary(const testsupport::TemporaryFolder& root) {
    // The parent folder is created first because std::ofstream does not create directories.
    const auto tokenizer = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m) / "tokenizer.json";
    std::filesystem::create_directories(tokenizer.parent_path());
    std::ofstream(tokenizer) << testsupport::letterTokenizerJson();
    std::vector<CustomVocabularyTerm> terms;
    for (int i = 0; i < 100; ++i) {
        std::string word = "term";
        // Appends i in base 26, least significant letter first; the size check forces one letter
        // for i = 0. This gives "terma" for 0, "termb" for 1 and "termab" for 26, all distinct.
        for (int n = i; n > 0 || word.size() == 4; n /= 26) word += static_cast<char>('a' + n % 26);
        terms.emplace_back(word);
    }
    testsupport::CtcScriptedOptions options;
    options.classes = 1025;
    return {CustomVocabularyContext{std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3},
            testsupport::loadScriptedCtcModels(root / "ctc", options)};
}

void BM_StreamingUnified(benchmark::State& state) {
    const std::int64_t chunkFrames = state.range(0);
    const std::int64_t minutes = state.range(1);
    const bool boosted = state.range(2) != 0;
    const testsupport::TemporaryFolder temporary;
    // Set for the whole function, before vocabulary() runs on the next lines.
    const platform::foundation::ScopedEnvironment data("XDG_DATA_HOME", (temporary / "data").string());
    // The log name carries all three arguments, so unifiedCallCounts reads back this run's calls
    // only.
    const std::string log = "bench-" + std::to_string(chunkFrames) + "-" + std::to_string(minutes) + "-" + std::to_string(boosted);
    const auto folder = temporary / "models";
    testsupport::writeUnifiedModelFolder(folder, testsupport::UnifiedModelOptions().withHidden(hidden).logging(log),
                                         vocabularyJson());
    const UnifiedConfig geometry = config(chunkFrames);
    const auto audio = toneAudio(minutes);
    // One buffer is created and sized to 320 frames once, then refilled for every append.
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000), bufferSamples);
    buffer->setFrameLength(bufferSamples);
    std::optional<Vocabulary> terms;
    // Built before the timed loop, so loading the CTC pair is not counted.
    if (boosted) terms = vocabulary(temporary);

    double seconds = 0, peak = 0, maxLatency = 0, latencySum = 0;
    std::int64_t callbacks = 0;
    for (auto _ : state) {
        StreamingUnifiedAsrManager manager(std::nullopt, geometry, UnifiedEncoderPrecision::int8);
        manager.loadModelsFrom(folder);
        if (terms) manager.configureVocabularyBoosting(terms->context, terms->models);
        // Captured by reference. It is reset before each append, so a callback measures from the
        // append that triggered it.
        Clock::time_point appendedAt;
        manager.setPartialTranscriptCallback([&](const std::string&) {
            const double latency = std::chrono::duration<double>(Clock::now() - appendedAt).count();
            maxLatency = std::max(maxLatency, latency);
            latencySum += latency;
            ++callbacks;
        });
        bench::AnonymousMemoryPeak memory;
        // The recording itself is held from the start; only the recogniser's growth counts.
        const double before = static_cast<double>(bench::AnonymousMemoryPeak::current()) / 1024.0;
        const auto start = Clock::now();
        // Only whole 20 ms buffers are fed; a trailing remainder under 320 samples is dropped.
        for (std::size_t at = 0; at + bufferSamples <= audio.size(); at += bufferSamples) {
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(at), bufferSamples, buffer->samples(0));
            appendedAt = Clock::now();
            manager.appendAudio(*buffer);
            manager.processBufferedAudio();
            benchmark::DoNotOptimize(manager.consumeTokenTimings());
        }
        benchmark::DoNotOptimize(manager.finish());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Peak minus the level at the start, so the recording already held is excluded.
        peak = memory.mebibytes() - before;
    }
    const auto counts = testsupport::unifiedCallCounts(log);
    // Runs after the timed loop, so its own time is not in seconds but is subtracted from it.
    const double bare = barePredictionSeconds(
        folder, ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, geometry.contextSuffix()),
        geometry.windowSamples() / 160 + 1, counts);
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    const double chunkSeconds = static_cast<double>(geometry.chunkSamples()) / 16000.0;
    state.counters["windows"] = static_cast<double>(counts.encoder);
    // For example, an hour taking 120 s with 90 s of bare predictions gives 100 × 30 / 3600 ≈ 0.83
    // %.
    state.counters["overhead_share_pct"] = 100.0 * (seconds - bare) / audioSeconds;
    state.counters["bare_share_pct"] = 100.0 * bare / audioSeconds;
    // Latency is measured against the chunk's duration, not the audio's, so the 1.5 % and 5 %
    // targets scale with the latency setting.
    state.counters["latency_max_share_pct"] = 100.0 * maxLatency / chunkSeconds;
    // With no callbacks, the mean is reported as 0 instead of dividing by zero.
    state.counters["latency_mean_share_pct"] = callbacks ? 100.0 * latencySum / static_cast<double>(callbacks) / chunkSeconds : 0;
    state.counters["peak_anon_growth_MiB"] = peak;
}
BENCHMARK(BM_StreamingUnified)
    ->ArgNames({"chunk", "minutes", "vocabulary"})
    ->ArgsProduct({{13, 2}, {10, 60}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_OfflineUnified(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder temporary;
    const std::string log = "bench-offline-" + std::to_string(minutes);
    const auto folder = temporary / "models";
    testsupport::writeUnifiedModelFolder(folder, testsupport::UnifiedModelOptions().withHidden(hidden).logging(log),
                                         vocabularyJson());
    const auto audio = toneAudio(minutes);
    double seconds = 0, peak = 0;
    for (auto _ : state) {
        // Offline always uses the chunk-13 geometry; only the minutes vary.
        UnifiedAsrManager manager(std::nullopt, config(13), UnifiedEncoderPrecision::int8);
        manager.loadModelsFrom(folder);
        bench::AnonymousMemoryPeak memory;
        const double before = static_cast<double>(bench::AnonymousMemoryPeak::current()) / 1024.0;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(manager.transcribe(audio));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        peak = memory.mebibytes() - before;
    }
    const auto counts = testsupport::unifiedCallCounts(log);
    // The bare encoder uses a fixed 1501 mel frames here, not a size derived from the geometry as
    // in the streaming case.
    const double bare = barePredictionSeconds(folder, std::string(ModelNames::ParakeetUnified::offlineEncoderInt8File), 1501, counts);
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["windows"] = static_cast<double>(counts.encoder);
    state.counters["overhead_share_pct"] = 100.0 * (seconds - bare) / audioSeconds;
    state.counters["bare_share_pct"] = 100.0 * bare / audioSeconds;
    // Input size in MiB, for comparison with peak growth against the "input plus 32 MiB" limit.
    state.counters["input_MiB"] = static_cast<double>(audio.size() * sizeof(float)) / 1048576.0;
    state.counters["peak_anon_growth_MiB"] = peak;
}
BENCHMARK(BM_OfflineUnified)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
