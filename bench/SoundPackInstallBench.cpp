// Installing a pack of three 64 MiB files from the loopback hub, beside its
// anchor in the same run: the same three files fetched by platform/net to disk,
// then hashed. Budget: at least 0.9x the anchor's throughput; the anonymous
// memory peak is reported and should not follow the file size.

#include "app/SoundPackLibrary.hpp"
#include "bench/AnonymousMemoryPeak.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/StreamTask.hpp"
#include "platform/net/Url.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/ThreadPool.hpp"

#include "tests/support/LoopbackHub.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using namespace quenly;

// 64 << 20 is 67,108,864 bytes, so each iteration of either benchmark moves 192 MiB across the
// three files.
constexpr std::uint64_t fileSize = std::uint64_t{64} << 20;
constexpr int fileCount = 3;

// Computes the SHA-256 that every track is expected to match by hashing fileSize bytes of
// LoopbackHub::patternByte, 1 MiB at a time, so the hash stays small in memory however large the
// file is.
std::string generatedDigest() {
    platform::crypto::Digest::Hasher hasher(platform::crypto::Digest::Hasher::Algorithm::sha256);
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t start = 0; start < fileSize; start += chunk.size()) {
        // The byte index is the absolute offset start + i. Because 64 MiB is an exact multiple of
        // 1 MiB, the last chunk is always full.
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = testsupport::LoopbackHub::patternByte(start + i);
        hasher.update(chunk);
    }
    return hasher.finish();
}

// The hub serving the three files, and the pack that lists them.
struct ServedPack {
    // The digest is computed once, and all three tracks share it along with the same generated
    // size.
    ServedPack() {
        const auto digest = generatedDigest();
        for (int n = 0; n < fileCount; ++n) {
            SoundPackTrack track;
            track.id = "t" + std::to_string(n);
            track.title = track.id;
            track.file = track.id + ".m4a";
            track.bytes = static_cast<std::int64_t>(fileSize);
            track.sha256 = digest;
            testsupport::HubAnswer answer;
            answer.generatedSize = fileSize;
            hub.serve("/sounds/" + track.file, answer);
            pack.tracks.push_back(track);
        }
    }
    std::string url(const SoundPackTrack& track) const { return hub.baseUrl() + "/sounds/" + track.file; }

    testsupport::LoopbackHub hub;
    SoundPack pack{"big", "Big", "", SoundPack::Kind::ambient, "leaf", {}};
};

// The function-local static builds the hub and the digest lazily, on the first call. Both
// benchmarks then reuse them, so neither times that work.
ServedPack& served() {
    static ServedPack pack;
    return pack;
}

void installThreeFiles(benchmark::State& state) {
    auto& source = served();
    // The peak is taken once, before the loop. Its reading therefore covers all iterations,
    // including the paused setup and teardown.
    bench::AnonymousMemoryPeak peak;
    for (auto _ : state) {
        // Each iteration gets a fresh folder, settings file, executors and library, so no install
        // is already present. All of this is kept out of the timing.
        state.PauseTiming();
        testsupport::TemporaryFolder folder;
        auto defaults = std::make_shared<platform::foundation::UserDefaults>(folder / "settings.json");
        defaults->setString("soundPackBaseURL", source.hub.baseUrl() + "/sounds/");
        platform::runtime::ManualExecutor main;
        platform::runtime::ThreadPool workers{1};
        auto library = SoundPackLibrary::create(folder / "SoundPacks", {.main = main, .workers = workers, .defaults = defaults});
        state.ResumeTiming();
        library->download(source.pack);
        // Drives the manual main executor until the pack leaves the downloading state. The check
        // below then fails the run unless that state is installed.
        main.runUntil([&] { return library->state(source.pack).kind != SoundPackLibrary::InstallState::Kind::downloading; });
        if (library->state(source.pack) != SoundPackLibrary::InstallState::installed()) state.SkipWithError("not installed");
        state.PauseTiming();
        // The library is released before the main executor stops, and both are excluded from the
        // timing.
        library.reset();
        main.stop();
        state.ResumeTiming();
    }
    // With Iterations(3) this is 3 × 3 × 64 MiB, which is 576 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileCount * fileSize));
    state.counters["peakMiB"] = peak.mebibytes();
}
BENCHMARK(installThreeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Anchor: each file streamed to disk by platform/net, then hashed.
class FileWriter final : public platform::net::StreamDelegate {
public:
    explicit FileWriter(const std::filesystem::path& path) : file_(path, std::ios::binary) {}
    Disposition didReceiveResponse(const platform::net::HttpResponse&) override { return Disposition::allow; }
    // Each chunk goes straight to disk, so memory does not grow with the file.
    void didReceiveData(std::string_view chunk) override { file_.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); }
    // The file is closed on completion whether or not an error was passed. This flushes it before
    // it is hashed.
    void didComplete(const std::optional<platform::net::HttpResponse>&, std::exception_ptr) override { file_.close(); }

private:
    std::ofstream file_;
};

void downloadThenHash(benchmark::State& state) {
    auto& source = served();
    for (auto _ : state) {
        state.PauseTiming();
        testsupport::TemporaryFolder folder;
        state.ResumeTiming();
        for (const auto& track : source.pack.tracks) {
            const auto path = folder / track.file;
            platform::net::StreamTask task({*platform::net::Url::parse(source.url(track)), {}, 60.0}, {},
                                           std::make_shared<FileWriter>(path));
            // resume then wait makes each fetch blocking. Files are therefore fetched and hashed
            // one after another, and hashing reads the closed file from disk.
            task.resume();
            task.wait();
            benchmark::DoNotOptimize(platform::crypto::Digest::sha256OfFile(path));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileCount * fileSize));
}
BENCHMARK(downloadThenHash)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
