// The LuxTTS front end on growing inputs, anchored on its own first 100 KB in the
// same run (no pass may rescan the text from its start):
// - normalizeNumbers on 1 MB of text dense with numbers within 12x its first 100 KB;
// - phonemize over the tests' fixture on 1 MB of prose within 12x its first 100 KB.
#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

namespace {

// Random picks from `forms`, joined by `glue`, to about `size` bytes.
template <std::size_t count>
std::string text(const std::array<std::string_view, count>& forms, std::string_view glue, std::size_t size) {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> form(0, forms.size() - 1);
    std::string result;
    while (result.size() < size) (result += forms[form(random)]) += glue;
    return result;
}

void BM_NormalizeNumbersDense(benchmark::State& state) {
    static constexpr std::array<std::string_view, 10> forms{"1,234,567", "$3.50", "£20", "3/4", "3.14",
                                                           "50%",       "21st",  "1984", "42",  "99999999999999999999"};
    const auto input = text(forms, " and ", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessaro::LuxTtsEnglishNormalizer::normalizeNumbers(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(input.size()) * state.iterations());
}
BENCHMARK(BM_NormalizeNumbersDense)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_PhonemizeProse(benchmark::State& state) {
    static constexpr std::array<std::string_view, 12> forms{
        "Hello, world.", "Say \"yes\" now and bye!", "to really record the record", "see New York city now;",
        "there it is", "well-known cats", "IBM's iPhone", "example.com", "Mr. Smith paid $3.50",
        "thank you", "far red far", "blorf — what?"};
    static const tessaro::LuxTtsG2p g2p(testsupport::LuxTtsG2pFixture::data());
    const auto input = text(forms, " ", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(input));
    state.SetBytesProcessed(static_cast<std::int64_t>(input.size()) * state.iterations());
}
BENCHMARK(BM_PhonemizeProse)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
