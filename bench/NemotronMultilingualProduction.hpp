#pragma once

// The scripted multilingual Nemotron models at production sizes, and the time
// their bare predictions take, for the benchmarks that subtract it.

#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/NemotronMultilingualScriptedModels.hpp"
#include "tests/support/ScriptedStreamingModel.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The scripted encoder returns new caches of 5.5 MB each call. glibc's sliding
// mmap threshold makes their page faults cost more or less as a run goes on,
// which would land in the difference with the bare predictions: such blocks
// stay in the heap for the whole program.
inline const bool multilingualHeapSettled = [] {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    return true;
}();

inline constexpr std::int64_t multilingualChunkSamples = 1120 * 16;  // 112 mel frames
inline constexpr std::int64_t multilingualFramesPerChunk = 14;

// "encoded" [1, 1024, 14], 13,088 logits, caches [1, 24, 56, 1024] and [1, 24, 1024, 8].
inline testsupport::MultilingualModelOptions multilingualProduction(std::set<std::string> assets,
                                                                    testsupport::FrameScript script,
                                                                    std::string log) {
    testsupport::MultilingualModelOptions options;
    options.encoderDim = 1024;
    options.encodedWidth = 1024;
    options.blank = 13087;
    options.cacheChannelShape = {1, 24, 56, 1024};
    options.cacheTimeShape = {1, 24, 1024, 8};
    options.assets = std::move(assets);
    options.script = std::move(script);
    options.log = std::move(log);
    options.recordEncoderCalls = false;
    return options;
}

// A loud, gate-passing signal: a 17-sample sawtooth at 0.1.
inline std::vector<float> multilingualSignal(std::int64_t samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * static_cast<float>(i % 17) / 17.0f;
    return audio;
}

// The time of as many predictions of each model as the run under `log` made,
// with the inputs and backings the recogniser gives them (a model the run
// never called is not loaded).
inline double multilingualBarePredictionSeconds(const std::filesystem::path& folder,
                                                const testsupport::MultilingualModelOptions& options) {
    using platform::ml::MLDictionaryFeatureProvider;
    using platform::ml::MLModel;
    using platform::ml::MLMultiArray;
    using platform::ml::MLMultiArrayDataType;
    using Manager = tessaro::StreamingNemotronMultilingualAsrManager;
    const auto zeros = [](const platform::ml::MLShape& shape,
                          MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
        return MLMultiArray::make(shape, type);
    };
    const auto run = [&](const std::string& bundle, std::int64_t calls,
                         std::map<std::string, std::shared_ptr<MLMultiArray>> inputs) {
        if (calls == 0) return;
        const std::shared_ptr<const MLModel> model = MLModel::load(folder / (bundle + ".mlmodelc"));
        const auto options = Manager::makePredictionOptions(model).value_or(platform::ml::MLPredictionOptions{});
        const MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
        for (std::int64_t i = 0; i < calls; ++i) benchmark::DoNotOptimize(model->prediction(provider, options));
    };
    const auto counted = [&](const std::string& role) { return testsupport::scriptedCallCount(options.log, role); };
    const auto token = zeros({1, 1}, MLMultiArrayDataType::int32);
    const auto one = zeros({1}, MLMultiArrayDataType::int32);
    const auto state = zeros({2, 1, 640});
    const auto start = std::chrono::steady_clock::now();
    run("encoder", counted("encoder"),
        {{"mel", zeros({1, 128, options.totalMelFrames})},
         {"mel_length", one},
         {"cache_len", one},
         {"prompt_id", one},
         {"cache_channel", zeros(options.cacheChannelShape)},
         {"cache_time", zeros(options.cacheTimeShape)}});
    run("decoder", counted("decoder"), {{"token", token}, {"token_length", one}, {"h_in", state}, {"c_in", state}});
    run("joint", counted("joint"), {{"encoder", zeros({1, options.encodedWidth, 1})}, {"decoder", zeros({1, 640, 1})}});
    run("joint_noencproj_batched", counted("batched"),
        {{"encoder_proj", zeros({1, options.batchedK, 640})}, {"decoder", zeros({1, 640, 1})}});
    run("decoder_joint_noencproj", counted("b3"),
        {{"token", token}, {"token_length", one}, {"h_in", state}, {"c_in", state},
         {"encoder_proj", zeros({1, 1, 640})}});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
