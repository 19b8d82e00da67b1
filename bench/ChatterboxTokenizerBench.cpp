// The Chatterbox, Nano and NeuTTS tokenizers beside their anchors in the same run:
// - each tokenizer's encode of 1 MB of mixed text, against the split of the same
//   text by its pattern alone (compiled once);
// - one 20,000-byte word without a break, against the same bytes as 100 words of
//   200 bytes (the merge loop must not be quadratic);
// - loading a NeuTTS tokenizer.json of 150,000 entries and 65,536 added tokens,
//   against nlohmann parsing the same file.
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/text/RegularExpression.hpp"
#include "tests/support/ByteLevelBpeFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace tessaro;

const testsupport::TemporaryFolder& folder() {
    static const testsupport::TemporaryFolder instance;
    return instance;
}

const testsupport::ByteLevelVocabulary& learnt() {
    static const auto vocabulary = testsupport::ByteLevelVocabulary::learnt(testsupport::sampleText(), 200);
    return vocabulary;
}

nlohmann::ordered_json mergesJson() {
    auto merges = nlohmann::ordered_json::array();
    for (const auto& [left, right] : learnt().merges) merges.push_back(left + " " + right);
    return merges;
}

const std::string& mixedText() {
    static const std::string text = [] {
        testsupport::TextGenerator generator(1);
        std::string out;
        while (out.size() < 1'000'000) out += generator.next() + " The quick brown fox, it's 2025. ";
        return out;
    }();
    return text;
}

const ChatterboxTokenizer& multilingual() {
    static const ChatterboxTokenizer tokenizer([] {
        nlohmann::ordered_json root;
        root["model"]["vocab"] = learnt().vocab;
        root["model"]["merges"] = mergesJson();
        root["added_tokens"] = {{{"id", 1}, {"content", "[en]"}}, {{"id", 2}, {"content", "[SPACE]"}}};
        return folder().write("grapheme.json", root.dump());
    }());
    return tokenizer;
}

const ChatterboxNanoTokenizer& nano() {
    static const ChatterboxNanoTokenizer tokenizer = [] {
        std::string merges = "#version: 0.2\n";
        for (const auto& [left, right] : learnt().merges) merges += left + " " + right + "\n";
        return ChatterboxNanoTokenizer(folder().write("vocab.json", learnt().vocab.dump()),
                                       folder().write("merges.txt", merges),
                                       folder().write("added_tokens.json", R"({"<|endoftext|>": 50256})"));
    }();
    return tokenizer;
}

// A tokenizer.json of the real layout's size: 150,000 vocabulary entries (the
// byte characters, the learnt merges and generated words) and 65,536 added tokens.
const std::string& largeTokenizerJson() {
    static const std::string text = [] {
        // Sorted maps: an order-preserving object is quadratic to fill at this size.
        nlohmann::json root;
        root["model"]["vocab"] = nlohmann::json::parse(learnt().vocab.dump());
        for (int id = static_cast<int>(learnt().vocab.size()); id < 150'000; ++id) {
            root["model"]["vocab"]["\u0120word" + std::to_string(id)] = id;
        }
        root["model"]["merges"] = nlohmann::json::parse(mergesJson().dump());
        auto& added = root["added_tokens"];
        for (int i = 0; i < 65'536; ++i) {
            added.push_back({{"id", 150'000 + i}, {"content", "<|speech_" + std::to_string(i) + "|>"}, {"special", true}});
        }
        return root.dump();
    }();
    return text;
}

const NeuTtsBpeTokenizer& neuTts() {
    static const NeuTtsBpeTokenizer tokenizer(folder().write("tokenizer.json", largeTokenizerJson()));
    return tokenizer;
}

void splitAnchor(benchmark::State& state, std::string_view pattern) {
    const platform::text::RegularExpression expression(pattern);
    for (auto _ : state) benchmark::DoNotOptimize(expression.matches(mixedText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixedText().size()));
}

void BM_MultilingualEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(multilingual().encode(mixedText(), "en"));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixedText().size()));
}
void BM_MultilingualSplitAnchor(benchmark::State& state) { splitAnchor(state, ChatterboxTokenizer::splitPattern); }

void BM_NanoEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nano().encode(mixedText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixedText().size()));
}
void BM_NanoSplitAnchor(benchmark::State& state) { splitAnchor(state, ChatterboxNanoTokenizer::splitPattern); }

void BM_NeuTtsEncode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(neuTts().encode(mixedText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mixedText().size()));
}
void BM_NeuTtsSplitAnchor(benchmark::State& state) { splitAnchor(state, NeuTtsBpeTokenizer::defaultPattern); }

// Letters only, so the Nano split keeps 20,000 bytes as one word.
std::string letters(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "thequickbrownfoxjumps"[i % 21];
    return out;
}

void BM_NanoOneLongWord(benchmark::State& state) {
    const std::string word = letters(20'000);
    for (auto _ : state) benchmark::DoNotOptimize(nano().encode(word));
}

void BM_NanoHundredWordsAnchor(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += (i ? " " : "") + letters(200);
    for (auto _ : state) benchmark::DoNotOptimize(nano().encode(text));
}

void BM_NeuTtsLoad(benchmark::State& state) {
    const auto file = folder().write("large.json", largeTokenizerJson());
    for (auto _ : state) {
        const NeuTtsBpeTokenizer tokenizer(file);
        benchmark::DoNotOptimize(tokenizer.vocab().size());
    }
}

void BM_NeuTtsLoadJsonAnchor(benchmark::State& state) {
    const auto file = folder().write("large.json", largeTokenizerJson());
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.str()).size());
    }
}

}  // namespace

BENCHMARK(BM_MultilingualEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultilingualSplitAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoSplitAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsSplitAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoOneLongWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoHundredWordsAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsLoadJsonAnchor)->Unit(benchmark::kMillisecond);
