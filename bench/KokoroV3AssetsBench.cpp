// A warm resolve of an ANE-v3 language folder (every file already valid, so
// every file is hashed and nothing is fetched) next to the faster of sha256sum
// and openssl hashing the same files in one process, in rounds whose first
// side alternates. Counters: each side's median and the median of the rounds'
// ratios (the anchor's time over ours: above 1, ours was faster). The release
// is the tests' generated one, grown to about 300 MB by a few large and many
// small files in its manifest. TMPDIR chooses the folder.
#include "bench/FastestSha256.hpp"
#include "bench/OverheadRounds.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Assets.hpp"
#include "platform/crypto/Digest.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/LoopbackHub.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using tessaro::DudevaRerV3Assets;
using testsupport::KokoroV3Release;

constexpr int largeFiles = 3;
constexpr std::uint64_t largeSize = std::uint64_t{96} << 20;
constexpr int smallFiles = 1500;
constexpr std::uint64_t smallSize = 8 * 1024;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeGenerated(const fs::path& file, std::uint64_t size, std::uint64_t seed) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string chunk;
    for (std::uint64_t offset = 0; offset < size; offset += 1 << 20) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - offset)));
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = testsupport::LoopbackHub::patternByte(offset + i + seed);
        }
        out << chunk;
    }
}

// Resolves the generated release once, then adds the grown files to the
// folder and its manifest; returns the pins of the grown manifest.
DudevaRerV3Assets::Pins warmFolder(const fs::path& models) {
    testsupport::LoopbackHub hub;
    tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
    const KokoroV3Release release;
    auto pins = release.serve(hub);
    const auto root = DudevaRerV3Assets::ensure(release.variant, models, {}, pins);
    auto manifest = nlohmann::json::parse(release.manifestBytes());
    const auto add = [&](const std::string& path, std::uint64_t size, std::uint64_t seed) {
        writeGenerated(root / path, size, seed);
        manifest["files"].push_back(
            {{"path", path}, {"bytes", size}, {"sha256", platform::crypto::Digest::sha256OfFile(root / path)}});
    };
    for (int i = 0; i < largeFiles; ++i) {
        add("fast/KokoroLarge_" + std::to_string(i) + ".mlpackage/Data/com.apple.CoreML/weights/weight.bin", largeSize,
            static_cast<std::uint64_t>(i));
    }
    for (int i = 0; i < smallFiles; ++i) {
        add("decoder/KokoroSmall.mlpackage/Data/part_" + std::to_string(i) + ".bin", smallSize,
            static_cast<std::uint64_t>(i));
    }
    const auto bytes = manifest.dump();
    std::ofstream(root / "manifest.json", std::ios::binary) << bytes;
    pins.englishManifestSha256 = platform::crypto::Digest::sha256(bytes);
    return pins;
}

void BM_WarmEnsure(benchmark::State& state) {
    const fs::path models = fs::temp_directory_path() / ("kokoro-v3-" + platform::foundation::Uuid::random().string());
    const auto pins = warmFolder(models);
    const auto root = DudevaRerV3Assets::cacheDirectory(tessaro::DudevaRerVariant::english, models, pins);
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) files.push_back(item.path().string());
    }
    // Offline: a request would fail the resolve.
    tessaro::HFClient::setOfflineMode(true);
    bench::PairedRounds rounds;
    try {
        for (auto _ : state) {
            rounds.run(
                [&] {
                    const auto start = std::chrono::steady_clock::now();
                    DudevaRerV3Assets::ensure(tessaro::DudevaRerVariant::english, models, {}, pins);
                    return secondsSince(start);
                },
                [&] { return bench::fastestSha256Seconds(files); });
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
    tessaro::HFClient::setOfflineMode(false);
    fs::remove_all(models);
    if (!state.error_occurred()) rounds.report(state, "ensure", "fastest_sha256");
}

BENCHMARK(BM_WarmEnsure)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
