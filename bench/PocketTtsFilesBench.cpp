// The PocketTTS files on their hot paths.
//
// BM_EncodeAgainstSpmEncode: encode 1 MB of text the model was not trained on,
// line by line, writing each line's ids as decimal text to /dev/null, with an
// 8,000-piece unigram model trained here by spm_train on the tests' training
// text and four fifths of the distinct lines of this machine's copyright files
// (/usr/share/doc/*/copyright); the text is the tests' reference texts and the
// other fifth. The anchor is spm_encode --output_format=id on the same model
// and file, its output to /dev/null, less its start-up on an empty file. Both
// sides in CPU time (ours the process's, the anchor's from wait4), each
// iteration one round, which side goes first and the order of the two sizes
// alternating; counters are medians over the rounds. Targets: "ratio" (ours
// over the anchor) at most 2; "scaling" (1 MB over 100 KB, 10.24 if linear)
// at most 11.
//
// BM_LoadVoice: loadVoice of a 24-layer voice with S = 125 (about 24 MB); the
// anchor reads the same file into memory. Target: "ratio" at most 2.
#include "bench/AnchorProgram.hpp"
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
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using platform::foundation::FileSystem;
using Clock = std::chrono::steady_clock;

const std::filesystem::path data = QUENLY_SOURCE_DIR "/tests/engine/TTS/PocketTTS/data";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const bench::AnchorProgram spmEncode{"spm_encode", "sentencepiece"};

struct EncodeFiles {
    testsupport::TemporaryFolder folder;
    std::filesystem::path model;
    std::filesystem::path large;
    std::filesystem::path small;
    std::filesystem::path empty;
};

// The distinct lines of the copyright files, in an order fixed by their hashes,
// split four fifths for training and the rest held out.
void copyrightLines(std::string& training, std::string& heldOut) {
    std::set<std::pair<std::size_t, std::string>> lines;
    for (const auto& package : std::filesystem::directory_iterator("/usr/share/doc")) {
        const auto file = package.path() / "copyright";
        if (!std::filesystem::is_regular_file(file)) continue;
        std::istringstream text(FileSystem::readFile(file));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty()) lines.emplace(std::hash<std::string>{}(line), line);
        }
    }
    std::size_t index = 0;
    for (const auto& [hash, line] : lines) ((index++ % 5 == 4) ? heldOut : training) += line + "\n";
}

// The held-out text repeated to the size, cut at a line end.
std::string textOfSize(const std::string& source, std::size_t size) {
    std::string text;
    while (text.size() + source.size() <= size) text += source;
    const auto cut = source.rfind('\n', size - text.size());
    return text + source.substr(0, cut == std::string::npos ? 0 : cut + 1);
}

// The model and the texts, made once per run.
void prepare(EncodeFiles& made) {
    std::string training = FileSystem::readFile(data / "training-text.txt");
    std::string heldOut = FileSystem::readFile(data / "reference-texts.txt");
    copyrightLines(training, heldOut);
    const auto corpus = made.folder.write("training.txt", training);
    const auto prefix = made.folder / "pieces";
    bench::toolCpuSeconds({"spm_train", "--input=" + corpus.string(), "--model_prefix=" + prefix.string(),
                           "--model_type=unigram", "--vocab_size=8000", "--normalization_rule_name=identity",
                           "--remove_extra_whitespaces=false", "--byte_fallback=true", "--character_coverage=1.0",
                           "--hard_vocab_limit=false", "--num_threads=1"});
    made.model = prefix.string() + ".model";
    made.large = made.folder.write("large.txt", textOfSize(heldOut, 1 << 20));
    made.small = made.folder.write("small.txt", textOfSize(heldOut, 100 << 10));
    made.empty = made.folder.write("empty.txt", "");
}

EncodeFiles& encodeFiles() {
    static EncodeFiles files;
    static const bool prepared = (prepare(files), true);
    (void)prepared;
    return files;
}

// As spm_encode does: each line's ids as decimal text, space-separated, one
// line each, written to /dev/null.
double encodeFile(const tessaro::SentencePieceTokenizer& tokenizer, const std::filesystem::path& file, std::size_t& ids) {
    return bench::cpuSecondsOf([&] {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"), std::fclose);
        std::istringstream lines(FileSystem::readFile(file));
        std::string formatted;
        for (std::string line; std::getline(lines, line);) {
            formatted.clear();
            for (const int id : tokenizer.encode(line)) {
                if (!formatted.empty()) formatted += ' ';
                formatted += std::to_string(id);
                ++ids;
            }
            formatted += '\n';
            std::fwrite(formatted.data(), 1, formatted.size(), sink.get());
        }
    });
}

double anchorEncode(const EncodeFiles& files, const std::filesystem::path& input) {
    return bench::toolCpuSeconds(
        {"spm_encode", "--model=" + files.model.string(), "--output_format=id", "--input=" + input.string()});
}

void BM_EncodeAgainstSpmEncode(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, spmEncode) || bench::skipWithoutAnchor(state, {"spm_train", "sentencepiece"})) {
        return;
    }
    std::vector<double> ours, anchors, ratios, scalings;
    std::size_t ids = 0;
    try {
        auto& files = encodeFiles();
        const tessaro::SentencePieceTokenizer tokenizer(FileSystem::readFile(files.model));
        const auto anchor = [&] {
            return std::max(anchorEncode(files, files.large) - anchorEncode(files, files.empty), 1e-6);
        };
        bool largeFirst = true;
        bool anchorFirst = true;
        for (auto _ : state) {
            double theirs = anchorFirst ? anchor() : 0;
            double small = largeFirst ? 0 : encodeFile(tokenizer, files.small, ids);
            const double large = encodeFile(tokenizer, files.large, ids);
            if (largeFirst) small = encodeFile(tokenizer, files.small, ids);
            if (!anchorFirst) theirs = anchor();
            // The two orders change at different rounds, so all four pairs occur.
            if (!largeFirst) anchorFirst = !anchorFirst;
            largeFirst = !largeFirst;
            ours.push_back(large);
            anchors.push_back(theirs);
            ratios.push_back(large / theirs);
            scalings.push_back(large / small);
        }
        state.counters["pieces"] = static_cast<double>(tokenizer.pieceToId().size());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    benchmark::DoNotOptimize(ids);
    state.counters["ours_s"] = bench::medianOf(ours);
    state.counters["anchor_s"] = bench::medianOf(anchors);
    state.counters["ratio"] = bench::medianOf(ratios);
    state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["scaling"] = bench::medianOf(scalings);
    state.counters["scaling_low"] = *std::min_element(scalings.begin(), scalings.end());
    state.counters["scaling_high"] = *std::max_element(scalings.begin(), scalings.end());
}
BENCHMARK(BM_EncodeAgainstSpmEncode)->Unit(benchmark::kMillisecond)->Iterations(8);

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
