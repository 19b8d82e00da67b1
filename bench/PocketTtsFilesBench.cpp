// The PocketTTS files on their hot paths.
//
// BM_EncodeAgainstSpmEncode: encode 1 MB of text in the training languages,
// line by line, with a unigram model trained here by spm_train; the anchor is
// spm_encode on the same model and file, less its start-up on an empty file.
// Both sides in CPU time (ours the process's, the anchor's from wait4), each
// iteration one round with the order of the two sizes alternating; counters
// are medians over the rounds. Targets: "ratio" (ours over the anchor) at most
// 2; "scaling" (1 MB over 100 KB, 10.24 if linear) at most 11.
//
// BM_LoadVoice: loadVoice of a 24-layer voice with S = 125 (about 24 MB); the
// anchor reads the same file into memory. Target: "ratio" at most 2.
#include "bench/OverheadRounds.hpp"
#include "bench/ToolCpuSeconds.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using platform::foundation::FileSystem;
using Clock = std::chrono::steady_clock;

const std::filesystem::path data = QUENLY_SOURCE_DIR "/tests/engine/TTS/PocketTTS/data";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct EncodeFiles {
    testsupport::TemporaryFolder folder;
    std::filesystem::path model;
    std::filesystem::path large;
    std::filesystem::path small;
    std::filesystem::path empty;
};

// The reference texts and the training text repeated to the size.
std::string textOfSize(std::size_t size) {
    const std::string source =
        FileSystem::readFile(data / "reference-texts.txt") + FileSystem::readFile(data / "training-text.txt");
    std::string text;
    while (text.size() + source.size() <= size) text += source;
    const auto cut = source.rfind('\n', size - text.size());
    return text + source.substr(0, cut == std::string::npos ? 0 : cut + 1);
}

// The model and the texts, made once per run.
void prepare(EncodeFiles& made) {
    const auto prefix = made.folder / "bytes";
    bench::toolCpuSeconds({"spm_train", "--input=" + (data / "training-text.txt").string(),
                           "--model_prefix=" + prefix.string(), "--model_type=unigram", "--vocab_size=600",
                           "--normalization_rule_name=identity", "--remove_extra_whitespaces=false",
                           "--byte_fallback=true", "--character_coverage=1.0", "--hard_vocab_limit=false",
                           "--num_threads=1"});
    made.model = prefix.string() + ".model";
    made.large = made.folder.write("large.txt", textOfSize(1 << 20));
    made.small = made.folder.write("small.txt", textOfSize(100 << 10));
    made.empty = made.folder.write("empty.txt", "");
}

EncodeFiles& encodeFiles() {
    static EncodeFiles files;
    static const bool prepared = (prepare(files), true);
    (void)prepared;
    return files;
}

double encodeFile(const tessaro::SentencePieceTokenizer& tokenizer, const std::filesystem::path& file, std::size_t& ids) {
    return bench::cpuSecondsOf([&] {
        std::istringstream lines(FileSystem::readFile(file));
        for (std::string line; std::getline(lines, line);) ids += tokenizer.encode(line).size();
    });
}

double anchorEncode(const EncodeFiles& files, const std::filesystem::path& input) {
    return bench::toolCpuSeconds(
        {"spm_encode", "--model=" + files.model.string(), "--output_format=id", "--input=" + input.string()});
}

void BM_EncodeAgainstSpmEncode(benchmark::State& state) {
    std::vector<double> ours, anchors, ratios, scalings;
    std::size_t ids = 0;
    try {
        auto& files = encodeFiles();
        const tessaro::SentencePieceTokenizer tokenizer(FileSystem::readFile(files.model));
        bool largeFirst = true;
        for (auto _ : state) {
            const double anchor = std::max(anchorEncode(files, files.large) - anchorEncode(files, files.empty), 1e-6);
            double small = largeFirst ? 0 : encodeFile(tokenizer, files.small, ids);
            const double large = encodeFile(tokenizer, files.large, ids);
            if (largeFirst) small = encodeFile(tokenizer, files.small, ids);
            largeFirst = !largeFirst;
            ours.push_back(large);
            anchors.push_back(anchor);
            ratios.push_back(large / anchor);
            scalings.push_back(large / small);
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    benchmark::DoNotOptimize(ids);
    state.counters["ours_s"] = bench::medianOf(ours);
    state.counters["anchor_s"] = bench::medianOf(anchors);
    state.counters["ratio"] = bench::medianOf(ratios);
    state.counters["scaling"] = bench::medianOf(scalings);
    state.counters["scaling_low"] = *std::min_element(scalings.begin(), scalings.end());
    state.counters["scaling_high"] = *std::max_element(scalings.begin(), scalings.end());
}
BENCHMARK(BM_EncodeAgainstSpmEncode)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_LoadVoice(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    std::filesystem::create_directories(folder / "pack/constants_bin");
    const auto file = testsupport::pocket_tts::voiceWriter(24, 125).write(folder / "pack/constants_bin/alba.safetensors");
    double ours = 1e9;
    double anchor = 1e9;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(FileSystem::readFile(file).size());
        anchor = std::min(anchor, secondsSince(start));
        start = Clock::now();
        benchmark::DoNotOptimize(tessaro::PocketTtsConstantsLoader::loadVoice("alba", folder / "pack").cacheSnapshot);
        ours = std::min(ours, secondsSince(start));
    }
    state.counters["ours_s"] = ours;
    state.counters["anchor_s"] = anchor;
    state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_LoadVoice)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
