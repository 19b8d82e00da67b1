// The Kokoro engine's own work from English text to WAV, for the legacy chain
// and the ANE-v3 chain, on the English front-end benchmark's text (the GPL-3
// licence with the generated lexicon) cut to about 1 and 10 minutes of speech,
// with a warm cache and the tests' scripted models:
// - own work = a run's wall time less its bare predictions (the chain's stage
//   timings; on ANE-v3 the harmonic source stays in), as a share of the audio's
//   duration. Targets: at most 0.01 on legacy and 0.02 on ANE-v3. Words the
//   lexicon lacks go to the scripted neural G2P, whose runs count as own work;
// - the heap's peak beyond the returned samples and WAV bytes, which should be
//   the same within 10% for 1 and 10 minutes (2, 3 and 5 show whether it
//   follows where the text is cut). The scripted ANE-v3 models keep no log
//   here: a log taken out afterwards counts its size at the end, not at the
//   peak, and so moved the figure with what was logged after the peak. It is
//   taken for the synthesis (beyond the samples, their unused capacity
//   counted) and for the WAV encoding (beyond the WAV bytes) and the larger
//   kept: one peak over both would hide the synthesis's working memory behind
//   the WAV bytes once they outgrow it, so it would shrink with length
//   ("one_peak_beyond_MiB" shows it).
#include "engine/Shared/AudioWAV.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/TTS/DudevaRer/DudevaRerManager.hpp"
#include "engine/TTS/DudevaRer/Pipeline/DudevaRerModelStore.hpp"
#include "engine/TTS/Shared/LexiconAssetCache.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"
#include "tests/support/KokoroHub.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerComputeUnits;
using tessaro::DudevaRerManager;
using tessaro::DudevaRerVariant;
using tessaro::DudevaRerVersion;
using FileSystem = platform::foundation::FileSystem;

// About 15 characters of English a second.
constexpr std::size_t charactersPerMinute = 900;

fs::path benchFolder() {
    static const fs::path folder = [] {
        const auto path = fs::temp_directory_path() / "kokoro-synthesis-bench";
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// The English front-end benchmark's lexicon, generated once per machine.
std::string englishLexicon() {
    const auto file = fs::temp_directory_path() / "quenly-bench-english" / tessaro::LexiconAssetCache::fileName;
    if (!fs::exists(file)) {
        fs::create_directories(file.parent_path());
        const std::string command = "'" QUENLY_SOURCE_DIR "/scripts/bench-data/english-lexicon' '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "scripts/bench-data/english-lexicon failed\n");
            std::exit(1);
        }
    }
    return FileSystem::readFile(file);
}

// Every symbol the lexicon uses, ASCII letters and the punctuation the chunker cuts at.
std::string vocabularyFor(const std::string& lexicon) {
    std::set<std::string> symbols{" ", ",", ".", "!", "?", ";", ":", "\u2014", "\u2026", "T"};
    for (char letter = 'a'; letter <= 'z'; ++letter) symbols.insert(std::string(1, letter));
    const auto json = nlohmann::json::parse(lexicon);
    for (const char* table : {"lower", "caseSensitive"}) {
        if (!json.contains(table)) continue;
        for (const auto& [word, tokens] : json[table].items()) {
            for (const auto& token : tokens) symbols.insert(token.get<std::string>());
        }
    }
    nlohmann::json vocab = nlohmann::json::object();
    int id = 1;
    for (const auto& symbol : symbols) vocab[symbol] = id++;
    return vocab.dump();
}

std::string speech(int minutes) {
    static const std::string licence = FileSystem::readFile("/usr/share/common-licenses/GPL-3");
    std::string text;
    while (text.size() < 10 * charactersPerMinute) text += licence;
    auto cut = text.rfind(' ', static_cast<std::size_t>(minutes) * charactersPerMinute);
    return text.substr(0, cut);
}

struct Engines {
    std::unique_ptr<DudevaRerManager> legacy;
    std::unique_ptr<DudevaRerManager> v3;
};

// A legacy repository and an ANE-v3 release in a warm cache, each chain's
// durations near a real voice's (a full chunk about 38 s and 25 s).
Engines& engines() {
    static testsupport::LoopbackHub hub;
    static Engines made = [] {
        const auto home = benchFolder() / "home";
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::unsetenv("CI");
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        const auto lexicon = englishLexicon();
        const auto vocab = vocabularyFor(lexicon);
        const auto shared = testsupport::g2pModelFolder(home / "cache");
        testsupport::writeG2PScriptedBundles(shared, {.echo = true});
        FileSystem::writeFileAtomically(shared / "g2p_vocab.json",
                                        R"({"grapheme_to_id": {"a": 4, "b": 5, "c": 6},
            "id_to_phoneme": {"4": "a", "5": "b", "6": "k", "1": "BOS", "2": "EOS", "3": "UNK", "0": "PAD"}})");
        FileSystem::writeFileAtomically(shared / tessaro::LexiconAssetCache::fileName, lexicon);

        testsupport::kokoro::LegacyOptions options;
        options.vocab = vocab;
        options.script["postAlbert"].durationPerToken = 3;
        hub.serve(testsupport::kokoro::legacyRepository(options));
        const auto pins = testsupport::kokoro::serveV3Release(hub, DudevaRerVariant::english, vocab);
        testsupport::dudevarerv3::keepLog(false);

        Engines engines;
        engines.legacy = std::make_unique<DudevaRerManager>(DudevaRerVariant::english, std::nullopt,
                                                            benchFolder() / "models", DudevaRerComputeUnits::cpuOnly);
        auto store = std::make_shared<tessaro::DudevaRerModelStore>(
            benchFolder() / "models", DudevaRerComputeUnits::defaultUnits(), DudevaRerVariant::english,
            DudevaRerVersion::v3, nullptr, pins);
        engines.v3 = std::make_unique<DudevaRerManager>(DudevaRerVariant::english, std::nullopt, std::nullopt,
                                                        DudevaRerComputeUnits::defaultUnits(), store);
        for (auto* manager : {engines.legacy.get(), engines.v3.get()}) {
            manager->initialize();
            manager->synthesize("Hello.");
        }
        return engines;
    }();
    return made;
}

DudevaRerManager& engine(std::int64_t version) {
    return version == 0 ? *engines().legacy : *engines().v3;
}

// Room for what the scripted legacy stages record during a run, taken before
// the measurement so that their records never grow inside it.
void reserveScriptedRecord() {
    testsupport::dudevarer::reset();
    auto& record = testsupport::dudevarer::record();
    record.tailAudio.reserve(20'000'000);
    record.inputs.reserve(10'000);
    record.outputs.reserve(10'000);
    record.stagesRun.reserve(1'000);
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: chain (0 legacy, 1 ANE-v3) and minutes of speech.
void BM_OwnWork(benchmark::State& state) {
    auto& manager = engine(state.range(0));
    const auto text = speech(static_cast<int>(state.range(1)));
    double ownMs = 0;
    double audioMs = 0;
    for (auto _ : state) {
        testsupport::dudevarer::reset();  // the scripted stages' record of what they saw
        const auto start = std::chrono::steady_clock::now();
        const auto result = manager.synthesizeDetailed(text);
        const auto wav = tessaro::AudioWAV::data(result.samples, result.sampleRate, false);
        const double wallMs = millisecondsSince(start);
        benchmark::DoNotOptimize(wav.data());
        const double predictionsMs = result.timings.totalMs() - result.timings.nativeSource;
        ownMs += wallMs - predictionsMs;
        audioMs += result.durationSeconds() * 1000.0;
    }
    state.counters["audio_s"] = audioMs / 1000.0 / static_cast<double>(state.iterations());
    state.counters["own_ms"] = ownMs / static_cast<double>(state.iterations());
    state.counters["own_share_of_audio"] = ownMs / audioMs;  // targets: 0.01 legacy, 0.02 ANE-v3
}
BENCHMARK(BM_OwnWork)
    ->ArgsProduct({{0, 1}, {1, 10}})
    ->ArgNames({"v3", "minutes"})
    ->MinWarmUpTime(1.0)
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

double mebibytes(double bytes) { return bytes / (1024.0 * 1024.0); }

void BM_HeapBeyondResult(benchmark::State& state) {
    auto& manager = engine(state.range(0));
    const auto text = speech(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        reserveScriptedRecord();
        double synthesisPeak = 0;
        tessaro::DudevaRerSynthesisResult result;
        {
            const testsupport::HeapPeak peak;
            result = manager.synthesizeDetailed(text);
            synthesisPeak = static_cast<double>(peak.bytes());
        }
        const double samplesBytes = static_cast<double>(result.samples.size() * sizeof(float));
        const double heldBytes = static_cast<double>(result.samples.capacity() * sizeof(float));
        double wavPeak = 0;
        std::vector<std::uint8_t> wav;
        {
            const testsupport::HeapPeak peak;
            wav = tessaro::AudioWAV::data(result.samples, result.sampleRate, false);
            wavPeak = static_cast<double>(peak.bytes());
        }
        const auto wavBytes = static_cast<double>(wav.size());
        const double beyondSynthesis = synthesisPeak - samplesBytes;
        const double beyondWav = wavPeak - wavBytes;
        const double onePeak = std::max(synthesisPeak, heldBytes + wavPeak);
        state.counters["audio_s"] = result.durationSeconds();
        // Target: the same within 10% for 1 and 10 minutes.
        state.counters["beyond_result_MiB"] = mebibytes(std::max(beyondSynthesis, beyondWav));
        state.counters["unused_capacity_MiB"] = mebibytes(heldBytes - samplesBytes);
        state.counters["one_peak_beyond_MiB"] = mebibytes(onePeak - samplesBytes - wavBytes);
    }
    state.SetLabel(testsupport::HeapPeak::measuring() ? "heap hooks on" : "heap hooks missing");
}
BENCHMARK(BM_HeapBeyondResult)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 5, 10}})
    ->ArgNames({"v3", "minutes"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
