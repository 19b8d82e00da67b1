// A warm resolve of an ANE-v3 language folder (every file already valid, so
// every file is hashed and nothing is fetched) next to sha256sum hashing the
// same files in one process. The release is the tests' generated one, grown
// to about 300 MB by a few large and many small files in its manifest.
// TMPDIR chooses the folder.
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
#include <cstdlib>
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
    std::string command = "cd '" + root.string() + "' && sha256sum";
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) command += " '" + item.path().lexically_relative(root).string() + "'";
    }
    command += " > /dev/null";
    // Offline: a request would fail the resolve.
    tessaro::HFClient::setOfflineMode(true);
    double ensureSeconds = 0;
    double sha256sumSeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
        sha256sumSeconds += secondsSince(start);
        start = std::chrono::steady_clock::now();
        DudevaRerV3Assets::ensure(tessaro::DudevaRerVariant::english, models, {}, pins);
        ensureSeconds += secondsSince(start);
    }
    tessaro::HFClient::setOfflineMode(false);
    fs::remove_all(models);
    state.counters["ratio_to_sha256sum"] = ensureSeconds / sha256sumSeconds;
    state.counters["ensure_s"] = ensureSeconds / static_cast<double>(state.iterations());
    state.counters["sha256sum_s"] = sha256sumSeconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_WarmEnsure)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
