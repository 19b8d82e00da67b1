// The PocketTTS synthesis steps around their models.
// - One frame (flow-LM step, flow decoding, Mimi decoding, next sequence) with the
//   scripted models of the test support, at 6 and 24 layers; the same models'
//   bare predictions on the same inputs are timed in the same run and subtracted.
//   Anchor: the frame's 80 ms of audio (target: the overhead at least 500 times faster).
// - kvCacheStateFromSnapshot of a 125-position voice at 6 and 24 layers against a
//   memset and memcpy of the same bytes (target: at most 1.5 times).
// - chunkTextWithMetadata at a cloned voice's limit: 1 MB of prose against one
//   encode of it (target: at most 12 times), and text without punctuation at
//   200 KB against 50 KB (target: at most 4.4 times).

#include "bench/HeapKeepsPages.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"
#include "tests/support/SentencePieceModelWriter.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace {

using namespace tessaro;
using Synth = PocketTtsSynthesizer;
using Clock = std::chrono::steady_clock;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;

// The models' outputs are megabytes per layer and call: kept in the heap once
// touched, so that neither side of a comparison pays fresh pages the other recycled.
const bool heapKeepsPages = bench::keepHeapPages();

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

PocketTtsLayerKeys flowKeys(int layers) {
    PocketTtsLayerKeys keys;
    for (int layer = 0; layer < layers; ++layer) {
        keys.cacheKeys.push_back("new_cache" + std::to_string(layer));
        keys.positionKeys.push_back("new_position" + std::to_string(layer));
    }
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "eos_logit";
    return keys;
}

const PocketTtsMimiKeys mimiKeys{"audio", {{"frame", "frame_next"}, {"sum", "sum_next"}}, {{"frame", {1}}, {"sum", {1, 32}}}};

void Frame(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const testsupport::TemporaryFolder folder;
    using namespace testsupport::pocket_tts;
    const auto flowLm = loadScripted(folder.path(), flowLmStepFunction({.id = "bench_flowlm", .layers = layers}));
    const auto flowDecoder = loadScripted(folder.path(), flowDecoderFunction({.id = "bench_flow_decoder"}));
    const auto mimiDecoder = loadScripted(folder.path(), mimiDecoderFunction({.id = "bench_mimi"}));
    const auto keys = flowKeys(layers);
    auto kv = Synth::emptyKVCacheState(layers, false);
    auto mimi = Synth::loadMimiInitialState(folder / "pack", mimiKeys);
    const auto bos = Synth::createBosEmbedding(std::vector<float>(32, 0.5F));
    auto sequence = Synth::createNaNSequence();
    SeededRNG rng(1);
    const auto floats = [](platform::ml::MLShape shape) {
        return MLFeatureValue(platform::ml::MLMultiArray::make(shape, platform::ml::MLMultiArrayDataType::float32));
    };
    const MLDictionaryFeatureProvider decoderInputs({{"transformer_out", floats({1, 1024})}, {"latent_init", floats({1, 32})}});
    const auto latentInput = floats({1, 32});
    Clock::duration engine{};
    Clock::duration bare{};
    std::int64_t round = 0;
    for (auto _ : state) {
        if (Synth::kvCachePosition(kv) == 512) {
            state.PauseTiming();
            kv = Synth::emptyKVCacheState(layers, false);
            state.ResumeTiming();
        }
        Synth::Features stepInputs{{"sequence", MLFeatureValue(sequence)}, {"bos_emb", MLFeatureValue(bos)}};
        Synth::addCacheInputs(stepInputs, kv, layers);
        Synth::Features mimiInputs{{"latent", latentInput}};
        for (const auto& [name, tensor] : mimi.tensors) mimiInputs.emplace(name, MLFeatureValue(tensor));
        const auto frame = [&] {
            const auto start = Clock::now();
            const auto step = Synth::runFlowLMStep(sequence, bos, kv, *flowLm, keys);
            const auto latent = Synth::flowDecode(*step.transformerOut, 0.7F, *flowDecoder, rng);
            benchmark::DoNotOptimize(Synth::runMimiDecoder(latent, mimi, *mimiDecoder, mimiKeys));
            sequence = Synth::createSequenceFromLatent(latent);
            engine += Clock::now() - start;
        };
        // Outputs are released outside the timing, as the frame's replaced state is.
        std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>> outputs;
        const auto predictions = [&] {
            const auto start = Clock::now();
            outputs.push_back(flowLm->prediction(MLDictionaryFeatureProvider(stepInputs)));
            outputs.push_back(flowDecoder->prediction(decoderInputs));
            outputs.push_back(mimiDecoder->prediction(MLDictionaryFeatureProvider(mimiInputs)));
            bare += Clock::now() - start;
        };
        // Alternating the order gives both the pages the other one freed.
        if (++round % 2 == 0) {
            frame();
            predictions();
        } else {
            predictions();
            frame();
        }
    }
    // Below zero the steps' own work is lost in the models' run-to-run spread.
    const double iterations = static_cast<double>(state.iterations());
    const double overhead = (seconds(engine) - seconds(bare)) / iterations;
    state.counters["frame_ms"] = seconds(engine) / iterations * 1e3;
    state.counters["bare_ms"] = seconds(bare) / iterations * 1e3;
    state.counters["overhead_us"] = overhead * 1e6;
    if (overhead > 0) state.counters["times_faster_than_80ms"] = 0.08 / overhead;
}
BENCHMARK(Frame)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(5);

PocketTtsVoiceCacheSnapshot snapshot(int layers) {
    PocketTtsVoiceCacheSnapshot voice{{}, 125};
    for (int layer = 0; layer < layers; ++layer) voice.layers.push_back({std::vector<float>(125 * 2048, 0.25F), 125});
    return voice;
}

void SnapshotState(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const auto voice = snapshot(layers);
    const std::size_t arrayBytes = 2 * 512 * 1024 * sizeof(float);
    Clock::duration engine{};
    Clock::duration plain{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Synth::kvCacheStateFromSnapshot(voice, layers, false));
        const auto middle = Clock::now();
        // Fresh buffers kept for the whole state, as the state keeps its arrays.
        std::vector<std::unique_ptr<char[]>> buffers;
        for (int layer = 0; layer < layers; ++layer) {
            auto& bytes = buffers.emplace_back(new char[arrayBytes]);
            std::memset(bytes.get(), 0, arrayBytes);
            std::memcpy(bytes.get(), voice.layers[layer].cache.data(), voice.layers[layer].cache.size() * sizeof(float));
            benchmark::DoNotOptimize(bytes.get());
        }
        plain += Clock::now() - middle;
        engine += middle - start;
    }
    state.counters["times_memset_memcpy"] = seconds(engine) / seconds(plain);
}
BENCHMARK(SnapshotState)->Arg(6)->Arg(24)->Unit(benchmark::kMillisecond)->MinTime(2);

const SentencePieceTokenizer& tokenizer() {
    static const SentencePieceTokenizer instance = [] {
        testsupport::SentencePieceModelWriter writer;
        writer.piece("<unk>", 0, testsupport::SentencePieceModelWriter::Type::unknown).piece("\u2581", -1);
        for (char character = '!'; character <= '~'; ++character) writer.piece(std::string(1, character), -1);
        for (const char* word : {"\u2581the", "\u2581and", "the", "ing", "\u2581of", "er", "\u2581a", "ed"}) {
            writer.piece(word, -0.5F);
        }
        writer.bytePieces(-5);
        return SentencePieceTokenizer(writer.bytes());
    }();
    return instance;
}

// Words from a fixed list; sentences of 6 to 20 words with a comma now and then.
std::string text(std::size_t bytes, bool punctuated) {
    static const char* words[] = {"the", "river", "ran", "past", "old", "mills", "and", "quiet", "fields",
                                  "where", "children", "played", "until", "evening", "came", "slowly"};
    std::string out;
    std::uint32_t random = 7;
    int inSentence = 0;
    while (out.size() < bytes) {
        random = random * 1664525U + 1013904223U;
        out += words[(random >> 16) % 16];
        ++inSentence;
        if (punctuated && inSentence > 5 && (random >> 8) % 7 == 0) {
            out += ". ";
            inSentence = 0;
        } else if (punctuated && (random >> 12) % 11 == 0) {
            out += ", ";
        } else {
            out += ' ';
        }
    }
    return out;
}

int clonedVoiceLimit() { return Synth::effectiveMaxTokensPerChunk(512, 126); }

void ChunkProse(benchmark::State& state) {
    const auto prose = text(1 << 20, true);
    Clock::duration chunking{};
    Clock::duration encoding{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Synth::chunkTextWithMetadata(prose, tokenizer(), clonedVoiceLimit(), 50, 126,
                                                              PocketTtsLanguage::english));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(tokenizer().encode(prose));
        encoding += Clock::now() - middle;
        chunking += middle - start;
    }
    state.counters["times_one_encode"] = seconds(chunking) / seconds(encoding);
}
BENCHMARK(ChunkProse)->Unit(benchmark::kMillisecond)->Iterations(2);

void ChunkUnpunctuated(benchmark::State& state) {
    const auto small = text(50 << 10, false);
    const auto large = text(200 << 10, false);
    Clock::duration smallTime{};
    Clock::duration largeTime{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(Synth::chunkTextWithMetadata(small, tokenizer(), clonedVoiceLimit(), 50, 126,
                                                              PocketTtsLanguage::english));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(Synth::chunkTextWithMetadata(large, tokenizer(), clonedVoiceLimit(), 50, 126,
                                                              PocketTtsLanguage::english));
        largeTime += Clock::now() - middle;
        smallTime += middle - start;
    }
    state.counters["times_50KB"] = seconds(largeTime) / seconds(smallTime);
}
BENCHMARK(ChunkUnpunctuated)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
