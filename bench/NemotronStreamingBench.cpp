// StreamingNemotronAsrManager over ten minutes and an hour of 16 kHz audio in
// 20 ms buffers (appendAudio, then processBufferedAudio), finish every 30 s,
// with the scripted English Nemotron models of the test support at production
// sizes (encoder width 1024, 1025 logits, the metadata's default caches) and a
// token every 4 frames. The models' bare predictions, as many as the run made,
// are timed in the same run and subtracted. Targets, as shares of audio time:
// overhead at most 0.5% (2240 ms chunks) and 1% (560 ms); latency from the
// append that completes a chunk to its partial callback at most 1% of the
// chunk's duration; peak anonymous memory after the hour within 8 MiB of the
// ten minutes.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/NemotronScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

using namespace tessaro;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t bufferSamples = 320;                  // 20 ms
constexpr std::int64_t finishSamples = 30 * 16000;           // 30 s
constexpr std::int64_t buffersPerFinish = finishSamples / bufferSamples;

// The production geometry of a chunk length: its mel frames and the encoder input's.
testsupport::NemotronModelOptions production(std::int64_t chunkMs) {
    testsupport::NemotronModelOptions options;
    options.encoderDim = 1024;
    options.cacheChannelShape = {1, 24, 70, 1024};
    options.cacheTimeShape = {1, 24, 1024, 8};
    return options.withChunk(chunkMs / 10, chunkMs / 10 + 9);
}

// A token every 4 global frames, over every chunk the run can make (each
// finish pads a partial chunk).
testsupport::NemotronScript everyFourthFrame(std::int64_t chunkMs, std::int64_t minutes) {
    const std::int64_t chunkSamples = chunkMs * 16;
    const std::int64_t chunksPerFinish = (finishSamples + chunkSamples - 1) / chunkSamples;
    const std::int64_t frames = (minutes * 2 * chunksPerFinish + 2) * (chunkMs / 80);
    testsupport::NemotronScript script;
    for (std::int64_t frame = 0; frame < frames; frame += 4) script[frame] = {10};
    return script;
}

std::shared_ptr<MLMultiArray> zeros(const platform::ml::MLShape& shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(shape, type);
}

// The time of `counts` predictions of the folder's models, the caches fed back
// as the recogniser does.
double barePredictionSeconds(const std::filesystem::path& folder, const testsupport::NemotronModelOptions& options,
                             const testsupport::NemotronCallCounts& counts) {
    const auto encoder = MLModel::load(folder / "encoder/encoder_int8.mlmodelc");
    const auto decoder = MLModel::load(folder / "decoder.mlmodelc");
    const auto joint = MLModel::load(folder / "joint.mlmodelc");
    std::map<std::string, std::shared_ptr<MLMultiArray>> caches{
        {"cache_channel", zeros(options.cacheChannelShape)},
        {"cache_time", zeros(options.cacheTimeShape)},
        {"cache_len", zeros({1}, MLMultiArrayDataType::int32)}};
    caches["cache_len"]->storage<std::int32_t>()[0] = 1;
    const auto mel = zeros({1, 128, options.totalMelFrames});
    const auto length = zeros({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider decoderInput(platform::ml::multiArrayFeatures(
        {{"token", zeros({1, 1}, MLMultiArrayDataType::int32)},
         {"token_length", zeros({1}, MLMultiArrayDataType::int32)},
         {"h_in", zeros({2, 1, 640})},
         {"c_in", zeros({2, 1, 640})}}));
    const MLDictionaryFeatureProvider jointInput(
        platform::ml::multiArrayFeatures({{"encoder", zeros({1, 1024, 1})}, {"decoder", zeros({1, 640, 1})}}));
    // Two sets of channel and time caches in turn, as the recogniser hands them to the encoder.
    auto spare = caches;
    for (auto& [name, array] : spare) array = zeros(array->shape(), array->dataType());
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < counts.encoder; ++i) {
        auto inputs = caches;
        inputs["mel"] = mel;
        inputs["mel_length"] = length;
        platform::ml::MLPredictionOptions options;
        options.outputBackings.emplace("cache_channel_out", spare["cache_channel"]);
        options.outputBackings.emplace("cache_time_out", spare["cache_time"]);
        const auto output =
            encoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)), options);
        caches["cache_len"] = output->featureValue("cache_len_out")->multiArrayValue();
        std::swap(caches["cache_channel"], spare["cache_channel"]);
        std::swap(caches["cache_time"], spare["cache_time"]);
    }
    for (std::int64_t i = 0; i < counts.decoder; ++i) benchmark::DoNotOptimize(decoder->prediction(decoderInput));
    for (std::int64_t i = 0; i < counts.joint; ++i) benchmark::DoNotOptimize(joint->prediction(jointInput));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_NemotronStreaming(benchmark::State& state) {
    const std::int64_t chunkMs = state.range(0);
    const std::int64_t minutes = state.range(1);
    const testsupport::TemporaryFolder temporary;
    const std::string log = "bench-" + std::to_string(chunkMs) + "-" + std::to_string(minutes);
    const auto folder = temporary / "models";
    const auto options = production(chunkMs);
    testsupport::writeNemotronModelFolder(
        folder, options.withScript(everyFourthFrame(chunkMs, minutes)).logging(log).withoutRecording(),
        testsupport::nemotronVocabularyJson({{10, "\u2581word"}}));
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000), bufferSamples);
    for (std::int64_t i = 0; i < bufferSamples; ++i) buffer->samples(0)[i] = 0.1f * static_cast<float>(i % 17) / 17.0f;
    buffer->setFrameLength(bufferSamples);

    const std::int64_t buffers = minutes * 60 * 16000 / bufferSamples;
    double seconds = 0;
    double peak = 0;
    double maxLatency = 0;
    double latencySum = 0;
    std::int64_t callbacks = 0;
    for (auto _ : state) {
        StreamingNemotronAsrManager manager;
        manager.loadModelsFrom(folder);
        Clock::time_point appendedAt;
        manager.setPartialCallback([&](const std::string&) {
            const double latency = std::chrono::duration<double>(Clock::now() - appendedAt).count();
            maxLatency = std::max(maxLatency, latency);
            latencySum += latency;
            ++callbacks;
        });
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        for (std::int64_t index = 0; index < buffers; ++index) {
            appendedAt = Clock::now();
            manager.appendAudio(*buffer);
            manager.processBufferedAudio();
            if ((index + 1) % buffersPerFinish == 0) benchmark::DoNotOptimize(manager.finish());
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        peak = memory.mebibytes();
    }
    const auto counts = testsupport::nemotronCallCounts(log);
    const double bare = barePredictionSeconds(folder, options, counts);
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    const double chunkSeconds = static_cast<double>(chunkMs) / 1000.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["chunks"] = static_cast<double>(counts.encoder);
    state.counters["overhead_share_pct"] = 100.0 * (seconds - bare) / audioSeconds;
    state.counters["bare_share_pct"] = 100.0 * bare / audioSeconds;
    state.counters["latency_max_share_pct"] = 100.0 * maxLatency / chunkSeconds;
    state.counters["latency_mean_share_pct"] =
        callbacks ? 100.0 * latencySum / static_cast<double>(callbacks) / chunkSeconds : 0;
    state.counters["peak_anon_MiB"] = peak;
}
BENCHMARK(BM_NemotronStreaming)
    ->ArgNames({"chunk_ms", "minutes"})
    ->Args({2240, 10})
    ->Args({2240, 60})
    ->Args({560, 10})
    ->Args({560, 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
