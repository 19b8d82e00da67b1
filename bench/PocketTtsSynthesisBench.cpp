// PocketTTS whole-text synthesis on the computing pack of the test support. Its
// scripted models answer at once (the cache models update the arrays they are given
// and return them); as many bare predictions as each run made are timed in the same
// run and subtracted, all in process CPU time. Run one
// configuration per process (--benchmark_filter), so that the peaks are the
// configuration's own.
// - synthesizeStreaming of 2,000 and 20,000 words with a shipped voice and with a
//   cloned one, frames read as they come, at 6 and 24 layers. Anchor: the audio's own
//   length (target: at least 100 times faster than real time at 6 layers, 30 times at
//   24); peak anonymous memory for 20,000 words within 16 MiB of that for 2,000.
// - One-shot synthesize of the same texts with de-essing: at least 0.9 times the
//   streaming rate; its peak above the streaming run's at most 8 bytes per output sample.

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/HeapKeepsPages.hpp"
#include "bench/PocketTtsBarePredictions.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace tessaro;
using Synth = PocketTtsSynthesizer;
namespace pocket = testsupport::pocket_tts;

// A cloned voice's conditioning is megabytes and each chunk's cache as much per
// layer: kept in the heap once touched, so that the rounds compare like with like.
// One arena for every thread: a run's threads would otherwise land on arenas that
// earlier runs left at other sizes.
const bool heapKeepsPages = bench::keepHeapPages(bench::HeapArenas::one);

constexpr int rounds = 3;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sentences of 8 to 12 words from a fixed list, joined by spaces.
std::string prose(int words) {
    static const char* list[] = {"the", "river", "ran", "past", "old", "mills", "and", "quiet", "fields",
                                 "where", "children", "played", "until", "evening", "came", "slowly"};
    std::string out;
    std::uint32_t random = 7;
    for (int written = 0; written < words;) {
        const int length = 8 + static_cast<int>(random % 5);
        for (int word = 0; word < length && written < words; ++word, ++written) {
            random = random * 1664525U + 1013904223U;
            out += list[(random >> 16) % 16];
            out += word + 1 == length || written + 1 == words ? ". " : " ";
        }
    }
    out.pop_back();
    return out;
}

struct Run {
    double ownSeconds = 0;
    double peakMiB = 0;
    std::int64_t samples = 0;
};

class Synthesis {
public:
    Synthesis(int layers, bool cloned) : layers_(layers), cloned_(cloned) {
        pocket::writeComputingPack(root_, {.language = layers == 24 ? "german_24l" : "german",
                                           .layers = layers,
                                           .prefix = "synthesis",
                                           .logits = {0}});
        store_ = std::make_shared<PocketTtsModelStore>(layers == 24 ? PocketTtsLanguage::german24L
                                                                    : PocketTtsLanguage::german,
                                                       root_.path(), PocketTtsPrecision::int8,
                                                       PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
        store_->loadIfNeeded();
        clonedVoice_ = {pocket::ramp(125 * 1024, 0.5F, 1.0F / 1024), 125, std::nullopt};
    }

    Run streaming(const std::string& text) const {
        return timed([&](bench::PocketTtsCallCount& count) {
            auto stream = cloned_ ? Synth::synthesizeStreaming(text, clonedVoice_, 0.7F, 1, maxTokens, language())
                                  : Synth::synthesizeStreaming(text, "alba", 0.7F, 1, maxTokens, language());
            std::int64_t frames = 0;
            while (auto frame = stream.next()) {
                benchmark::DoNotOptimize(frame->samples.data());
                if (++frames % 256 == 0) count.collect();
            }
            count.calls.mimi += frames;
            return frames * PocketTtsConstants::samplesPerFrame;
        });
    }

    Run oneShot(const std::string& text) const {
        return timed([&](bench::PocketTtsCallCount& count) {
            // The models' records are dropped as they come, about as often as the
            // streaming reader drops them (every 256 frames: 17 ms at 6 layers);
            // waking more often costs the run CPU time the streaming run does not pay.
            std::jthread collector([&count](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    count.collect();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
            const auto result = cloned_ ? Synth::synthesize(text, clonedVoice_, 0.7F, 1, true, maxTokens, language())
                                        : Synth::synthesize(text, "alba", 0.7F, 1, true, maxTokens, language());
            collector.request_stop();
            collector.join();
            count.calls.mimi += result.frameCount;
            return static_cast<std::int64_t>(result.samples.size());
        });
    }

private:
    static constexpr int maxTokens = PocketTtsConstants::maxTokensPerChunk;

    PocketTtsLanguage language() const { return layers_ == 24 ? PocketTtsLanguage::german24L : PocketTtsLanguage::german; }

    template <typename Synthesize>
    Run timed(const Synthesize& synthesize) const {
        Synth::Context::Binding binding(store_);
        bench::PocketTtsCallCount count("synthesis");
        bench::AnonymousMemoryPeak memory;
        const double start = bench::processCpuSeconds();
        Run run;
        run.samples = synthesize(count);
        const double elapsed = bench::processCpuSeconds() - start;
        run.peakMiB = memory.mebibytes();
        count.collect();
        run.ownSeconds = elapsed - bench::pocketTtsBarePredictions(*store_, layers_, count);
        return run;
    }

    int layers_;
    bool cloned_;
    testsupport::TemporaryFolder root_;
    std::shared_ptr<PocketTtsModelStore> store_;
    PocketTtsVoiceData clonedVoice_;
};

void Synthesize(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const bool cloned = state.range(1) != 0;
    const int layers = static_cast<int>(state.range(2));
    const Synthesis synthesis(layers, cloned);
    const auto text = prose(words);
    std::vector<double> streamed;
    std::vector<double> oneShot;
    Run firstStream;
    Run firstOneShot;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Memory first, each side in a heap the other has not yet grown; then
            // the order alternates, so that a machine whose load drifts weighs on
            // both sides alike.
            Run stream;
            Run whole;
            if (round % 2 == 0) {
                stream = synthesis.streaming(text);
                whole = synthesis.oneShot(text);
            } else {
                whole = synthesis.oneShot(text);
                stream = synthesis.streaming(text);
            }
            if (round == 0) {
                firstStream = stream;
                firstOneShot = whole;
            }
            streamed.push_back(stream.ownSeconds);
            oneShot.push_back(whole.ownSeconds);
        }
    }
    const double audio = static_cast<double>(firstStream.samples) / PocketTtsConstants::audioSampleRate;
    const double streamSeconds = median(streamed);
    const double oneShotSeconds = median(oneShot);
    state.counters["audio_s"] = audio;
    state.counters["stream_own_s"] = streamSeconds;
    state.counters["oneshot_own_s"] = oneShotSeconds;
    // Below zero the synthesis's own work is lost in the models' run-to-run spread.
    if (streamSeconds > 0) state.counters["stream_x_real_time"] = audio / streamSeconds;
    if (oneShotSeconds > 0) state.counters["oneshot_rate_of_stream"] = streamSeconds / oneShotSeconds;
    state.counters["stream_peak_MiB"] = firstStream.peakMiB;
    state.counters["oneshot_bytes_per_sample"] =
        (firstOneShot.peakMiB - firstStream.peakMiB) * 1024 * 1024 / static_cast<double>(firstOneShot.samples);
}
// words, voice (0 shipped, 1 cloned), layers
BENCHMARK(Synthesize)
    ->ArgsProduct({{2000, 20000}, {0, 1}, {6, 24}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
