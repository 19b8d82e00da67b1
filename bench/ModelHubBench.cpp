// The hub client's repository download over loopback, next to the curl
// command-line tool fetching the same URLs one after another in one process
// from the same server, and the model cache's adoption hashing next to
// sha256sum over the same files. Peak resident memory is reported for the
// download so that it can be compared across file sizes.
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::HubRepository;

// Repo::vad: its required bundle plus the names below as additional names.
const std::string remote = "Norvale/silero-vad-coreml";
const std::string requiredBundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
constexpr std::uint64_t smallSize = 4 * 1024;
constexpr std::uint64_t largeSize = std::uint64_t{128} << 20;

struct Layout {
    std::vector<std::string> paths;  // every file of the repository
    std::set<std::string> names;     // what the download is asked for
};

Layout layout(bool withSmallFiles) {
    Layout made;
    made.paths.push_back(requiredBundle + "/coremldata.bin");
    if (withSmallFiles) {
        for (int bundle = 0; bundle < 20; ++bundle) {
            const std::string name = "Model" + std::to_string(bundle) + ".mlmodelc";
            made.names.insert(name);
            for (int file = 0; file < 20; ++file) {
                made.paths.push_back(name + "/weights/part" + std::to_string(file) + ".bin");
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        made.names.insert("large" + std::to_string(i) + ".bin");
        made.paths.push_back("large" + std::to_string(i) + ".bin");
    }
    return made;
}

HubRepository repository(const Layout& files) {
    HubRepository made(remote);
    for (const auto& path : files.paths) {
        made.generatedFile(path, path.rfind("large", 0) == 0 ? largeSize : smallSize);
    }
    return made;
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
    }
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One curl process fetching every file in turn over one connection.
bool curlFetchAll(const testsupport::LoopbackHub& hub, const HubRepository& repo, const Layout& files,
                  const fs::path& folder) {
    const fs::path config = folder / "curl.config";
    {
        std::ofstream out(config);
        int index = 0;
        for (const auto& path : files.paths) {
            out << "url = \"" << hub.baseUrl() << repo.resolvePath(path) << "\"\n";
            out << "output = \"" << (folder / ("curl-" + std::to_string(index++))).string() << "\"\n";
        }
    }
    const std::string command = "curl -s --noproxy '*' -K '" + config.string() + "'";
    return std::system(command.c_str()) == 0;
}

void downloadBenchmark(benchmark::State& state, bool withSmallFiles) {
    const auto files = layout(withSmallFiles);
    const auto repo = repository(files);
    testsupport::LoopbackHub hub;
    hub.serve(repo);
    tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
    const fs::path folder = fs::temp_directory_path() / ("hub-bench-" + platform::foundation::Uuid::random().string());
    double clientSeconds = 0;
    double curlSeconds = 0;
    double peak = 0;
    for (auto _ : state) {
        fs::create_directories(folder / "curl");
        auto start = std::chrono::steady_clock::now();
        if (!curlFetchAll(hub, repo, files, folder / "curl")) state.SkipWithError("curl failed");
        curlSeconds += secondsSince(start);
        fs::remove_all(folder / "curl");

        resetPeakMemory();
        start = std::chrono::steady_clock::now();
        tessaro::ModelHub::download(tessaro::Repo::vad, folder / "models", std::nullopt, files.names,
                                    tessaro::DownloadConfig::defaultConfig(), nullptr);
        clientSeconds += secondsSince(start);
        peak = std::max(peak, peakMemoryMiB());
        fs::remove_all(folder / "models");
    }
    fs::remove_all(folder);
    state.counters["ratio_to_curl"] = curlSeconds / clientSeconds;
    state.counters["client_s"] = clientSeconds / static_cast<double>(state.iterations());
    state.counters["curl_s"] = curlSeconds / static_cast<double>(state.iterations());
    state.counters["client_peak_rss_MiB"] = peak;
}

void BM_RepositoryDownload(benchmark::State& state) { downloadBenchmark(state, true); }
void BM_LargeFilesDownload(benchmark::State& state) { downloadBenchmark(state, false); }

// The adoption of a pinned revision's unmarked folder holding the same files,
// against sha256sum hashing them in one process.
void BM_AdoptionHashing(benchmark::State& state) {
    const auto files = layout(true);
    const auto repo = repository(files);
    const fs::path folder = fs::temp_directory_path() / ("hub-adopt-" + platform::foundation::Uuid::random().string());
    std::vector<tessaro::RemoteFile> listing;
    std::string command = "sha256sum";
    for (const auto& path : files.paths) {
        const std::uint64_t size = path.rfind("large", 0) == 0 ? largeSize : smallSize;
        const fs::path local = folder / path;
        fs::create_directories(local.parent_path());
        std::ofstream out(local, std::ios::binary);
        std::string chunk;
        for (std::uint64_t offset = 0; offset < size; offset += 1 << 20) {
            chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - offset)));
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = testsupport::LoopbackHub::patternByte(offset + i);
            out << chunk;
        }
        listing.push_back({path, static_cast<std::int64_t>(size), tessaro::RemoteFile::ContentID::lfsSHA256(repo.sha256(path))});
        command += " '" + local.string() + "'";
    }
    command += " > /dev/null";
    const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    double adoptionSeconds = 0;
    double sha256sumSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
        sha256sumSeconds += secondsSince(start);

        fs::remove(folder / ".tessaro-revision");
        start = std::chrono::steady_clock::now();
        tessaro::ModelCache::adoptLegacyCache(folder, pinned, listing, std::nullopt);
        adoptionSeconds += secondsSince(start);
        if (!fs::exists(folder / "large0.bin")) state.SkipWithError("adoption removed a matching file");
    }
    fs::remove_all(folder);
    state.counters["ratio_to_sha256sum"] = sha256sumSeconds / adoptionSeconds;
    state.counters["adoption_s"] = adoptionSeconds / static_cast<double>(state.iterations());
    state.counters["sha256sum_s"] = sha256sumSeconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_RepositoryDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFilesDownload)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdoptionHashing)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
