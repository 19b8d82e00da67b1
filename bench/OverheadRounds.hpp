#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <time.h>
#include <vector>

namespace bench {

// The process's CPU time: a loaded machine delays a run without adding to it.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Work> double cpuSecondsOf(Work&& work) {
    const double start = processCpuSeconds();
    work();
    return processCpuSeconds() - start;
}

inline double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The engine's own work beyond its predictions as a share of `audioSeconds`.
// Each benchmark iteration is one round: a run of the engine and a run of the
// bare predictions on the same inputs, the order alternating between rounds;
// the share is the median of the rounds' differences, so a slow moment lands
// on one round rather than on one side. Counters: the median share in percent
// with the lowest and highest round, each side's median and whether the median
// is within `target` (a fraction).
template <class Engine, class Bare>
void reportOverheadRounds(benchmark::State& state, double audioSeconds, double target, Engine engine, Bare bare) {
    std::vector<double> engineSeconds, bareSeconds, shares;
    bool engineFirst = true;
    for (auto _ : state) {
        double whole = engineFirst ? cpuSecondsOf(engine) : 0;
        const double predictions = cpuSecondsOf(bare);
        if (!engineFirst) whole = cpuSecondsOf(engine);
        engineFirst = !engineFirst;
        engineSeconds.push_back(whole);
        bareSeconds.push_back(predictions);
        shares.push_back((whole - predictions) / audioSeconds);
    }
    const double share = medianOf(shares);
    state.counters["overhead_share_pct"] = share * 100;
    state.counters["overhead_share_pct_low"] = *std::min_element(shares.begin(), shares.end()) * 100;
    state.counters["overhead_share_pct_high"] = *std::max_element(shares.begin(), shares.end()) * 100;
    state.counters["engine_cpu_ms"] = medianOf(engineSeconds) * 1e3;
    state.counters["bare_cpu_ms"] = medianOf(bareSeconds) * 1e3;
    state.counters["target_met"] = share <= target ? 1 : 0;
}

// Our side and an anchor timed once a round, the side that goes first changing
// each round, so a slow moment of a loaded machine lands on one round rather
// than always on one side. Counters: each side's median and the median of the
// rounds' ratios (the anchor's time over ours: above 1, ours was faster) with
// the lowest and highest round.
struct PairedRounds {
    std::vector<double> ours, anchor, ratios;
    bool oursFirst = true;

    template <class Ours, class Anchor> void run(Ours&& runOurs, Anchor&& runAnchor) {
        double mine = oursFirst ? runOurs() : 0;
        const double theirs = runAnchor();
        if (!oursFirst) mine = runOurs();
        oursFirst = !oursFirst;
        ours.push_back(mine);
        anchor.push_back(theirs);
        ratios.push_back(theirs / mine);
    }
    double medianRatio() const { return medianOf(ratios); }
    void report(benchmark::State& state, const std::string& ourName, const std::string& anchorName) const {
        state.counters[ourName + "_s"] = medianOf(ours);
        state.counters[anchorName + "_s"] = medianOf(anchor);
        state.counters["ratio_to_" + anchorName] = medianRatio();
        state.counters["ratio_to_" + anchorName + "_low"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_to_" + anchorName + "_high"] = *std::max_element(ratios.begin(), ratios.end());
    }
};

}  // namespace bench
