// The centroid-linkage routine against scipy.cluster.hierarchy.linkage
// (method 'centroid', metric 'euclidean'; Debian's python3-scipy under the
// system interpreter, run as a separate program on the same input file) on
// seeded unit rows of 256 values, N = 1,000, 3,000 and 6,000, uniform on the
// sphere and around 20 centres, one thread each, both sides in CPU time over
// rounds whose first side alternates. Targets: ours at least as fast at every
// N (the median round's ratio at least 1); the same merges in the same order
// (pairs unordered), equal sizes and distances within 1e-9 relative; our peak
// allocation at N = 6,000 at most 1.25 × (D(N − 1) + 16N) doubles (scipy's
// peak resident memory beside it).
// Also VBx at T = 5,400, D = 128, 20 iterations with S = 10 and 200, at most
// 0.05 % of the hour those embeddings stand for in the median of rounds of
// CPU time that run the two sizes in turn, and k-means of 5,400 rows to 10
// clusters over 10 seeds, at most 0.2 % of that hour.

#include "FastClusterWrapper/CentroidLinkage.hpp"
#include "bench/AnchorProgram.hpp"
#include "bench/OverheadRounds.hpp"
#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

// posix_spawn gets its environment explicitly, so the parent's inherited entries are read from
// here and appended after the thread-count settings.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Row width for the linkage and k-means runs, also passed to the script as the column count; VBx
// uses its own width of 128.
constexpr std::size_t dimension = 256;
// Shares are 100 × seconds / 3600, so the 0.05 % VBx target is 1.8 s of CPU and the 0.2 % k-means
// target is 7.2 s.
constexpr double hourSeconds = 3600;

// Elapsed wall-clock seconds on the steady clock; only the k-means run uses it, where the other
// runs count CPU time.
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The seed mixes n with the layout, so each (N, layout) case gets its own repeatable rows and both
// sides of a case read identical data; n = 1,000 clustered seeds 7,001. The 20 centres are drawn
// in both layouts, so they always take the first 20 × dim draws.
std::vector<double> unitRows(std::size_t n, bool clustered, std::size_t dim = dimension) {
    std::mt19937_64 random(n * 7 + (clustered ? 1 : 0));
    std::normal_distribution<double> gaussian(0, 1);
    std::vector<double> centres(20 * dim);
    for (auto& value : centres) value = gaussian(random);
    std::vector<double> rows(n * dim);
    for (std::size_t i = 0; i < n; ++i) {
        double norm = 0;
        for (std::size_t l = 0; l < dim; ++l) {
            double& value = rows[i * dim + l];
            // Clustered row i sits on centre i % 20 plus noise of scale 0.3, so rows 0, 20, 40, …
            // share a centre; the squared norm is summed during this pass and the next loop scales
            // the row to length 1.
            value = clustered ? centres[(i % 20) * dim + l] + 0.3 * gaussian(random) : gaussian(random);
            norm += value * value;
        }
        for (std::size_t l = 0; l < dim; ++l) rows[i * dim + l] /= std::sqrt(norm);
    }
    return rows;
}

// The script reads little-endian float64 rows, times only the linkage call in process CPU time,
// writes the (N − 1) × 4 result as float64 and prints the seconds to standard output, which the
// spawn redirects into the timing file.
const char* scipyScript = R"(import sys, time, numpy, scipy.cluster.hierarchy as h
x = numpy.fromfile(sys.argv[1], dtype='<f8').reshape(-1, int(sys.argv[2]))
start = time.process_time()
z = h.linkage(x, method='centroid', metric='euclidean')
elapsed = time.process_time() - start
z.astype('<f8').tofile(sys.argv[3])
print(elapsed)
)";

// Checked by bench::skipWithoutAnchor before each linkage case runs.
const bench::AnchorProgram scipy{bench::systemPython, "python3-scipy", "scipy.cluster.hierarchy"};

// scipy's CPU seconds around the call alone, its linkage and its peak resident MiB.
double scipyLinkage(const std::vector<double>& rows, std::size_t n, std::vector<double>& linkage, double& peakMiB) {
    // A folder per call keeps one round's input, output and timing files apart from any other
    // round's.
    const testsupport::TemporaryFolder folder;
    const auto input = folder.path() / "rows.f8", output = folder.path() / "linkage.f8", timing = folder.path() / "seconds";
    // The bytes are the host's doubles as they lie in memory; the script reads them as
    // little-endian float64.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(rows.data()),
                                                 static_cast<std::streamsize>(rows.size() * sizeof(double)));
    const std::string in = input.string(), out = output.string(), dim = std::to_string(dimension);
    // With -c the script's sys.argv[1..3] are the input path, the column count and the output
    // path; the casts only satisfy posix_spawn's non-const argument type.
    std::vector<char*> argv{const_cast<char*>(bench::systemPython), const_cast<char*>("-c"), const_cast<char*>(scipyScript),
                            const_cast<char*>(in.c_str()), const_cast<char*>(dim.c_str()), const_cast<char*>(out.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to the timing file, where the script's printed seconds land; standard
    // error is discarded on the next line.
    posix_spawn_file_actions_addopen(&actions, 1, timing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // One thread, as ours.
    std::vector<std::string> environment{"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn does no PATH search, so systemPython is used as the exact path; a non-zero
    // result means the child never started.
    const int spawned = posix_spawn(&child, bench::systemPython, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + bench::systemPython);
    int status = 0;
    rusage usage{};
    // wait4 also returns the child's resource usage; on Linux ru_maxrss is in KiB, hence the
    // division by 1024 for MiB.
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("scipy linkage failed");
    }
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // N − 1 rows of four: the two merged cluster ids, the distance and the new cluster's size; any
    // part the file does not fill stays zero.
    linkage.assign(4 * (n - 1), 0.0);
    std::ifstream(output, std::ios::binary).read(reinterpret_cast<char*>(linkage.data()),
                                                 static_cast<std::streamsize>(linkage.size() * sizeof(double)));
    double elapsed = 0;
    // If the timing file holds no number, elapsed stays 0.
    std::ifstream(timing) >> elapsed;
    return elapsed;
}

// The first difference, or empty.
std::string firstDifference(const std::vector<double>& ours, const std::vector<double>& theirs) {
    // Row by row: the pair matches in either order, the size exactly, the distance within 1e-9 of
    // scipy's; e.g. 0.5 allows 5e-10. The 1e-300 floor makes a zero distance accept only a
    // difference below 1e-309. Seventeen digits print each double in full.
    for (std::size_t t = 0; t * 4 < ours.size(); ++t) {
        const double* a = &ours[4 * t];
        const double* b = &theirs[4 * t];
        const bool samePair = (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
        const bool close = std::fabs(a[2] - b[2]) <= 1e-9 * std::max(std::fabs(b[2]), 1e-300);
        if (!samePair || a[3] != b[3] || !close) {
            std::ostringstream text;
            text.precision(17);
            text << "row " << t << ": ours [" << a[0] << ", " << a[1] << ", " << a[2] << ", " << a[3] << "] scipy ["
                 << b[0] << ", " << b[1] << ", " << b[2] << ", " << b[3] << "]";
            return text.str();
        }
    }
    return {};
}

// Each iteration is one round of both sides, and each round overwrites ours and theirs, so the
// comparison after the loop checks the last round; the heap peak is the maximum over all rounds.
void BM_CentroidLinkageAgainstScipy(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, scipy)) return;
    // Without the hooks heap.bytes() could not give a peak and the budget check would mean
    // nothing, so the case is skipped.
    if (!testsupport::HeapPeak::measuring()) {
        state.SkipWithError("the allocation hooks are missing");
        return;
    }
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool clustered = state.range(1) != 0;
    const auto rows = unitRows(n, clustered);
    std::vector<double> ours(4 * (n - 1));
    std::vector<double> theirs;
    double scipyPeak = 0;
    std::int64_t peak = 0;
    // Bytes: at N = 6,000, 256 × 5,999 + 16 × 6,000 = 1,631,744 doubles, × 8 × 1.25 = 16,317,440
    // bytes, about 15.6 MiB.
    const double budget = 1.25 * (static_cast<double>(dimension * (n - 1)) + 16.0 * static_cast<double>(n)) * 8;
    bench::PairedRounds rounds;
    try {
        for (auto _ : state) {
            rounds.run(
                [&] {
                    std::uint32_t status = 0;
                    // The HeapPeak covers only the linkage call, and its bytes are read before it
                    // goes out of scope.
                    const testsupport::HeapPeak heap;
                    const double seconds = bench::cpuSecondsOf([&] {
                        status = fastcluster_compute_centroid_linkage(rows.data(), n, dimension, ours.data(), ours.size());
                    });
                    peak = std::max(peak, heap.bytes());
                    // A failing status leaves the loop through the catch below, so no counters are
                    // reported for the case.
                    if (status != 0) throw std::runtime_error("status " + std::to_string(status));
                    return seconds;
                },
                [&] { return scipyLinkage(rows, n, theirs, scipyPeak); });
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    // Runs after every round has finished, against the last round's two linkages.
    if (const auto difference = firstDifference(ours, theirs); !difference.empty()) {
        state.SkipWithError(("linkage differs from scipy: " + difference).c_str());
        return;
    }
    rounds.report(state, "ours", "scipy");
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
    state.counters["peak_budget_MiB"] = budget / 1048576.0;
    state.counters["scipy_peak_rss_MiB"] = scipyPeak;
    if (rounds.medianRatio() < 1) state.SkipWithError("slower than scipy in the median round");
    // The peak is reported at every N but held to the budget only at N = 6,000.
    if (n == 6000 && static_cast<double>(peak) > budget) state.SkipWithError("peak allocation above its budget");
}
// Six cases, each N uniform (0) and clustered (1), with five rounds each.
BENCHMARK(BM_CentroidLinkageAgainstScipy)
    ->ArgsProduct({{1000, 3000, 6000}, {0, 1}})
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

// Splits a flat buffer into consecutive rows of dim values, the form k-means takes.
std::vector<std::vector<double>> rowsOf(const std::vector<double>& flat, std::size_t dim) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < flat.size(); i += dim) rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i), flat.begin() + static_cast<std::ptrdiff_t>(i + dim));
    return rows;
}

// Each round runs both sizes, the first changing each round, in CPU time: one
// reading of a loaded machine's wall clock passed or failed the target by chance.
void BM_VBx(benchmark::State& state) {
    constexpr std::size_t frames = 5400, dim = 128;
    constexpr std::array<std::size_t, 2> sizes{10, 200};
    std::vector<double> flat;
    // flat ends up holding the same 5,400 × 128 values unitRows returned.
    for (const auto& row : rowsOf(unitRows(frames, true, dim), dim)) flat.insert(flat.end(), row.begin(), row.end());
    const std::vector<double> phi(dim, 1.0);
    // Frame t starts wholly on speaker t % S; with S = 10, frame 13 sets warmStart[133]. Building
    // it lies outside the timed part.
    const auto run = [&](std::size_t speakers) {
        std::vector<double> warmStart(frames * speakers, 0.0);
        for (std::size_t t = 0; t < frames; ++t) warmStart[t * speakers + t % speakers] = 1;
        return bench::cpuSecondsOf([&] {
            // A tolerance no change reaches: all 20 iterations run.
            const auto result = tessaro::VBxClustering::runVBx(flat, frames, dim, phi, warmStart,
                                                               static_cast<std::int64_t>(speakers), 20, 1e-300, 0.07, 0.8, 7.0);
            benchmark::DoNotOptimize(result.pi.data());
        });
    };
    std::array<std::vector<double>, 2> shares;
    bool smallFirst = true;
    for (auto _ : state) {
        for (std::size_t turn = 0; turn < sizes.size(); ++turn) {
            // When smallFirst is set, S = 10 runs before S = 200, otherwise after; the flag flips
            // every round.
            const std::size_t size = smallFirst ? turn : sizes.size() - 1 - turn;
            shares[size].push_back(100 * run(sizes[size]) / hourSeconds);
        }
        smallFirst = !smallFirst;
    }
    for (std::size_t size = 0; size < sizes.size(); ++size) {
        const std::string name = "S" + std::to_string(sizes[size]) + "_share_of_hour_%";
        const double median = bench::medianOf(shares[size]);
        state.counters[name] = median;
        state.counters[name + "_low"] = *std::min_element(shares[size].begin(), shares[size].end());
        state.counters[name + "_high"] = *std::max_element(shares[size].begin(), shares[size].end());
        // A failing size sets the error but the loop still reports the other size's counters.
        if (median > 0.05) state.SkipWithError(("VBx with S = " + std::to_string(sizes[size]) + " above 0.05 % of the hour").c_str());
    }
}
BENCHMARK(BM_VBx)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_KMeansTenSeeds(benchmark::State& state) {
    const auto rows = rowsOf(unitRows(5400, true), dimension);
    // The first iteration always replaces this start value; with one iteration best is that single
    // timing.
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::uint64_t seed = 0; seed < 10; ++seed) {
            benchmark::DoNotOptimize(tessaro::KMeansClustering::clusterWithCentroids(rows, 10, 100, seed).clusters.data());
        }
        // Wall time of all ten seeds together, matching UseRealTime in the registration.
        best = std::min(best, seconds(start));
    }
    state.counters["share_of_hour_%"] = 100 * best / hourSeconds;
    if (best > 0.002 * hourSeconds) state.SkipWithError("k-means above 0.2 % of the hour");
}
BENCHMARK(BM_KMeansTenSeeds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
