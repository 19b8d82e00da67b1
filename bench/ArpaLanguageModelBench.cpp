// ARPALanguageModel against IRSTLM on the same two files: a bigram model of
// 100,000 unigrams ("<s>", "</s>" and "<unk>" among them) and 1,000,000 bigrams
// in the usual layout (probability, tab, the two words separated by a space),
// and a text of 1,000,000 words. Each side runs as its own process: ours, a
// fork of this (small) program, loads the model and scores every word after
// its predecessor while reading the text a line at a time; the anchor is
// `irstlm compile-lm <model> --eval=<text>`. Rounds alternate which side goes
// first. Counters: "ratio" (median over rounds of our wall time over the
// anchor's; target at most 1.0) with "ratio_min" and "ratio_max"; both sides'
// whole-process peak resident memory from wait4 ("peak_MiB",
// "anchor_peak_MiB"). Scores: after the rounds, every event of IRSTLM's
// --debug=2 listing (log10, two decimals) against ours; "score_mismatches"
// counts in-vocabulary events that differ by more than half the last printed
// digit. Conventions that differ: IRSTLM scores an out-of-vocabulary word (and
// the model's own "<unk>") through its "<unk>" entry, ours with unkLogProb
// (-23.026, natural log) when the word has no entry ("oov_events", not
// compared); IRSTLM lists no event for "<s>" in the text, ours scores it as
// an ordinary word ("sentence_starts", not compared).

#include "bench/AnchorProgram.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // IRSTLM finds a bigram by binary search: each word's successors are
        // listed in the order of the unigram section, as its own tools write them.
        for (int first = 0; first < unigramCount; ++first) {
            std::vector<std::pair<int, int>> successors;
            for (int k = 0; k < successorsPerWord; ++k) successors.emplace_back((first * 7 + k * 9973) % unigramCount, k);
            std::sort(successors.begin(), successors.end());
            for (const auto& [second, k] : successors) {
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

// Reads the text a line at a time, so that only the model is held.
template <class Visit> void forEachWord(const Files& input, Visit visit) {
    std::ifstream file(input.text);
    for (std::string line; std::getline(file, line);) {
        for (std::size_t start = line.find_first_not_of(' '); start != std::string::npos;) {
            const auto stop = std::min(line.find(' ', start), line.size());
            visit(std::string_view(line).substr(start, stop - start));
            start = line.find_first_not_of(' ', stop);
        }
    }
}

double ours(const Files& input) {
    const auto model = tessaro::ARPALanguageModel::load(input.model);
    std::string previous;
    bool first = true;
    double total = 0;
    forEachWord(input, [&](std::string_view current) {
        total += model.score(current, first ? std::nullopt : std::optional<std::string_view>(previous));
        previous = current;
        first = false;
    });
    return total;
}

struct Run {
    double seconds = 0;
    double peakMiB = 0;
};

Run waitFor(pid_t child, std::chrono::steady_clock::time_point start, const char* what) {
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what);
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

Run oursInChild(const Files& input) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        double total = ours(input);
        benchmark::DoNotOptimize(total);
        _exit(0);
    }
    return waitFor(child, start, "our side failed");
}

// Runs the anchor with stdout to `listing` (or nowhere).
Run anchor(const Files& input, const char* debug = nullptr, const std::string& listing = "/dev/null") {
    const std::string model = input.model.string();
    const std::string eval = "--eval=" + input.text.string();
    std::vector<char*> argv{const_cast<char*>("irstlm"), const_cast<char*>("compile-lm"), const_cast<char*>(model.c_str()),
                            const_cast<char*>(eval.c_str())};
    if (debug != nullptr) argv.push_back(const_cast<char*>(debug));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, listing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "irstlm", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start irstlm (Debian package irstlm)");
    return waitFor(child, start, "irstlm compile-lm failed");
}

// Events of IRSTLM's listing whose log10 score differs from ours by more than
// the printed precision allows; `oov` counts the events it scored as "<unk>".
std::size_t scoreMismatches(const Files& input, std::size_t& oov, std::size_t& starts) {
    const auto listing = input.folder.path() / "listing.txt";
    anchor(input, "--debug=2", listing.string());
    const auto model = tessaro::ARPALanguageModel::load(input.model);
    std::ifstream lines(listing);
    std::string previous;
    bool first = true;
    std::size_t mismatches = 0;
    oov = 0;
    starts = 0;
    forEachWord(input, [&](std::string_view current) {
        // IRSTLM lists no event for a sentence start; ours scores it as a word.
        if (current == "<s>") {
            ++starts;
            previous = current;
            first = false;
            return;
        }
        std::string line;
        // Event lines end "[n-gram] score"; others are IRSTLM's own messages.
        while (std::getline(lines, line) && line.find("-gram] ") == std::string::npos) {
        }
        if (!lines) {
            ++mismatches;  // the listing ended early
            return;
        }
        const double theirs = std::stod(line.substr(line.rfind(' ') + 1));
        const double mine = model.score(current, first ? std::nullopt : std::optional<std::string_view>(previous)) /
                            tessaro::ARPALanguageModel::log10ToNat;
        if (line.find("<unk>") != std::string::npos) {
            ++oov;
        } else if (std::fabs(mine - theirs) > 0.005 + 1e-6) {
            ++mismatches;
        }
        previous = current;
        first = false;
    });
    return mismatches;
}

void BM_LoadAndScoreAgainstIrstlm(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {"irstlm", "irstlm"})) return;
    auto& input = files();
    std::vector<double> ratios;
    std::vector<double> ourSeconds;
    std::vector<double> anchorSeconds;
    double peak = 0;
    double anchorPeak = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        try {
            Run mine;
            Run theirs;
            if (oursFirst) mine = oursInChild(input);
            theirs = anchor(input);
            if (!oursFirst) mine = oursInChild(input);
            oursFirst = !oursFirst;
            ratios.push_back(mine.seconds / theirs.seconds);
            ourSeconds.push_back(mine.seconds);
            anchorSeconds.push_back(theirs.seconds);
            peak = std::max(peak, mine.peakMiB);
            anchorPeak = std::max(anchorPeak, theirs.peakMiB);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::size_t oov = 0;
    std::size_t starts = 0;
    state.counters["score_mismatches"] = static_cast<double>(scoreMismatches(input, oov, starts));
    state.counters["oov_events"] = static_cast<double>(oov);
    state.counters["sentence_starts"] = static_cast<double>(starts);
    state.counters["ours_s"] = median(ourSeconds);
    state.counters["anchor_s"] = median(anchorSeconds);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["peak_MiB"] = peak;
    state.counters["anchor_peak_MiB"] = anchorPeak;
}
BENCHMARK(BM_LoadAndScoreAgainstIrstlm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
