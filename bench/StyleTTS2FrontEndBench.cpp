// The StyleTTS2 front end against plain anchors on the same data, in one run:
// - the reference mel of 10 s of 24 kHz audio within 1.5x the shared log-mel
//   extractor set up alike (80 bands, transform 2048, hop 300, window 1200,
//   periodic, no pre-emphasis) on the same audio;
// - phonemize plus encode of the GPL-3 text repeated to 1 MB (a counting
//   one-token fallback) at least 10x espeak-ng's characters per second on the
//   same file, espeak-ng's start-up on an empty file subtracted.
// The lexicon comes from scripts/bench-data/english-lexicon (wamerican and espeak-ng).
#include "bench/AnchorProgram.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "platform/foundation/FileSystem.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tessaro::LexiconAssetCache;
namespace Constants = tessaro::StyleTTS2Constants;

// Built once with a fixed seed, so every run and both mel benchmarks see identical audio: a sine
// plus Gaussian noise with a standard deviation of 0.05, at ten seconds of Constants::sampleRate.
const std::vector<float>& tenSeconds() {
    static const std::vector<float> audio = [] {
        std::mt19937 random(1);
        std::normal_distribution<float> noise(0.0F, 0.05F);
        std::vector<float> samples(Constants::sampleRate * 10);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = 0.3F * std::sin(0.0575F * static_cast<float>(i)) + noise(random);
        }
        return samples;
    }();
    return audio;
}

// The extractor is built once outside the loop, so only compute on the shared audio is timed.
void BM_ReferenceMel(benchmark::State& state) {
    const tessaro::StyleTTS2MelExtractor extractor(Constants::melNFFT, Constants::melWinLength, Constants::melHopLength,
                                                   Constants::melNMels, Constants::melFilterSampleRate,
                                                   Constants::melLogMean, Constants::melLogStd, Constants::melLogEpsilon);
    for (auto _ : state) benchmark::DoNotOptimize(extractor.compute(tenSeconds()));
}
BENCHMARK(BM_ReferenceMel)->Unit(benchmark::kMillisecond);

void BM_AudioMelSpectrogramAnchor(benchmark::State& state) {
    // Built from the same StyleTTS2 constants as the extractor above, so the two benchmarks differ
    // only in implementation.
    tessaro::AudioMelSpectrogram extractor(Constants::sampleRate, Constants::melNMels, Constants::melNFFT,
                                           Constants::melHopLength, Constants::melWinLength, 0.0F, 1, 1e-5F,
                                           tessaro::AudioMelSpectrogram::LogFloorMode::additive, true);
    for (auto _ : state) benchmark::DoNotOptimize(extractor.computeFlat(tenSeconds()));
}
BENCHMARK(BM_AudioMelSpectrogramAnchor)->Unit(benchmark::kMillisecond);

// A fixed folder under the system temporary directory. It outlives the process, which lets
// generated data be reused by later runs.
const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "quenly-bench-english";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Generated once per machine: the generator runs espeak-ng over about 100,000 words.
const std::filesystem::path& lexiconFolder() {
    static const std::filesystem::path folder = [] {
        const auto file = dataFolder() / LexiconAssetCache::fileName;
        // The generator runs only when the file is absent, so an existing file is reused as is. If
        // the generator fails, the process exits with status 1 rather than benchmarking without a
        // lexicon.
        if (!std::filesystem::exists(file)) {
            const std::string command =
                "'" QUENLY_SOURCE_DIR "/scripts/bench-data/english-lexicon' '" + file.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "scripts/bench-data/english-lexicon failed\n");
                std::exit(1);
            }
        }
        return dataFolder();
    }();
    return folder;
}

// Loaded as the engine loads it: only entries whose tokens the text cleaner knows.
const tessaro::EnglishLexicons& lexicons() {
    static const tessaro::EnglishLexicons tables = [] {
        std::unordered_set<std::string> allowed;
        // Only the symbols of the text cleaner's dictionary are allowed, so entries with unknown
        // tokens are dropped at load.
        for (const auto& [symbol, id] : tessaro::StyleTTS2TextCleaner::dictionary()) allowed.insert(symbol);
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder(), allowed);
        return cache.lexicons();
    }();
    return tables;
}

const std::string& licenceText() {
    static const std::string text = [] {
        const auto licence = platform::foundation::FileSystem::readFile("/usr/share/common-licenses/GPL-3");
        std::string out;
        while (out.size() < 1'000'000) out += licence;
        return out;
    }();
    return text;
}

void BM_PhonemizeAndEncode(benchmark::State& state) {
    std::size_t fallbackCalls = 0;
    // Words missing from the lexicon go to the fallback. It counts them and returns the single
    // token "x", so unknown words cost almost nothing and still appear in the count.
    const tessaro::StyleTTS2Phonemizer phonemizer(
        lexicons().word, lexicons().caseSensitive, [&](const std::string&) -> std::optional<std::vector<std::string>> {
            ++fallbackCalls;
            return std::vector<std::string>{"x"};
        });
    for (auto _ : state) benchmark::DoNotOptimize(phonemizer.encode(licenceText()));
    // kIsRate divides the characters processed across all iterations by the measured time, which
    // gives characters per second.
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(licenceText().size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // fallbackCalls accumulates over every iteration, so dividing by the iteration count gives the
    // fallbacks for one pass over the text.
    state.counters["fallbacks"] = static_cast<double>(fallbackCalls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PhonemizeAndEncode)->Unit(benchmark::kMillisecond);

double espeakSeconds(const std::filesystem::path& file) {
    // The wall time includes process start-up. The phoneme output is discarded, and a failing run
    // ends the process with status 1.
    const std::string command = "espeak-ng -q --ipa -v en-us -f '" + file.string() + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "espeak-ng failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EspeakAnchor(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"espeak-ng", "espeak-ng"})) return;
    const auto text = dataFolder() / "styletts2-licence.txt";
    const auto empty = dataFolder() / "styletts2-empty.txt";
    // Both files are rewritten with truncation each time the benchmark runs, so they always match
    // the current text.
    std::ofstream(text, std::ios::binary | std::ios::trunc) << licenceText();
    std::ofstream(empty, std::ios::binary | std::ios::trunc) << "";
    // Subtracting the empty-file run removes espeak-ng's start-up cost: for example 2.40 s − 0.05
    // s = 2.35 s. The 1 µs floor keeps the manual time positive.
    for (auto _ : state) state.SetIterationTime(std::max(espeakSeconds(text) - espeakSeconds(empty), 1e-6));
    state.counters["chars/s"] = benchmark::Counter(
        static_cast<double>(licenceText().size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// With UseManualTime, the chars/s rate is computed against the times set by SetIterationTime
// rather than the wall time of the loop.
BENCHMARK(BM_EspeakAnchor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
