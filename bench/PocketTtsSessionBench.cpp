// The PocketTTS session around its models, on the computing pack of the test support.
// Its scripted models answer at once (the cache models update the arrays they are
// given and return them, copying first a cache kept elsewhere, such as the voice's
// that every chunk starts from); as many bare predictions as the session made are
// timed in the same run and subtracted with the models' copies, timed where they were
// made, all in CPU time (the session's thread included).
// - Speaking 2,000 and 20,000 words enqueued sentence by sentence, frames read as they
//   come, on the gpu and ane-state placements at 6 and 24 layers. Anchor: the audio's
//   own length (target: the session's own time at least 100 times faster than real time
//   at 6 layers, 30 times at 24); peak anonymous memory for 20,000 words within 16 MiB
//   of that for 2,000.
// - Chunk start: resetting the state from the voice snapshot (ane-state), and cloning
//   a voice cache (`cloneKVCacheState`; gpu sessions share the voice's arrays instead),
//   against a memcpy of the same bytes (target: at most 1.3 times).

#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/HeapKeepsPages.hpp"
#include "bench/PocketTtsBarePredictions.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsComputingPack.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace tessaro;
using Synth = PocketTtsSynthesizer;
using Clock = std::chrono::steady_clock;
using Placement = PocketTtsModelPlacement;
namespace pocket = testsupport::pocket_tts;

// The models' outputs are megabytes per call: kept in the heap once touched, so
// that neither side of a comparison pays fresh pages the other recycled. One arena
// for every thread: a thread's arena gives whole freed heaps back to the system,
// which the session's thread would then fault in afresh chunk after chunk.
const bool heapKeepsPages = bench::keepHeapPages(bench::HeapArenas::one);

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Sentences of 8 to 12 words from a fixed list.
std::vector<std::string> sentences(int words) {
    static const char* list[] = {"the", "river", "ran", "past", "old", "mills", "and", "quiet", "fields",
                                 "where", "children", "played", "until", "evening", "came", "slowly"};
    std::vector<std::string> out;
    std::uint32_t random = 7;
    for (int written = 0; written < words;) {
        std::string sentence;
        const int length = 8 + static_cast<int>(random % 5);
        for (int word = 0; word < length && written < words; ++word, ++written) {
            random = random * 1664525U + 1013904223U;
            if (!sentence.empty()) sentence += ' ';
            sentence += list[(random >> 16) % 16];
        }
        out.push_back(sentence + ".");
    }
    return out;
}

struct Pack {
    Pack(Placement placement, int layers) {
        pocket::PackScript script{.language = layers == 24 ? "german_24l" : "german", .layers = layers,
                                  .prefix = "bench", .logits = {0}};
        script.withState = placement == Placement::aneState;
        script.state.logits = {0};
        pocket::writeComputingPack(root, script);
        store = std::make_shared<PocketTtsModelStore>(layers == 24 ? PocketTtsLanguage::german24L : PocketTtsLanguage::german,
                                                      root.path(), PocketTtsPrecision::int8, placement,
                                                      PocketTtsComputeUnits{});
        store->loadIfNeeded();
    }

    testsupport::TemporaryFolder root;
    std::shared_ptr<PocketTtsModelStore> store;
};

struct Spoken {
    std::int64_t frames = 0;
    std::int64_t chunks = 0;
};

// Text fed from another thread, frames read here; the model calls are counted as
// they come.
Spoken speak(PocketTtsSession& session, const std::vector<std::string>& text, bench::PocketTtsCallCount& count) {
    auto frames = session.frames();
    std::jthread feeder([&] {
        for (const auto& sentence : text) session.enqueue(sentence);
        session.finish();
    });
    Spoken spoken;
    while (auto frame = frames.next()) {
        ++spoken.frames;
        if (frame->frameIndex == 0) ++spoken.chunks;
        if (spoken.frames % 256 == 0) count.collect();
    }
    count.collect();
    count.calls.mimi += spoken.frames;
    return spoken;
}

void Speaking(benchmark::State& state) {
    const int words = static_cast<int>(state.range(0));
    const auto placement = state.range(1) == 0 ? Placement::gpu : Placement::aneState;
    const int layers = static_cast<int>(state.range(2));
    const Pack pack(placement, layers);
    const auto text = sentences(words);
    Synth::Context::Binding binding(pack.store);
    {
        // A few sentences first, so that the timed session does not fault in the heap
        // its chunks and the bare predictions after it then reuse.
        bench::PocketTtsCallCount warmUp("bench");
        speak(*Synth::makeSession({}, 0.7F, 1, PocketTtsLanguage::german),
              std::vector<std::string>(text.begin(), text.begin() + std::min<std::size_t>(20, text.size())), warmUp);
    }
    double session = 0;
    double bare = 0;
    Spoken spoken;
    double peak = 0;
    for (auto _ : state) {
        bench::PocketTtsCallCount count("bench");
        bench::AnonymousMemoryPeak memory;
        const double start = bench::processCpuSeconds();
        auto made = Synth::makeSession({}, 0.7F, 1, PocketTtsLanguage::german);
        spoken = speak(*made, text, count);
        made.reset();
        session += bench::processCpuSeconds() - start;
        peak = memory.mebibytes();
        bare += bench::pocketTtsBarePredictions(*pack.store, layers, count);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double audio = static_cast<double>(spoken.frames) * 0.08;
    const double overhead = (session - bare) / iterations;
    state.counters["frames"] = static_cast<double>(spoken.frames);
    state.counters["session_cpu_s"] = session / iterations;
    state.counters["bare_cpu_s"] = bare / iterations;
    state.counters["peak_MiB"] = peak;
    // Below zero the session's own work is lost in the models' run-to-run spread.
    if (overhead > 0) state.counters["times_real_time"] = audio / overhead;
}
// words, placement (0 gpu, 1 ane-state), layers
BENCHMARK(Speaking)
    ->ArgsProduct({{2000, 20000}, {0, 1}, {6, 24}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

// A 126-position voice cache, as a cloned voice leaves it.
Synth::KVCacheState voiceCache(int layers) {
    auto cache = Synth::emptyKVCacheState(layers, false);
    for (const auto& position : cache.positions) position->setValue(0, 126);
    return cache;
}

void ChunkStartCache(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const auto voice = voiceCache(layers);
    const std::size_t bytes = 2 * 512 * 1024 * sizeof(float);
    std::vector<std::vector<char>> source(layers, std::vector<char>(bytes, 1));
    Clock::duration engine{};
    Clock::duration plain{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Synth::cloneKVCacheState(voice));
        const auto middle = Clock::now();
        // Fresh buffers kept for the whole state, as the clone keeps its arrays.
        std::vector<std::unique_ptr<char[]>> copies;
        for (const auto& layer : source) {
            auto& copy = copies.emplace_back(new char[bytes]);
            std::memcpy(copy.get(), layer.data(), bytes);
            benchmark::DoNotOptimize(copy.get());
        }
        plain += Clock::now() - middle;
        engine += middle - start;
    }
    state.counters["times_memcpy"] = seconds(engine) / seconds(plain);
}
BENCHMARK(ChunkStartCache)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(2);

void ChunkStartState(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const testsupport::TemporaryFolder folder;
    auto [prefill, generate] = pocket::loadStateFunctions(folder.path(), {.id = "bench_state", .layers = layers});
    PocketTtsStateEngine engine({prefill, generate}, layers);
    const auto snapshot = engine.captureSnapshot();
    const std::size_t bytes = 512 * 1024 * sizeof(std::uint16_t);
    std::vector<std::vector<char>> targets(2 * static_cast<std::size_t>(layers), std::vector<char>(bytes));
    Clock::duration reset{};
    Clock::duration plain{};
    for (auto _ : state) {
        const auto start = Clock::now();
        engine.reset(snapshot);
        const auto middle = Clock::now();
        for (std::size_t index = 0; index < targets.size(); ++index) {
            const auto& from = index % 2 == 0 ? snapshot.kBuffers[index / 2] : snapshot.vBuffers[index / 2];
            std::memcpy(targets[index].data(), from.data(), bytes);
            benchmark::DoNotOptimize(targets[index].data());
        }
        plain += Clock::now() - middle;
        reset += middle - start;
    }
    state.counters["times_memcpy"] = seconds(reset) / seconds(plain);
}
BENCHMARK(ChunkStartState)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
