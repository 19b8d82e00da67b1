// StreamingEouAsrManager over ten minutes and an hour of 16 kHz audio in 20 ms
// buffers (appendAudio, then processBufferedAudio), finish every 30 s, with the
// scripted end-of-utterance models of the test support at production sizes
// (encoder width 512, the production cache shapes) and a token every 5 frames.
// The models' bare predictions, as many as the run made, are timed in the same
// run and subtracted. Targets, as shares of audio time: overhead at most 1%
// (160 ms chunks) and 0.5% (1280 ms); latency from the append that completes a
// chunk to its partial callback at most 2% of the chunk's shift; peak anonymous
// memory after the hour within 8 MiB of the ten minutes.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/EouScriptedModels.hpp"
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

constexpr std::int64_t bufferSamples = 320;                   // 20 ms
constexpr std::int64_t buffersPerFinish = 30 * 16000 / 320;  // 30 s

testsupport::EouScript everyFifthFrame(StreamingChunkSize size, std::int64_t minutes) {
    const std::int64_t valid = validOutputLen(size);
    const std::int64_t frames = (minutes * 60 * 16000 / shiftSamples(size) + 2) * valid;
    testsupport::EouScript script;
    for (std::int64_t frame = 0; frame < frames; frame += 5) script[{frame / valid, frame % valid}] = {10};
    return script;
}

std::shared_ptr<MLMultiArray> zeros(const platform::ml::MLShape& shape,
                                    MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(shape, type);
}

// The time of `counts` predictions of the folder's models, the encoder's
// state fed back as the recogniser does.
double barePredictionSeconds(const std::filesystem::path& folder, StreamingChunkSize size,
                             const testsupport::EouCallCounts& counts) {
    const auto encoder = MLModel::load(folder / "streaming_encoder.mlmodelc");
    const auto decoder = MLModel::load(folder / "decoder.mlmodelc");
    const auto joint = MLModel::load(folder / "joint_decision.mlmodelc");
    std::map<std::string, std::shared_ptr<MLMultiArray>> state{
        {"pre_cache", zeros({1, 128, preCacheSize(size)})},
        {"cache_last_channel", zeros({17, 1, 70, 512})},
        {"cache_last_time", zeros({17, 1, 512, 8})},
        {"cache_last_channel_len", zeros({1}, MLMultiArrayDataType::int32)}};
    const auto features = zeros({1, 128, melFrames(size)});
    const auto length = zeros({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider decoderInput(platform::ml::multiArrayFeatures(
        {{"targets", zeros({1, 1}, MLMultiArrayDataType::int32)},
         {"target_length", zeros({1}, MLMultiArrayDataType::int32)},
         {"h_in", zeros({1, 1, 640})},
         {"c_in", zeros({1, 1, 640})}}));
    const MLDictionaryFeatureProvider jointInput(
        platform::ml::multiArrayFeatures({{"encoder_step", zeros({1, 512, 1})}, {"decoder_step", zeros({1, 640, 1})}}));
    // Two sets of state tensors in turn, as the recogniser hands them to the encoder.
    auto spare = state;
    for (auto& [name, array] : spare) array = zeros(array->shape(), array->dataType());
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < counts.encoder; ++i) {
        auto inputs = state;
        inputs["audio_signal"] = features;
        inputs["audio_length"] = length;
        platform::ml::MLPredictionOptions options;
        for (const auto& [name, array] : spare) options.outputBackings.emplace("new_" + name, array);
        const auto output =
            encoder->prediction(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures(inputs)), options);
        std::swap(state, spare);
    }
    for (std::int64_t i = 0; i < counts.decoder; ++i) benchmark::DoNotOptimize(decoder->prediction(decoderInput));
    for (std::int64_t i = 0; i < counts.joint; ++i) benchmark::DoNotOptimize(joint->prediction(jointInput));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StreamingEou(benchmark::State& state) {
    const auto size = static_cast<StreamingChunkSize>(state.range(0));
    const std::int64_t minutes = state.range(1);
    const testsupport::TemporaryFolder temporary;
    const std::string log = "bench-" + std::to_string(state.range(0)) + "-" + std::to_string(minutes);
    const auto folder = temporary / "models";
    testsupport::writeEouModelFolder(
        folder, testsupport::EouModelOptions().withChunkSize(size).withHidden(512).withScript(everyFifthFrame(size, minutes)).logging(log),
        testsupport::eouVocabularyJson({{10, "\u2581word"}}));
    std::vector<float> samples(bufferSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * static_cast<float>(i % 17) / 17.0f;
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000), bufferSamples);
    std::copy(samples.begin(), samples.end(), buffer->samples(0));
    buffer->setFrameLength(bufferSamples);

    const std::int64_t buffers = minutes * 60 * 16000 / bufferSamples;
    double seconds = 0;
    double peak = 0;
    double maxLatency = 0;
    double latencySum = 0;
    std::int64_t callbacks = 0;
    for (auto _ : state) {
        StreamingEouAsrManager manager({}, size);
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
    const auto counts = testsupport::eouCallCounts(log);
    const double bare = barePredictionSeconds(folder, size, counts);
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    const double shiftSeconds = static_cast<double>(shiftSamples(size)) / 16000.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["chunks"] = static_cast<double>(counts.encoder);
    state.counters["overhead_share_pct"] = 100.0 * (seconds - bare) / audioSeconds;
    state.counters["bare_share_pct"] = 100.0 * bare / audioSeconds;
    state.counters["latency_max_share_pct"] = 100.0 * maxLatency / shiftSeconds;
    state.counters["latency_mean_share_pct"] = callbacks ? 100.0 * latencySum / static_cast<double>(callbacks) / shiftSeconds : 0;
    state.counters["peak_anon_MiB"] = peak;
}
BENCHMARK(BM_StreamingEou)
    ->ArgNames({"chunk", "minutes"})
    ->Args({static_cast<int>(StreamingChunkSize::ms160), 10})
    ->Args({static_cast<int>(StreamingChunkSize::ms160), 60})
    ->Args({static_cast<int>(StreamingChunkSize::ms1280), 10})
    ->Args({static_cast<int>(StreamingChunkSize::ms1280), 60})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
