// The Mandarin front end against Debian's jieba on the same data, in one run:
// - MandarinJiebaHmm::segment over the Han runs of a 1 MB text at least 10x the
//   characters per second of jieba.finalseg.cut on the same runs;
// - MandarinG2P::phonemize of the whole text at least 2x the characters per
//   second of jieba.lcut (segmentation alone).
// Both sides are timed on the wall clock, as the anchors time themselves.
// The data comes from scripts/bench-data/jieba-tables (python3-jieba and
// unicode-data); the anchors are scripts/bench-data/jieba-anchor, which times
// its own loop after a warm-up. Before timing, the two splits must agree on
// 99.9% of the runs, or the run fails.
#include "bench/AnchorProgram.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2P.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/log/StandardError.hpp"
#include "platform/log/SystemLog.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessaro::MandarinG2P;
using tessaro::MandarinJiebaHmm;

// Generated once per machine.
const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "quenly-bench-mandarin";
        if (!std::filesystem::exists(path / "text.txt")) {
            const std::string command = "'" QUENLY_SOURCE_DIR "/scripts/bench-data/jieba-tables' '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/bench-data/jieba-tables failed\n");
                std::exit(1);
            }
        }
        return path;
    }();
    return folder;
}

const std::string& text() {
    static const std::string contents = platform::foundation::FileSystem::readFile(dataFolder() / "text.txt");
    return contents;
}

std::size_t characterCount(std::string_view utf8) {
    std::size_t count = 0;
    for (const char byte : utf8) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

// The runs of U+4E00 to U+9FD5, as jieba's own Han pattern finds them.
const std::vector<std::string>& hanRuns() {
    static const std::vector<std::string> runs = [] {
        std::vector<std::string> found;
        std::string run;
        tessaro::TextCharacters::forEachCharacter(text(), [&](std::string_view character) {
            const char32_t scalar = tessaro::TextCharacters::firstScalar(character);
            if (scalar >= 0x4E00 && scalar <= 0x9FD5) {
                run.append(character);
            } else if (!run.empty()) {
                found.push_back(std::move(run));
                run.clear();
            }
        });
        if (!run.empty()) found.push_back(run);
        return found;
    }();
    return runs;
}

std::size_t hanCharacters() {
    std::size_t count = 0;
    for (const auto& run : hanRuns()) count += characterCount(run);
    return count;
}

const MandarinJiebaHmm& jieba() {
    static const MandarinJiebaHmm hmm(tessaro::MandarinJiebaHmmTables::load(dataFolder()));
    return hmm;
}

std::filesystem::path runsFile() {
    const auto file = dataFolder() / "runs.txt";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::size_t index = 0; index < hanRuns().size(); ++index) out << (index > 0 ? "\n" : "") << hanRuns()[index];
    return file;
}

std::string anchor(const std::string& arguments) {
    const std::string command = "'" QUENLY_SOURCE_DIR "/scripts/bench-data/jieba-anchor' " + arguments;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[65536];
    for (std::size_t read; pipe && (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, read);
    if (output.empty()) {
        std::fprintf(stderr, "scripts/bench-data/jieba-anchor %s failed\n", arguments.c_str());
        std::exit(1);
    }
    return output;
}

// The two splits order exact ties differently, so a few runs may differ.
void checkAgreement() {
    static const bool checked = [] {
        const std::string splits = anchor("split '" + runsFile().string() + "'");
        std::size_t line = 0;
        std::size_t agreeing = 0;
        std::size_t start = 0;
        for (const auto& run : hanRuns()) {
            const std::size_t end = splits.find('\n', start);
            const std::string theirs = splits.substr(start, end - start);
            start = end + 1;
            std::string ours;
            for (const auto& word : jieba().segment(run)) ours += (ours.empty() ? "" : "|") + word;
            agreeing += ours == theirs;
            ++line;
        }
        const double share = static_cast<double>(agreeing) / static_cast<double>(line);
        std::fprintf(stderr, "splits agree on %zu of %zu runs\n", agreeing, line);
        if (share < 0.999) std::exit(1);
        return true;
    }();
    (void)checked;
}

void setCharacterRate(benchmark::State& state, std::size_t characters) {
    state.counters["chars/s"] = benchmark::Counter(static_cast<double>(characters) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

const bench::AnchorProgram jiebaAnchor{bench::systemPython, "python3-jieba", "jieba"};

void BM_FinalsegCutAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, jiebaAnchor)) return;
    checkAgreement();
    const auto file = runsFile();
    for (auto _ : state) state.SetIterationTime(std::stod(anchor("finalseg '" + file.string() + "'")));
    setCharacterRate(state, hanCharacters());
}
BENCHMARK(BM_FinalsegCutAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_JiebaHmmSegment(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, jiebaAnchor)) return;
    checkAgreement();
    for (auto _ : state) {
        for (const auto& run : hanRuns()) benchmark::DoNotOptimize(jieba().segment(run));
    }
    setCharacterRate(state, hanCharacters());
}
BENCHMARK(BM_JiebaHmmSegment)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LcutAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, jiebaAnchor)) return;
    const auto file = dataFolder() / "text.txt";
    for (auto _ : state) state.SetIterationTime(std::stod(anchor("lcut '" + file.string() + "'")));
    setCharacterRate(state, characterCount(text()));
}
BENCHMARK(BM_LcutAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_MandarinG2PPhonemize(benchmark::State& state) {
    // Readings that do not encode are dropped with a warning: keep those off the console.
    platform::log::SystemLog::setCapture([](const platform::log::LogEntry&) {});
    platform::log::StandardError::setCapture([](std::string_view) {});
    const MandarinG2P g2p(tessaro::MandarinPinyinDict::load(dataFolder() / "pinyin_single.bin",
                                                            dataFolder() / "pinyin_phrases.bin"),
                          jieba());
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text()));
    platform::log::SystemLog::setCapture({});
    platform::log::StandardError::setCapture({});
    setCharacterRate(state, characterCount(text()));
}
BENCHMARK(BM_MandarinG2PPhonemize)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
