// The ANE-v3 Kokoro chain's processor-side work.
// - The harmonic source (waveform plus spectrum) at E = 100, 1000 and 2000
//   frames beside an anchor timed in the same run: sinf on as many phases,
//   tanhf on as many values and the same matrix product, in plain loops.
//   Both in thread processor time, as the timing cores are shared.
//   Targets: at most 1.3 times the anchor; at E = 2000 at most 1.5% of the
//   50 s of audio.
// - A whole 512-token request of 2000 frames with the tests' scripted models;
//   each run's model timings are the bare predictions, the rest of its wall
//   time is the pipeline's own (target: at most 2% of the audio). Peak memory
//   after 100 requests against one.
#include "bench/AnonymousMemoryPeak.hpp"
#include "bench/HeapKeepsPages.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3NativeSource.hpp"
#include "engine/TTS/DudevaRer/V3/DudevaRerV3Pipeline.hpp"
#include "platform/dsp/MatrixProduct.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"
#include "tests/support/KokoroV3Release.hpp"

#include <benchmark/benchmark.h>


#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The calling thread's processor time (user and system, page faults
// included): time spent waiting for a core shared with other work is left out.
double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The source returns new vectors of tens of megabytes each call, which the
// anchor's buffers never need: kept in the heap once touched, so that glibc's
// sliding thresholds do not charge their page faults to some runs and not to
// others. Peak memory then only grows when the heap does.
const bool heapKeepsPages = bench::keepHeapPages();

double audioMs(std::int64_t frames) { return static_cast<double>(frames) * 600 / 24.0; }

const tessaro::DudevaRerV3NativeSource& source() {
    static const auto parsed = tessaro::DudevaRerV3NativeSource::fromJson(
        testsupport::KokoroV3Release::nativeSourceJson({0.5f, 0.25f, 0.125f, 0.1f, 0.05f, 0.04f, 0.03f, 0.02f, 0.01f}, 0.01f));
    return parsed;
}

std::vector<float> pitchCurve(std::int64_t frames) {
    std::vector<float> f0;
    for (std::int64_t point = 0; point < 2 * frames; ++point) {
        f0.push_back(point % 50 < 5 ? 0.0f : 120.0f + 40.0f * std::sin(0.01f * static_cast<float>(point)));
    }
    return f0;
}

// sinf on the phases of nine harmonics, tanhf on the samples, and the spectrum's matrix product.
void anchor(std::vector<float>& phases, std::vector<float>& out, const std::vector<float>& basis,
            const std::vector<float>& frames, std::vector<float>& product) {
    for (int harmonic = 1; harmonic <= 9; ++harmonic) {
        for (std::size_t t = 0; t < phases.size(); ++t) out[t] += sinf(phases[t] * static_cast<float>(harmonic));
    }
    for (float& value : out) value = tanhf(value);
    platform::dsp::matrixProduct(basis.data(), frames.data(), product.data(), 22, 20, frames.size() / 20);
}

void BM_NativeSourceAgainstAnchor(benchmark::State& state) {
    const std::int64_t frames = state.range(0);
    const auto f0 = pitchCurve(frames);
    const std::size_t samples = static_cast<std::size_t>(600 * frames);
    const std::size_t columns = samples / 5 + 1;
    std::vector<float> phases(samples);
    for (std::size_t t = 0; t < samples; ++t) phases[t] = 0.0314f * static_cast<float>(t % 100000);
    std::vector<float> out(samples);
    const std::vector<float> basis(22 * 20, 0.1f);
    const std::vector<float> frameMatrix(20 * columns, 0.2f);
    std::vector<float> product(22 * columns);
    double sourceMs = 0;
    double anchorMs = 0;
    for (auto _ : state) {
        double start = threadMilliseconds();
        const auto spectrum = source().spectrum(source().waveform(f0));
        benchmark::DoNotOptimize(spectrum.data());
        sourceMs += threadMilliseconds() - start;
        start = threadMilliseconds();
        std::fill(out.begin(), out.end(), 0.0f);
        anchor(phases, out, basis, frameMatrix, product);
        benchmark::DoNotOptimize(product.data());
        anchorMs += threadMilliseconds() - start;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["source_ms"] = sourceMs / runs;
    state.counters["anchor_ms"] = anchorMs / runs;
    state.counters["ratio"] = sourceMs / anchorMs;                              // target: at most 1.3
    state.counters["share_of_audio"] = sourceMs / runs / audioMs(frames);       // target at 2000: at most 0.015
}
BENCHMARK(BM_NativeSourceAgainstAnchor)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

constexpr std::int64_t requestTokens = 512;
constexpr std::int64_t requestFrames = 2000;

tessaro::DudevaRerV3Pipeline& pipeline() {
    static tessaro::DudevaRerV3Pipeline shared = [] {
        const auto root = std::filesystem::temp_directory_path() / "kokoro-v3-bench";
        std::filesystem::remove_all(root);
        // 464 tokens of 4 frames and 48 of 3: 2000 frames.
        std::string durations;
        for (std::int64_t token = 0; token < requestTokens; ++token) durations += (token ? "," : "") + std::string(token < 464 ? "4" : "3");
        const auto folders = testsupport::dudevarerv3::writeModels(
            root, {{"PostAlbert", {{"durations", durations}}}}, {{requestTokens}, {requestFrames}, false});
        return tessaro::DudevaRerV3Pipeline(folders.base, folders.fast, folders.decoder);
    }();
    return shared;
}

tessaro::DudevaRerV3Pipeline::Result request() {
    static const std::vector<std::int32_t> ids(requestTokens, 7);
    static const std::vector<float> style(256, 0.25f);
    testsupport::dudevarerv3::reset();
    return pipeline().synthesize(ids, style, 1.0f);
}

void BM_RequestOwnWork(benchmark::State& state) {
    double ownMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = request();
        double modelsMs = 0;
        for (const auto& [key, milliseconds] : result.timings) {
            if (key != "NativeSource") modelsMs += milliseconds;
        }
        ownMs += millisecondsSince(start) - modelsMs;
        benchmark::DoNotOptimize(result.samples.data());
    }
    const double perRun = ownMs / static_cast<double>(state.iterations());
    state.counters["own_ms"] = perRun;
    state.counters["own_share_of_audio"] = perRun / audioMs(requestFrames);  // target: at most 0.02
}
BENCHMARK(BM_RequestOwnWork)->MinWarmUpTime(1.0)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void BM_RequestPeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        bench::AnonymousMemoryPeak once;
        request();
        state.counters["peak_after_1_MiB"] = once.mebibytes();
        bench::AnonymousMemoryPeak hundred;
        for (int run = 0; run < 100; ++run) request();
        state.counters["peak_after_100_MiB"] = hundred.mebibytes();
    }
}
BENCHMARK(BM_RequestPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
