// The Paraformer and SenseVoice recognisers' own work beside the bare
// predictions of their scripted models on the same inputs: the timed Paraformer
// transcription of 512 frames (30.72 s, 128 tokens) and the detailed SenseVoice
// transcription of 1,800 frames (108 s). The difference may be at most 0.2% of
// the audio's duration (counter audio_s). Also the anonymous memory of a
// 10-minute Paraformer input beside a 30 s one, beyond the caller's samples and
// the preprocessor's input and output: within 16 MiB.
#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Paraformer/ParaformerManager.hpp"
#include "engine/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "engine/Shared/MLModelCompat.hpp"
#include "tests/engine/ASR/Paraformer/ScriptedParaformerModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace paraformertest;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// 512 frames is the Paraformer input of 30.72 s; the bare encoder and decoder below are fed arrays
// shaped for this count, so it and the literals there must change together.
constexpr std::int64_t paraformerFrames = 512;
constexpr std::int64_t senseVoiceFrames = 1800;

// Builds `frames * samplesPerFrame` samples of one sine of amplitude 0.3 that advances 0.05 rad
// per sample, so every frame carries signal and no part of the input is silent.
std::vector<float> speech(std::int64_t frames) {
    std::vector<float> audio(static_cast<std::size_t>(frames * samplesPerFrame));
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    return audio;
}

// Returns the ids first, first+1, …, last repeated until `count` ids are made, passed through
// `joined`; for example `cycle(5, 3, 5)` gives 3, 4, 5, 3, 4.
std::string cycle(std::int64_t count, int first, int last) {
    std::vector<double> ids;
    for (std::int64_t i = 0; i < count; ++i) ids.push_back(first + i % (last - first + 1));
    return joined(ids);
}

const std::filesystem::path& folder() {
    static testsupport::TemporaryFolder temporary;
    // The static lambda runs once per program, so the scripted bundles are written once and every
    // benchmark after that loads the same folder.
    static const bool written = [] {
        registerOnce();
        Script script;
        script.cif = ScriptedParameters{{"restAlpha", "0.25"}};  // 512 frames fire 128 tokens
        // The 128 decoder tokens match the 128 that the CIF script fires, and the ids 3 to 12 stay
        // inside the 13-entry vocabulary below.
        script.decoder = ScriptedParameters{{"tokens", cycle(128, 3, 12)}, {"vocabSize", "16"}};
        const std::string vocabulary = R"(["<blank>", "<s>", "</s>", "你", "好", "吗", "中", "文", "\u2581ab@@", "cd", "我", "们", "的"])";
        writeParaformerFolder(temporary.path() / "paraformer", script, vocabulary);
        // The SenseVoice ids cycle over every vocabulary index from 0 to 12.
        writeSenseVoiceFolder(temporary.path() / "sensevoice", {}, {{"ids", cycle(1804, 0, 12)}}, vocabulary);
        return true;
    }();
    (void)written;
    return temporary.path();
}

// Loaded once and shared, so each benchmark's loop measures transcription or prediction without
// model loading.
tessaro::ParaformerModels& paraformerModels() {
    static auto models = tessaro::ParaformerModels::load(folder() / "paraformer", tessaro::ParaformerPrecision::fp16);
    return models;
}

tessaro::SenseVoiceModels& senseVoiceModels() {
    static auto models = tessaro::SenseVoiceModels::load(folder() / "sensevoice", tessaro::SenseVoiceEncoderPrecision::fp16);
    return models;
}

std::shared_ptr<MLMultiArray> predict(const platform::ml::MLModel& model,
                                      const std::map<std::string, std::shared_ptr<MLMultiArray>>& inputs,
                                      const std::string& output) {
    const platform::ml::MLDictionaryFeatureProvider provider(platform::ml::multiArrayFeatures(inputs));
    // Predicts through `compatPrediction` with default options and returns only the named output
    // array.
    return tessaro::compatPrediction(model, provider, {})->featureValue(output)->multiArrayValue();
}

std::shared_ptr<MLMultiArray> int32(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->setValue(0, static_cast<double>(value));
    return array;
}

// Copies the samples into a [1, N] float32 array, the shape of the preprocessor's `waveform`
// input.
std::shared_ptr<MLMultiArray> waveform(const std::vector<float>& audio) {
    auto array = MLMultiArray::make({1, static_cast<std::int64_t>(audio.size())}, MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), array->storage<float>().begin());
    return array;
}

std::shared_ptr<MLMultiArray> zeros(const platform::ml::MLShape& shape) {
    return MLMultiArray::make(shape, MLMultiArrayDataType::float32);
}

void BM_ParaformerTimestamps30s(benchmark::State& state) {
    const auto audio = speech(paraformerFrames);
    tessaro::ParaformerManager manager(paraformerModels());
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribeWithTimestamps(audio));
    // The audio length that `BM_ParaformerBarePredictions30s` is compared against: the difference
    // between the two timings is held to 0.2 % of this.
    state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
}
BENCHMARK(BM_ParaformerTimestamps30s)->Unit(benchmark::kMillisecond);

void BM_ParaformerBarePredictions30s(benchmark::State& state) {
    const auto audio = speech(paraformerFrames);
    const auto& models = paraformerModels();
    for (auto _ : state) {
        // The preprocessor's and CIF's outputs are discarded, but their calls stay inside the
        // timed loop so the bare side pays for every model that the manager calls.
        predict(*models.preprocessor, {{"waveform", waveform(audio)}}, "features");
        // The encoder gets a fresh [1, 512, 560] array rather than the preprocessor's features,
        // which keeps the timing to the prediction alone.
        const auto encoded = predict(*models.encoder, {{"speech", zeros({1, 512, 560})}, {"speech_lengths", int32(512)}},
                                     "enc_out");
        predict(*models.cifAlphas, {{"enc_out", encoded}}, "alphas");
        benchmark::DoNotOptimize(predict(*models.decoder,
                                         {{"enc", zeros({1, 512, 512})}, {"elen", int32(512)},
                                          {"ac", zeros({1, 128, 512})}, {"tn", int32(128)}},
                                         "logits"));
    }
}
BENCHMARK(BM_ParaformerBarePredictions30s)->Unit(benchmark::kMillisecond);

void BM_SenseVoiceDetailed108s(benchmark::State& state) {
    const auto audio = speech(senseVoiceFrames);
    // Language 0 and text-normalisation 15 match the `language` and `textnorm` inputs given to the
    // bare encoder below.
    tessaro::SenseVoiceManager manager(senseVoiceModels(), 0, 15);
    for (auto _ : state) benchmark::DoNotOptimize(manager.transcribeDetailed(audio));
    state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
}
BENCHMARK(BM_SenseVoiceDetailed108s)->Unit(benchmark::kMillisecond);

void BM_SenseVoiceBarePredictions108s(benchmark::State& state) {
    const auto audio = speech(senseVoiceFrames);
    const auto& models = senseVoiceModels();
    for (auto _ : state) {
        predict(*models.preprocessor, {{"waveform", waveform(audio)}}, "features");
        benchmark::DoNotOptimize(predict(*models.encoder,
                                         {{"speech", zeros({1, 1800, 560})}, {"speech_lengths", int32(1800)},
                                          {"language", int32(0)}, {"textnorm", int32(15)}},
                                         "ctc_logits"));
    }
}
BENCHMARK(BM_SenseVoiceBarePredictions108s)->Unit(benchmark::kMillisecond);

// Anonymous memory of one timed transcription beyond the samples and the
// preprocessor's [1, N] input and [1, N / 960, 560] output.
void BM_ParaformerMemory(benchmark::State& state) {
    const auto audio = speech(state.range(0));
    tessaro::ParaformerManager manager(paraformerModels());
    // An 8-frame transcription before the loop moves one-time allocations out of the measured
    // peak.
    manager.transcribeWithTimestamps(speech(8));  // first-call allocations out of the way
    for (auto _ : state) {
        // `current()` is divided by 1024 here to give MiB, the unit of `peak.mebibytes()`.
        const double before = static_cast<double>(bench::AnonymousMemoryPeak::current()) / 1024.0;
        bench::AnonymousMemoryPeak peak;
        benchmark::DoNotOptimize(manager.transcribeWithTimestamps(audio));
        // Subtracts the caller's samples and the preprocessor's N / 960 × 560 float output; for
        // Arg(500) the output is 500 × 560 × 4 = 1,120,000 bytes, about 1.07 MiB.
        const double preprocessor = static_cast<double>(audio.size() * sizeof(float) +
                                                        static_cast<std::size_t>(state.range(0)) * 560 * sizeof(float)) /
                                    (1024.0 * 1024.0);
        state.counters["beyond_MiB"] = peak.mebibytes() - before - preprocessor;
    }
    state.counters["audio_s"] = static_cast<double>(audio.size()) / 16000.0;
}
// 500 frames is 30 s and 10,000 frames is 10 minutes; `beyond_MiB` of the two runs may differ by
// at most 16 MiB.
BENCHMARK(BM_ParaformerMemory)->Arg(500)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
