// The PocketTTS files on their hot paths.
//
// BM_EncodeAgainstSpmEncode: encode 1 MB of text in the training languages,
// line by line, with a unigram model trained here by spm_train; the anchor is
// spm_encode on the same model and file, less its start-up on an empty file.
// Targets: "ratio" (ours over the anchor) at most 2; "scaling" (1 MB over
// 100 KB) at most 11.
//
// BM_LoadVoice: loadVoice of a 24-layer voice with S = 125 (about 24 MB); the
// anchor reads the same file into memory. Target: "ratio" at most 2.
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

using platform::foundation::FileSystem;
using Clock = std::chrono::steady_clock;

const std::filesystem::path data = QUENLY_SOURCE_DIR "/tests/engine/TTS/PocketTTS/data";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a tool with its output thrown away; returns its wall time.
double runTool(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0] + " (Debian package sentencepiece)");
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
    return seconds;
}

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
    runTool({"spm_train", "--input=" + (data / "training-text.txt").string(), "--model_prefix=" + prefix.string(),
             "--model_type=unigram", "--vocab_size=600", "--normalization_rule_name=identity",
             "--remove_extra_whitespaces=false", "--byte_fallback=true", "--character_coverage=1.0",
             "--hard_vocab_limit=false", "--num_threads=1"});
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
    const auto start = Clock::now();
    std::istringstream lines(FileSystem::readFile(file));
    for (std::string line; std::getline(lines, line);) ids += tokenizer.encode(line).size();
    return secondsSince(start);
}

double anchorEncode(const EncodeFiles& files, const std::filesystem::path& input) {
    return runTool({"spm_encode", "--model=" + files.model.string(), "--output_format=id", "--input=" + input.string()});
}

void BM_EncodeAgainstSpmEncode(benchmark::State& state) {
    double large = 1e9, small = 1e9, anchorLarge = 1e9, anchorEmpty = 1e9;
    std::size_t ids = 0;
    try {
        auto& files = encodeFiles();
        const tessaro::SentencePieceTokenizer tokenizer(FileSystem::readFile(files.model));
        for (auto _ : state) {
            anchorEmpty = std::min(anchorEmpty, anchorEncode(files, files.empty));
            anchorLarge = std::min(anchorLarge, anchorEncode(files, files.large));
            large = std::min(large, encodeFile(tokenizer, files.large, ids));
            small = std::min(small, encodeFile(tokenizer, files.small, ids));
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    benchmark::DoNotOptimize(ids);
    const double anchor = std::max(anchorLarge - anchorEmpty, 1e-6);
    state.counters["ours_s"] = large;
    state.counters["anchor_s"] = anchor;
    state.counters["ratio"] = large / anchor;
    state.counters["scaling"] = large / small;
}
BENCHMARK(BM_EncodeAgainstSpmEncode)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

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
