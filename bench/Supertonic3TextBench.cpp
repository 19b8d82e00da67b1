// The Supertonic-3 text front end and voice-style reader against anchors in one run:
// - chunk, then preprocess and encode every chunk, over 1 MB of mixed text (accented
//   Latin at limit 70, Korean and Japanese at 57): at most 12x the same over its
//   first 100 KB (no step rescans what it has packed);
// - Supertonic3VoiceStyle::load of a style file: at most 1.5x nlohmann-json parsing
//   the same file.
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "engine/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "engine/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using tessaro::Supertonic3TextChunker;
using tessaro::Supertonic3UnicodeProcessor;

struct LanguageText {
    const char* code;
    std::int64_t limit;
    std::vector<std::string> sentences;
};

// Sentences of each language; every sixth paragraph break is left out, so some
// paragraphs run long and go through sentence, comma and word packing.
const std::array<LanguageText, 3>& languages() {
    static const std::array<LanguageText, 3> texts{{
        {"fr", tessaro::Supertonic3Constants::maxChunkLengthLatin,
         {"Le caf\u00e9 de la r\u00e9publique ouvre \u00e0 huit heures, m\u00eame le dimanche.",
          "Dr. Lef\u00e8vre arrive avec ses coll\u00e8gues, e.g., Mme Dupr\u00e9 et M. No\u00ebl.",
          "\u00c0 c\u00f4t\u00e9 du th\u00e9\u00e2tre, la boulangerie vend des cr\u00eapes \u00e0 3.5 euros!",
          "Pourquoi na\u00efvement croire que tout s'arr\u00eate l\u00e0?"}},
        {"ko", tessaro::Supertonic3Constants::maxChunkLengthCJK,
         {"\uc624\ub298 \ub0a0\uc528\uac00 \uc815\ub9d0 \uc88b\uc544\uc11c \uacf5\uc6d0\uc5d0 \uac14\uc2b5\ub2c8\ub2e4.",
          "\uce5c\uad6c\ub4e4\uacfc \ud568\uaed8, \ub9db\uc788\ub294 \uc74c\uc2dd\uc744 \uba39\uace0 \uc774\uc57c\uae30\ub97c "
          "\ub098\ub234\uc2b5\ub2c8\ub2e4.",
          "\ub0b4\uc77c\ub3c4 \ub2e4\uc2dc \ub9cc\ub0a0 \uc218 \uc788\uc744\uae4c\uc694?"}},
        {"ja", tessaro::Supertonic3Constants::maxChunkLengthCJK,
         {"\u4eca\u65e5\u306f\u3068\u3066\u3082\u3044\u3044\u5929\u6c17\u3067\u3059\u306d\u3002",
          "\u99c5\u306e\u8fd1\u304f\u306b\u3001\u65b0\u3057\u3044\u30ab\u30d5\u30a7\u304c\u30aa\u30fc\u30d7\u30f3\u3057"
          "\u307e\u3057\u305f\u3002",
          "\u3067\u3082\u3001\u307e\u3060\u884c\u3063\u305f\u3053\u3068\u304c\u3042\u308a\u307e\u305b\u3093\u3002 "}},
    }};
    return texts;
}

// About `bytes` of the language's sentences.
std::string textOf(const LanguageText& language, std::size_t bytes) {
    std::string text;
    for (std::size_t index = 0; text.size() < bytes; ++index) {
        text += language.sentences[index % language.sentences.size()];
        text += index % 24 == 23 ? "\n\n" : " ";
    }
    return text;
}

const Supertonic3UnicodeProcessor& processor() {
    static const Supertonic3UnicodeProcessor shared([] {
        std::vector<std::int64_t> indexer(0xD800);
        for (std::size_t scalar = 0; scalar < indexer.size(); ++scalar) indexer[scalar] = static_cast<std::int64_t>(scalar % 251);
        return indexer;
    }());
    return shared;
}

// The argument is the total size; each language has a third of it.
void BM_ChunkPreprocessEncode(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> texts;
    for (const auto& language : languages()) texts.push_back(textOf(language, bytes / 3));
    for (auto _ : state) {
        std::size_t chunks = 0;
        for (std::size_t index = 0; index < texts.size(); ++index) {
            const auto& language = languages()[index];
            for (const auto& chunk : Supertonic3TextChunker::chunk(texts[index], language.limit)) {
                benchmark::DoNotOptimize(Supertonic3UnicodeProcessor::preprocess(chunk, language.code));
                benchmark::DoNotOptimize(processor().encode({chunk}, {language.code}));
                ++chunks;
            }
        }
        state.counters["chunks"] = static_cast<double>(chunks);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ChunkPreprocessEncode)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

const std::filesystem::path& styleFile() {
    static const std::filesystem::path file = [] {
        const auto folder = std::filesystem::temp_directory_path() / "quenly-bench-supertonic3";
        std::filesystem::create_directories(folder);
        tessaro::Supertonic3VoiceStyleData data;
        const auto block = [](int tokens, int width) {
            std::vector<std::vector<float>> rows(static_cast<std::size_t>(tokens));
            for (int token = 0; token < tokens; ++token) {
                for (int column = 0; column < width; ++column) {
                    rows[static_cast<std::size_t>(token)].push_back(0.001f * static_cast<float>(token * width + column) - 3.1f);
                }
            }
            return std::vector<std::vector<std::vector<float>>>{rows};
        };
        data.styleTtl = {block(50, 256), {1, 50, 256}, "float32"};
        data.styleDp = {block(8, 16), {1, 8, 16}, "float32"};
        const auto path = folder / "M1.json";
        platform::foundation::FileSystem::writeFileAtomically(path, data.encoded());
        return path;
    }();
    return file;
}

void BM_VoiceStyleLoad(benchmark::State& state) {
    const auto& file = styleFile();
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::Supertonic3VoiceStyle::load(file));
}
BENCHMARK(BM_VoiceStyleLoad)->Unit(benchmark::kMicrosecond);

// The anchor: reading and parsing the same file, nothing else.
void BM_VoiceStyleJsonParseAnchor(benchmark::State& state) {
    const auto& file = styleFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(platform::foundation::FileSystem::readFile(file)));
    }
}
BENCHMARK(BM_VoiceStyleJsonParseAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
