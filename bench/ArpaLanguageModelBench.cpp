// ARPALanguageModel against IRSTLM on the same two files: a bigram model of
// 100,000 unigrams ("<s>", "</s>" and "<unk>" among them) and 1,000,000 bigrams
// in the usual layout (probability, tab, the two words separated by a space),
// and a text of 1,000,000 words. Our side reads the text, loads the model and
// scores every word after its predecessor; the anchor is
// `irstlm compile-lm <model> --eval=<text>` run as a separate program.
// Target: "ratio" (our wall time over the anchor's) at most 1.0. Peak resident
// memory of both is reported ("peak_MiB", "anchor_peak_MiB").

#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

constexpr int unigramCount = 100000;
constexpr int successorsPerWord = 10;
constexpr int textWords = 1000000;

std::string word(int index) {
    if (index == 0) return "<s>";
    if (index == 1) return "</s>";
    if (index == 2) return "<unk>";
    return "w" + std::to_string(index);
}

struct Files {
    testsupport::TemporaryFolder folder;
    std::filesystem::path model = folder / "model.arpa";
    std::filesystem::path text = folder / "text.txt";

    Files() {
        std::ofstream out(model);
        out << "\\data\\\nngram 1=" << unigramCount << "\nngram 2=" << unigramCount * successorsPerWord
            << "\n\n\\1-grams:\n";
        for (int i = 0; i < unigramCount; ++i) {
            out << (i == 0 ? "-99" : "-" + std::to_string(3 + i % 4) + ".25") << '\t' << word(i) << "\t-0."
                << (1 + i % 9) << '\n';
        }
        out << "\n\\2-grams:\n";
        for (int first = 0; first < unigramCount; ++first) {
            for (int k = 0; k < successorsPerWord; ++k) {
                const int second = (first * 7 + k * 9973) % unigramCount;
                out << "-" << (1 + (first + k) % 3) << ".5\t" << word(first) << ' ' << word(second) << '\n';
            }
        }
        out << "\n\\end\\\n";
        std::ofstream words(text);
        std::uint32_t state = 99;
        int previous = 3;
        for (int i = 0; i < textWords; ++i) {
            state = state * 1664525u + 1013904223u;
            // Half the words follow a listed bigram of their predecessor.
            const int next = (state >> 9) % 2 == 0 ? (previous * 7 + static_cast<int>((state >> 12) % 10) * 9973) % unigramCount
                                                    : 3 + static_cast<int>((state >> 8) % (unigramCount - 3));
            words << word(next) << ((i + 1) % 20 == 0 ? '\n' : ' ');
            previous = next;
        }
    }
};

Files& files() {
    static Files instance;
    return instance;
}

double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

double ours(const Files& input, double& checksum, double& loadSeconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto model = tessaro::ARPALanguageModel::load(input.model);
    loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream file(input.text, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::optional<std::string_view> previous;
    double total = 0;
    for (std::size_t start = text.find_first_not_of(" \n"); start != std::string::npos;) {
        const auto stop = std::min(text.find_first_of(" \n", start), text.size());
        const std::string_view current(text.data() + start, stop - start);
        total += model.score(current, previous);
        previous = current;
        start = text.find_first_not_of(" \n", stop);
    }
    checksum = total;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the anchor; returns its wall time and sets its peak resident memory.
double anchor(const Files& input, double& peakMiB) {
    const std::string model = input.model.string();
    const std::string eval = "--eval=" + input.text.string();
    std::vector<char*> argv{const_cast<char*>("irstlm"), const_cast<char*>("compile-lm"),
                            const_cast<char*>(model.c_str()), const_cast<char*>(eval.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "irstlm", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start irstlm (Debian package irstlm)");
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("irstlm compile-lm failed");
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return seconds;
}

void BM_LoadAndScoreAgainstIrstlm(benchmark::State& state) {
    auto& input = files();
    double best = 1e9;
    double bestAnchor = 1e9;
    double anchorPeak = 0;
    double checksum = 0;
    double load = 0;
    double bestLoad = 1e9;
    double peak = 0;
    for (auto _ : state) {
        // A spawned child inherits the parent's peak until it execs: the anchor runs
        // first, after our memory is handed back and our peak reset.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        try {
            bestAnchor = std::min(bestAnchor, anchor(input, anchorPeak));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        std::ofstream("/proc/self/clear_refs") << "5";
        best = std::min(best, ours(input, checksum, load));
        bestLoad = std::min(bestLoad, load);
        peak = std::max(peak, peakResidentMiB());
        benchmark::DoNotOptimize(checksum);
    }
    state.counters["ours_s"] = best;
    state.counters["ours_load_s"] = bestLoad;
    state.counters["anchor_s"] = bestAnchor;
    state.counters["ratio"] = best / bestAnchor;
    state.counters["peak_MiB"] = peak;
    state.counters["anchor_peak_MiB"] = anchorPeak;
}
BENCHMARK(BM_LoadAndScoreAgainstIrstlm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
