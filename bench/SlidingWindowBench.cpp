// SlidingWindowAsrManager over ten minutes and an hour of 16 kHz audio pushed
// in 20 ms buffers by a producer thread (which waits for each window's update
// after the buffer that completes it), with a batch recogniser that answers
// at once (a token every 3 frames of each window's centre, the last two
// previous tokens dropped). Targets, as shares of audio time: overhead
// outside the batch recogniser at most 0.1%; latency from the buffer that
// completes a window to its update at most 1% of the chunk's duration; the
// longest streamAudio call is reported (it must not wait); peak anonymous
// memory after the hour within 8 MiB of the ten minutes. Each runs without and
// with a boosting session of 100 terms over the scripted CTC pair of the test
// support; its rescoring, timed on one window's inputs before the run, is
// subtracted once per window.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/CtcScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace tessaro;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t bufferSamples = 320;  // 20 ms

// Answers every window at once and keeps the time spent answering.
class InstantBatchRecognizer final : public SlidingWindowBatchRecognizer {
public:
    void loadModels(const AsrModels&) override {}

    ChunkTranscription transcribeChunk(std::vector<float> samples, TdtDecoderState&,
                                       const std::vector<std::int64_t>& previousTokens, const std::vector<std::int64_t>&,
                                       std::int64_t, bool, std::optional<Language>, std::stop_token) override {
        const auto start = Clock::now();
        ChunkTranscription chunk;
        const auto frames = static_cast<std::int64_t>(samples.size()) / 1280;
        for (std::int64_t frame = 0; frame < frames; frame += 3) {
            chunk.tokens.push_back(100 + frame % 50);
            chunk.timestamps.push_back(frame);
            chunk.confidences.push_back(0.9f);
        }
        chunk.droppedPreviousTokens = std::min<std::int64_t>(2, static_cast<std::int64_t>(previousTokens.size()) - 1);
        spent(start);
        return chunk;
    }

    std::string convertTokensToText(const std::vector<std::int64_t>& tokenIds) override {
        const auto start = Clock::now();
        std::string text;
        for (const auto id : tokenIds) text += (text.empty() ? "w" : " w") + std::to_string(id);
        spent(start);
        return text;
    }

    std::vector<TokenTiming> createTokenTimings(const std::vector<std::int64_t>& tokenIds,
                                               const std::vector<std::int64_t>& timestamps,
                                               const std::vector<float>& confidences) override {
        const auto start = Clock::now();
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < tokenIds.size() && i < timestamps.size(); ++i) {
            const double at = static_cast<double>(timestamps[i]) * 0.08;
            timings.push_back({"w", tokenIds[i], at, at + 0.08, confidences[i]});
        }
        spent(start);
        return timings;
    }

    float calculateConfidence(std::int64_t, bool, const std::vector<float>&) override { return 0.9f; }
    std::int64_t decoderLayers() override { return 2; }
    void cleanup() override {}

    double seconds() const { return static_cast<double>(nanoseconds_.load()) / 1e9; }

private:
    void spent(Clock::time_point start) {
        nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

    std::atomic<std::int64_t> nanoseconds_{0};
};

// 100 made-up terms over the scripted CTC pair, in private user folders.
struct Boosting {
    testsupport::TemporaryFolder folder;
    platform::foundation::ScopedEnvironment data{"XDG_DATA_HOME", (folder / "data").string()};
    CustomVocabularyContext vocabulary{{}, 0.5f, -12.0f, 0.52f, 0.54f, 3};
    std::optional<CtcModels> models;

    Boosting() {
        folder.write(std::filesystem::relative(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), folder.path()) /
                         "tokenizer.json",
                     testsupport::letterTokenizerJson());
        testsupport::CtcScriptedOptions options;
        options.classes = 1025;
        options.hitLogit = 40.0f;
        models = testsupport::loadScriptedCtcModels(folder / "models", options);
        std::uint32_t seed = 7;
        for (int term = 0; term < 100; ++term) {
            std::string word;
            for (std::uint32_t n = 5 + (seed = seed * 1664525u + 1013904223u) % 6; n > 0; --n) {
                word += static_cast<char>('a' + (seed = seed * 1664525u + 1013904223u) % 26);
            }
            vocabulary.terms.emplace_back(word, std::nullopt, std::nullopt, std::nullopt, testsupport::letterTokenIds(word));
        }
    }

    // The fastest of twenty rescorings of a whole window as the manager hands it over.
    double windowRescoreSeconds(InstantBatchRecognizer& batch, const std::vector<float>& samples) const {
        const VocabularyBoostingSession session(vocabulary, *models);
        TdtDecoderState unused = TdtDecoderState::make(2);
        const auto chunk = batch.transcribeChunk(samples, unused, {}, {}, 0, false, std::nullopt, {});
        const std::string text = batch.convertTokensToText(chunk.tokens);
        const auto timings = batch.createTokenTimings(chunk.tokens, chunk.timestamps, chunk.confidences);
        double best = 1e9;
        for (int run = 0; run < 20; ++run) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(session.rescore(text, timings, samples));
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    }
};

void BM_SlidingWindow(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const bool boosted = state.range(1) > 0;
    const std::int64_t buffers = minutes * 60 * 16000 / bufferSamples;
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(16000), bufferSamples);
    for (std::int64_t i = 0; i < bufferSamples; ++i) buffer->samples(0)[i] = 0.1f * static_cast<float>(i % 17) / 17.0f;
    buffer->setFrameLength(bufferSamples);
    const std::shared_ptr<const platform::audio::PcmBuffer> shared = std::move(buffer);
    const auto config = SlidingWindowAsrConfig::defaultPreset();
    const auto chunkSamples = config.chunkSamples();
    std::optional<Boosting> boosting;
    double rescoreSeconds = 0;
    if (boosted) {
        boosting.emplace();
        InstantBatchRecognizer timing;
        std::vector<float> window(static_cast<std::size_t>(config.chunkSamples() + config.leftContextSamples() +
                                                           config.rightContextSamples()));
        for (std::size_t i = 0; i < window.size(); ++i) window[i] = shared->samples(0)[i % bufferSamples];
        rescoreSeconds = boosting->windowRescoreSeconds(timing, window);
    }

    double seconds = 0;
    double inside = 0;
    double peak = 0;
    double longestPush = 0;
    double maxLatency = 0;
    double latencySum = 0;
    std::atomic<std::int64_t> updates{0};
    std::int64_t measured = 0;
    for (auto _ : state) {
        auto batch = std::make_shared<InstantBatchRecognizer>();
        SlidingWindowAsrManager manager(config, [&](const ASRConfig&) { return batch; });
        manager.loadModels(AsrModels{});
        if (boosting) manager.configureVocabularyBoosting(boosting->vocabulary, *boosting->models);
        auto stream = manager.transcriptionUpdates();
        manager.startStreaming();
        // When the buffer that completes each window was pushed.
        std::vector<Clock::time_point> completedAt(static_cast<std::size_t>(buffers / (chunkSamples / bufferSamples) + 2));
        std::atomic<std::int64_t> pushed{0};
        // Windows decoded while audio arrives; the flush's come after the input ends.
        const std::int64_t scheduled = (buffers * bufferSamples - config.rightContextSamples()) / chunkSamples;
        std::thread consumer([&] {
            std::int64_t window = 0;
            while (const auto update = stream.next()) {
                if (window < scheduled) {
                    const std::int64_t needed = ((window + 1) * chunkSamples + config.rightContextSamples()) / bufferSamples;
                    while (pushed.load() < needed) std::this_thread::yield();
                    const double latency = std::chrono::duration<double>(
                        Clock::now() - completedAt[static_cast<std::size_t>(window)]).count();
                    maxLatency = std::max(maxLatency, latency);
                    latencySum += latency;
                    ++measured;
                }
                ++updates;
                ++window;
            }
        });
        bench::AnonymousMemoryPeak memory;
        const auto start = Clock::now();
        for (std::int64_t index = 0; index < buffers; ++index) {
            const auto before = Clock::now();
            manager.streamAudio(shared);
            const auto after = Clock::now();
            longestPush = std::max(longestPush, std::chrono::duration<double>(after - before).count());
            const std::int64_t received = (index + 1) * bufferSamples;
            const bool completes =
                received > config.rightContextSamples() && (received - config.rightContextSamples()) % chunkSamples == 0;
            const std::int64_t window = (received - config.rightContextSamples()) / chunkSamples;
            if (completes) completedAt[static_cast<std::size_t>(window - 1)] = before;
            pushed.store(index + 1);
            // Faster than real time, the queue would fill: latency is measured on an idle recogniser.
            if (completes) {
                while (updates.load() < window) std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(manager.finish());
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        peak = memory.mebibytes();
        manager.cancel();
        consumer.join();
        inside = batch->seconds() + rescoreSeconds * static_cast<double>(updates.load());
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    const double chunkSeconds = config.chunkSeconds;
    state.counters["audio_s"] = audioSeconds;
    state.counters["windows"] = static_cast<double>(updates.load());
    state.counters["rescore_window_ms"] = rescoreSeconds * 1000.0;
    state.counters["overhead_share_pct"] = 100.0 * (seconds - inside) / audioSeconds;
    state.counters["latency_max_share_pct"] = 100.0 * maxLatency / chunkSeconds;
    state.counters["latency_mean_share_pct"] =
        measured ? 100.0 * latencySum / static_cast<double>(measured) / chunkSeconds : 0;
    state.counters["longest_stream_audio_us"] = longestPush * 1e6;
    state.counters["peak_anon_MiB"] = peak;
}
BENCHMARK(BM_SlidingWindow)
    ->ArgNames({"minutes", "terms"})
    ->Args({10, 0})
    ->Args({60, 0})
    ->Args({10, 100})
    ->Args({60, 100})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
