// The centroid-linkage routine against scipy.cluster.hierarchy.linkage
// (method 'centroid', metric 'euclidean'; Debian's python3-scipy, run as a
// separate program on the same input file) on seeded unit rows of 256 values,
// N = 1,000, 3,000 and 6,000, uniform on the sphere and around 20 centres,
// one thread each. Targets: ours at least as fast at every N; the same merges
// in the same order (pairs unordered), equal sizes and distances within 1e-9
// relative; our peak allocation at N = 6,000 at most 1.25 × (D(N − 1) + 16N)
// doubles (scipy's peak resident memory beside it).
// Also VBx at T = 5,400, D = 128, 20 iterations with S = 10 and 200, at most
// 0.05 % of the hour those embeddings stand for, and k-means of 5,400 rows to
// 10 clusters over 10 seeds, at most 0.2 % of that hour.

#include "FastClusterWrapper/CentroidLinkage.hpp"
#include "engine/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "engine/Diarizer/Offline/Clustering/VBxClustering.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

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

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t dimension = 256;
constexpr double hourSeconds = 3600;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
            value = clustered ? centres[(i % 20) * dim + l] + 0.3 * gaussian(random) : gaussian(random);
            norm += value * value;
        }
        for (std::size_t l = 0; l < dim; ++l) rows[i * dim + l] /= std::sqrt(norm);
    }
    return rows;
}

const char* scipyScript = R"(import sys, time, numpy, scipy.cluster.hierarchy as h
x = numpy.fromfile(sys.argv[1], dtype='<f8').reshape(-1, int(sys.argv[2]))
start = time.perf_counter()
z = h.linkage(x, method='centroid', metric='euclidean')
elapsed = time.perf_counter() - start
z.astype('<f8').tofile(sys.argv[3])
print(elapsed)
)";

// scipy's seconds around the call alone, its linkage and its peak resident MiB.
double scipyLinkage(const std::vector<double>& rows, std::size_t n, std::vector<double>& linkage, double& peakMiB) {
    const testsupport::TemporaryFolder folder;
    const auto input = folder.path() / "rows.f8", output = folder.path() / "linkage.f8", timing = folder.path() / "seconds";
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(rows.data()),
                                                 static_cast<std::streamsize>(rows.size() * sizeof(double)));
    const std::string in = input.string(), out = output.string(), dim = std::to_string(dimension);
    std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(scipyScript),
                            const_cast<char*>(in.c_str()), const_cast<char*>(dim.c_str()), const_cast<char*>(out.c_str()),
                            nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, timing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // One thread, as ours.
    std::vector<std::string> environment{"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start python3");
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("scipy linkage failed (Debian package python3-scipy; scripts/install-deps --bench-data)");
    }
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    linkage.assign(4 * (n - 1), 0.0);
    std::ifstream(output, std::ios::binary).read(reinterpret_cast<char*>(linkage.data()),
                                                 static_cast<std::streamsize>(linkage.size() * sizeof(double)));
    double elapsed = 0;
    std::ifstream(timing) >> elapsed;
    return elapsed;
}

// The first difference, or empty.
std::string firstDifference(const std::vector<double>& ours, const std::vector<double>& theirs) {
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

void BM_CentroidLinkageAgainstScipy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool clustered = state.range(1) != 0;
    const auto rows = unitRows(n, clustered);
    std::vector<double> ours(4 * (n - 1));
    std::vector<double> theirs;
    double best = 1e9, bestScipy = 1e9, scipyPeak = 0;
    std::int64_t peak = 0;
    if (!testsupport::HeapPeak::measuring()) {
        state.SkipWithError("the allocation hooks are missing");
        return;
    }
    const double budget = 1.25 * (static_cast<double>(dimension * (n - 1)) + 16.0 * static_cast<double>(n)) * 8;
    for (auto _ : state) {
        std::uint32_t status = 0;
        {
            const testsupport::HeapPeak heap;
            const auto start = Clock::now();
            status = fastcluster_compute_centroid_linkage(rows.data(), n, dimension, ours.data(), ours.size());
            best = std::min(best, seconds(start));
            peak = heap.bytes();
        }
        if (status != 0) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            return;
        }
        state.counters["ours_s"] = best;
        state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
        try {
            bestScipy = std::min(bestScipy, scipyLinkage(rows, n, theirs, scipyPeak));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    if (const auto difference = firstDifference(ours, theirs); !difference.empty()) {
        state.SkipWithError(("linkage differs from scipy: " + difference).c_str());
        return;
    }
    state.counters["ours_s"] = best;
    state.counters["scipy_s"] = bestScipy;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1048576.0;
    state.counters["peak_budget_MiB"] = budget / 1048576.0;
    state.counters["scipy_peak_rss_MiB"] = scipyPeak;
    if (best > bestScipy) state.SkipWithError(("slower than scipy: " + std::to_string(best) + " s against " + std::to_string(bestScipy) + " s").c_str());
    if (n == 6000 && static_cast<double>(peak) > budget) state.SkipWithError("peak allocation above its budget");
}
BENCHMARK(BM_CentroidLinkageAgainstScipy)
    ->ArgsProduct({{1000, 3000, 6000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

std::vector<std::vector<double>> rowsOf(const std::vector<double>& flat, std::size_t dim) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < flat.size(); i += dim) rows.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i), flat.begin() + static_cast<std::ptrdiff_t>(i + dim));
    return rows;
}

void BM_VBx(benchmark::State& state) {
    const auto speakers = state.range(0);
    constexpr std::size_t frames = 5400, dim = 128;
    const auto rho = rowsOf(unitRows(frames, true, dim), dim);
    std::vector<double> flat;
    for (const auto& row : rho) flat.insert(flat.end(), row.begin(), row.end());
    std::vector<double> warmStart(frames * static_cast<std::size_t>(speakers), 0.0);
    for (std::size_t t = 0; t < frames; ++t) warmStart[t * static_cast<std::size_t>(speakers) + t % static_cast<std::size_t>(speakers)] = 1;
    const std::vector<double> phi(dim, 1.0);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        // A tolerance no change reaches: all 20 iterations run.
        const auto result = tessaro::VBxClustering::runVBx(flat, frames, dim, phi, warmStart, speakers, 20, 1e-300,
                                                           0.07, 0.8, 7.0);
        best = std::min(best, seconds(start));
        benchmark::DoNotOptimize(result.pi.data());
    }
    state.counters["share_of_hour_%"] = 100 * best / hourSeconds;
    if (best > 0.0005 * hourSeconds) state.SkipWithError("VBx above 0.05 % of the hour");
}
BENCHMARK(BM_VBx)->Arg(10)->Arg(200)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KMeansTenSeeds(benchmark::State& state) {
    const auto rows = rowsOf(unitRows(5400, true), dimension);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::uint64_t seed = 0; seed < 10; ++seed) {
            benchmark::DoNotOptimize(tessaro::KMeansClustering::clusterWithCentroids(rows, 10, 100, seed).clusters.data());
        }
        best = std::min(best, seconds(start));
    }
    state.counters["share_of_hour_%"] = 100 * best / hourSeconds;
    if (best > 0.002 * hourSeconds) state.SkipWithError("k-means above 0.2 % of the hour");
}
BENCHMARK(BM_KMeansTenSeeds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
