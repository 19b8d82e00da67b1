// The LuxTTS front end on growing inputs, anchored on its own smaller input in the
// same run (no pass may rescan the text from its start):
// - normalizeNumbers on 10 MB of text dense with numbers within 12x its first
//   1 MB ("scaling"), and that 1 MB within 40 ms ("small_ms"), both in CPU time
//   in rounds whose first size alternates, in an ordinary process: the freed
//   heap goes back as the allocator decides, as it would in the application;
// - phonemize over the tests' fixture on 1 MB of prose within 12x its first 100 KB.
// On the bundled resources beside the executable:
// - LuxTtsG2p() within 1.5x of inflating the lexicon and inserting each row's
//   key and first pronunciation into a map reserved for 140,000 entries, both
//   in CPU time in rounds whose first side alternates ("ratio_to_anchor", the
//   anchor's time over ours, at least 0.67);
// - phonemize of base-files' GPL-3 repeated to 1 MB at 10x or more the
//   characters per second of espeak-ng on the same file, less its start-up.
#include "bench/AnchorProgram.hpp"
#include "bench/OverheadRounds.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsEnglishNormalizer.hpp"
#include "engine/TTS/LuxTTS/G2P/LuxTtsG2p.hpp"
#include "engine/Shared/ResourceBundle.hpp"
#include "platform/foundation/RawDeflate.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/LuxTtsG2pFixture.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>
#include <random>
#include <unordered_map>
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
    const auto large = text(forms, " and ", 10'000'000);
    const auto small = large.substr(0, large.find(" and ", 1'000'000));
    const auto normalize = [](const std::string& input) {
        return bench::cpuSecondsOf([&] { benchmark::DoNotOptimize(tessaro::LuxTtsEnglishNormalizer::normalizeNumbers(input)); });
    };
    std::vector<double> smallSeconds, largeSeconds, scalings;
    bool smallFirst = true;
    for (auto _ : state) {
        double first = smallFirst ? normalize(small) : 0;
        const double whole = normalize(large);
        if (!smallFirst) first = normalize(small);
        smallFirst = !smallFirst;
        smallSeconds.push_back(first);
        largeSeconds.push_back(whole);
        scalings.push_back(whole / first);
    }
    state.counters["small_ms"] = bench::medianOf(smallSeconds) * 1e3;
    state.counters["large_ms"] = bench::medianOf(largeSeconds) * 1e3;
    state.counters["scaling"] = bench::medianOf(scalings);
    state.counters["scaling_low"] = *std::min_element(scalings.begin(), scalings.end());
    state.counters["scaling_high"] = *std::max_element(scalings.begin(), scalings.end());
}
BENCHMARK(BM_NormalizeNumbersDense)->Iterations(9)->Unit(benchmark::kMillisecond);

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

void BM_ConstructAgainstInflateAndInsert(benchmark::State& state) {
    const auto lexicon = tessaro::ResourceBundle::module().resource("luxtts_en_us_lexicon.tsv", "zz");
    if (!lexicon) throw std::runtime_error("bundled lexicon missing");
    const std::string compressed = testsupport::readFileBytes(*lexicon);
    const auto anchor = [&] {
        const std::string text = platform::foundation::RawDeflate::decompress(compressed);
        std::unordered_map<std::string, std::string> rows;
        rows.reserve(140'000);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string_view line(text.data() + start, end - start);
            const std::size_t tab = line.find('\t');
            if (tab != std::string_view::npos) {
                const std::string_view mid = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
                rows.emplace(line.substr(0, tab), mid);
            }
            start = end + 1;
        }
        benchmark::DoNotOptimize(rows);
    };
    bench::PairedRounds rounds;
    for (auto _ : state) {
        rounds.run([] { return bench::cpuSecondsOf([] { benchmark::DoNotOptimize(tessaro::LuxTtsG2p()); }); },
                   [&] { return bench::cpuSecondsOf(anchor); });
    }
    rounds.report(state, "construct", "anchor");
}
BENCHMARK(BM_ConstructAgainstInflateAndInsert)->Iterations(15)->Unit(benchmark::kMillisecond);

// The licence text is ASCII, so its bytes count its characters.
std::string licenceProse() {
    const std::string licence = testsupport::readFileBytes("/usr/share/common-licenses/GPL-3");
    std::string prose;
    while (prose.size() < 1'000'000) prose += licence;
    return prose;
}

void BM_PhonemizeLicence(benchmark::State& state) {
    static const tessaro::LuxTtsG2p g2p;
    const std::string prose = licenceProse();
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(prose));
    state.SetItemsProcessed(static_cast<std::int64_t>(prose.size()) * state.iterations());
}
BENCHMARK(BM_PhonemizeLicence)->Unit(benchmark::kMillisecond);

double espeakSeconds(const std::filesystem::path& file) {
    const auto start = std::chrono::steady_clock::now();
    testsupport::ChildProcess espeak({"espeak-ng", "-q", "--ipa", "-v", "en-us", "-f", file.string()});
    const auto status = espeak.waitForExit(std::chrono::minutes(10));
    if (!status || *status != 0) throw std::runtime_error("espeak-ng failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EspeakNgLicenceAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"espeak-ng", "espeak-ng"})) return;
    const testsupport::TemporaryFolder folder;
    const std::string prose = licenceProse();
    testsupport::writeFileBytes(folder / "prose.txt", prose);
    testsupport::writeFileBytes(folder / "empty.txt", "");
    for (auto _ : state) state.SetIterationTime(espeakSeconds(folder / "prose.txt") - espeakSeconds(folder / "empty.txt"));
    state.SetItemsProcessed(static_cast<std::int64_t>(prose.size()) * state.iterations());
}
BENCHMARK(BM_EspeakNgLicenceAnchor)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
