// The hub client's downloads over loopback, next to the curl command-line
// tool fetching the same URLs from the same server with as many transfers at
// once as the client: the repository download fetches one file at a time, the
// folder download `maxConcurrentFiles`. And the model cache's adoption hashing
// next to the faster of sha256sum and openssl over the same files, each side
// in a process of its own. The server runs in a forked process, so the
// client's process hosts nothing else; each round runs both sides once, the
// order alternating, and each side's files are removed and synced before the
// other's pass. Counters: each side's median, the median of the rounds'
// ratios (anchor time over ours: above 1, ours was faster) with the lowest and
// highest round, and each side's whole-process peak resident memory (the
// client's VmHWM after its mark is reset, curl's sampled while it runs).
#include "bench/FastestSha256.hpp"
#include "bench/OverheadRounds.hpp"
#include "bench/ProcessPeak.hpp"
#include "bench/QuietProcess.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadConfig.hpp"
#include "engine/Shared/Download/ModelCache.hpp"
#include "engine/Shared/Download/ModelHub.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <benchmark/benchmark.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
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

// The loopback hub serving `repo` in a forked process, killed with this object or this process.
class HubProcess {
public:
    explicit HubProcess(const HubRepository& repo) {
        int channel[2];
        if (::pipe(channel) != 0) throw std::runtime_error("cannot make a pipe");
        server_ = ::fork();
        if (server_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(channel[0]);
            testsupport::LoopbackHub hub;
            hub.serve(repo);
            const std::string url = hub.baseUrl() + "\n";
            if (::write(channel[1], url.data(), url.size()) != static_cast<ssize_t>(url.size())) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(channel[1]);
        char letter = 0;
        while (::read(channel[0], &letter, 1) == 1 && letter != '\n') baseUrl_ += letter;
        ::close(channel[0]);
    }
    ~HubProcess() {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
    }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }

private:
    pid_t server_ = -1;
    std::string baseUrl_;
};

// Runs `arguments` (no shell) with its output discarded; its seconds and peak resident MiB.
struct ProcessRun {
    double seconds = 0;
    double peakMiB = 0;
    bool succeeded = false;
};

ProcessRun runProcess(const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    const auto spawned = bench::spawnQuietly(arguments);
    if (!spawned) return {};
    const pid_t child = *spawned;
    ProcessRun run;
    std::jthread watcher([&run, child](std::stop_token stop) { run.peakMiB = bench::watchPeakMiB(child, stop); });
    int status = 0;
    ::waitpid(child, &status, 0);
    run.seconds = secondsSince(start);
    watcher.request_stop();
    watcher.join();
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs `work` in a forked process; its seconds and whole-process peak resident MiB (wait4).
ProcessRun runForked(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            work();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    return {secondsSince(start), static_cast<double>(usage.ru_maxrss) / 1024.0,
            WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

void removeAndSync(const fs::path& folder) {
    fs::remove_all(folder);
    ::sync();
}

// One curl process fetching every file, `parallel` at once.
ProcessRun curlFetchAll(const std::string& baseUrl, const HubRepository& repo, const Layout& files,
                        const fs::path& folder, int parallel) {
    fs::create_directories(folder);
    const fs::path config = folder / "curl.config";
    {
        std::ofstream out(config);
        int index = 0;
        for (const auto& path : files.paths) {
            out << "url = \"" << baseUrl << repo.resolvePath(path) << "\"\n";
            out << "output = \"" << (folder / ("curl-" + std::to_string(index++))).string() << "\"\n";
        }
    }
    return runProcess({"curl", "-s", "--noproxy", "*", "--parallel", "--parallel-max", std::to_string(parallel), "-K",
                       config.string()});
}

// How the client fetches the files into `models`, and how many at once.
struct Client {
    std::function<void(const Layout&, const fs::path& models)> download;
    int parallel = 1;
};

Client repositoryDownload() {
    return {[](const Layout& files, const fs::path& models) {
                tessaro::ModelHub::download(tessaro::Repo::vad, models, std::nullopt, files.names,
                                            tessaro::DownloadConfig::defaultConfig(), nullptr);
            },
            1};
}

// The whole repository as one folder download ("" lists from the root).
Client folderDownload() {
    return {[](const Layout&, const fs::path& models) {
                tessaro::ModelHub::download(tessaro::Repo::vad, "", models, tessaro::DownloadConfig::defaultConfig(),
                                            nullptr, nullptr);
            },
            tessaro::DownloadConfig::defaultConfig().maxConcurrentFiles};
}

void downloadBenchmark(benchmark::State& state, bool withSmallFiles, const Client& client) {
    const auto files = layout(withSmallFiles);
    const auto repo = repository(files);
    const HubProcess hub(repo);
    tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
    const fs::path folder = fs::temp_directory_path() / ("hub-bench-" + platform::foundation::Uuid::random().string());
    bench::PairedRounds rounds;
    double clientPeak = 0;
    double curlPeak = 0;
    for (auto _ : state) {
        rounds.run(
            [&] {
                resetPeakMemory();
                const auto start = std::chrono::steady_clock::now();
                client.download(files, folder / "models");
                const double seconds = secondsSince(start);
                clientPeak = std::max(clientPeak, peakMemoryMiB());
                removeAndSync(folder / "models");
                return seconds;
            },
            [&] {
                const auto run = curlFetchAll(hub.baseUrl(), repo, files, folder / "curl", client.parallel);
                if (!run.succeeded) state.SkipWithError("curl failed");
                curlPeak = std::max(curlPeak, run.peakMiB);
                removeAndSync(folder / "curl");
                return run.seconds;
            });
    }
    fs::remove_all(folder);
    rounds.report(state, "client", "curl");
    state.counters["client_peak_rss_MiB"] = clientPeak;
    state.counters["curl_peak_rss_MiB"] = curlPeak;
    state.counters["parallel_transfers"] = client.parallel;
}

void BM_RepositoryDownload(benchmark::State& state) { downloadBenchmark(state, true, repositoryDownload()); }
void BM_LargeFilesDownload(benchmark::State& state) { downloadBenchmark(state, false, repositoryDownload()); }
void BM_FolderDownload(benchmark::State& state) { downloadBenchmark(state, true, folderDownload()); }

// The adoption of a pinned revision's unmarked folder holding the same files
// (in a forked process), against the faster of sha256sum and openssl hashing them in one process.
void BM_AdoptionHashing(benchmark::State& state) {
    const auto files = layout(true);
    const auto repo = repository(files);
    const fs::path folder = fs::temp_directory_path() / ("hub-adopt-" + platform::foundation::Uuid::random().string());
    std::vector<tessaro::RemoteFile> listing;
    std::vector<std::string> hashed;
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
        hashed.push_back(local.string());
    }
    const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    bench::PairedRounds rounds;
    for (auto _ : state) {
        fs::remove(folder / ".tessaro-revision");
        rounds.run(
            [&] {
                const auto run = runForked([&] { tessaro::ModelCache::adoptLegacyCache(folder, pinned, listing, std::nullopt); });
                if (!run.succeeded || !fs::exists(folder / "large0.bin")) state.SkipWithError("adoption failed");
                return run.seconds;
            },
            [&] {
                try {
                    return bench::fastestSha256Seconds(hashed);
                } catch (const std::exception& error) {
                    state.SkipWithError(error.what());
                    return 1.0;
                }
            });
    }
    fs::remove_all(folder);
    if (!state.error_occurred()) rounds.report(state, "adoption", "fastest_sha256");
}

BENCHMARK(BM_RepositoryDownload)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFilesDownload)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FolderDownload)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AdoptionHashing)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
