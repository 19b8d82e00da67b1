#pragma once

// Timing of a view's work against a 60 Hz frame and against an anchor measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

namespace bench {

constexpr double frameSeconds = 1.0 / 60;

template <typename Run>
double secondsPerRun(Run run, int runs) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The process's CPU time per run, for views timed on a loaded machine, where wall time also
// counts whatever else runs on the core.
template <typename Run>
double cpuSecondsPerRun(Run run, int runs) {
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    };
    const double start = now();
    for (int i = 0; i < runs; ++i) run();
    return (now() - start) / runs;
}

// Times `subject` once per iteration after 200 runs of `anchor`, and reports the subject's
// ratio to the anchor and its share of a frame.
template <typename Subject, typename Anchor>
void reportAgainstAnchor(benchmark::State& state, Subject subject, Anchor anchor) {
    const double anchorSeconds = secondsPerRun(anchor, 200);
    double subjectSeconds = 0;
    for (auto _ : state) subjectSeconds += secondsPerRun(subject, 1);
    subjectSeconds /= static_cast<double>(state.iterations());
    state.counters["ratio"] = subjectSeconds / anchorSeconds;
    state.counters["frameShare"] = subjectSeconds / frameSeconds;
}

}  // namespace bench
