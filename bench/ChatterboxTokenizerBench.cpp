// The Chatterbox, Nano and NeuTTS tokenizers beside their anchors in the same run:
// - each tokenizer's encode of 1 MB of mixed text, against the split of the same
//   text by its pattern alone (compiled once);
// - one 20,000-byte word without a break, against the same bytes as 100 words of
//   200 bytes (the merge loop must not be quadratic);
// - loading a NeuTTS tokenizer.json of 150,000 entries and 65,536 added tokens,
//   against nlohmann parsing the same file.
// Each pair runs in alternating rounds (see ratioRounds).
#include "bench/OverheadRounds.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"
#include "engine/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "engine/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "platform/text/RegularExpression.hpp"
#include "tests/support/ByteLevelBpeFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

// Each iteration is one round: our side and the anchor, the order alternating
// between rounds, in process CPU time. Counters: the median of the rounds'
// ratios with the lowest and highest, and each side's median.
template <class Ours, class Anchor> void ratioRounds(benchmark::State& state, Ours ours, Anchor anchor) {
    std::vector<double> oursSeconds, anchorSeconds, ratios;
    bool oursFirst = true;
    for (auto _ : state) {
        double mine = oursFirst ? bench::cpuSecondsOf(ours) : 0;
        const double theirs = bench::cpuSecondsOf(anchor);
        if (!oursFirst) mine = bench::cpuSecondsOf(ours);
        oursFirst = !oursFirst;
        oursSeconds.push_back(mine);
        anchorSeconds.push_back(theirs);
        ratios.push_back(mine / theirs);
    }
    state.counters["ratio"] = bench::medianOf(ratios);
    state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["ours_ms"] = bench::medianOf(oursSeconds) * 1e3;
    state.counters["anchor_ms"] = bench::medianOf(anchorSeconds) * 1e3;
}

// Encode of the mixed text against its split by the tokenizer's pattern alone.
// One encode before the rounds loads the tokenizer and makes the text.
template <class Encode> void encodeRounds(benchmark::State& state, std::string_view pattern, Encode encode) {
    const platform::text::RegularExpression expression(pattern);
    benchmark::DoNotOptimize(encode(mixedText()));
    ratioRounds(
        state, [&] { benchmark::DoNotOptimize(encode(mixedText())); },
        [&] { benchmark::DoNotOptimize(expression.matches(mixedText())); });
}

void BM_MultilingualEncode(benchmark::State& state) {
    encodeRounds(state, ChatterboxTokenizer::splitPattern,
                 [](const std::string& text) { return multilingual().encode(text, "en"); });
}

void BM_NanoEncode(benchmark::State& state) {
    encodeRounds(state, ChatterboxNanoTokenizer::splitPattern,
                 [](const std::string& text) { return nano().encode(text); });
}

void BM_NeuTtsEncode(benchmark::State& state) {
    encodeRounds(state, NeuTtsBpeTokenizer::defaultPattern,
                 [](const std::string& text) { return neuTts().encode(text); });
}

// Letters only, so the Nano split keeps 20,000 bytes as one word.
std::string letters(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "thequickbrownfoxjumps"[i % 21];
    return out;
}

// One 20,000-byte word against the same bytes as a hundred words of 200.
void BM_NanoOneLongWord(benchmark::State& state) {
    const std::string word = letters(20'000);
    std::string words;
    for (int i = 0; i < 100; ++i) words += (i ? " " : "") + letters(200);
    ratioRounds(
        state, [&] { benchmark::DoNotOptimize(nano().encode(word)); },
        [&] { benchmark::DoNotOptimize(nano().encode(words)); });
}

void BM_NeuTtsLoad(benchmark::State& state) {
    const auto file = folder().write("large.json", largeTokenizerJson());
    ratioRounds(
        state,
        [&] {
            const NeuTtsBpeTokenizer tokenizer(file);
            benchmark::DoNotOptimize(tokenizer.vocab().size());
        },
        [&] {
            std::ifstream in(file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            benchmark::DoNotOptimize(nlohmann::json::parse(text.str()).size());
        });
}

}  // namespace

// Targets: "ratio" at most 3 for the three encodes, 4 for the long word, 1.5 for the load.
BENCHMARK(BM_MultilingualEncode)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoEncode)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsEncode)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NanoOneLongWord)->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsLoad)->Iterations(5)->Unit(benchmark::kMillisecond);
