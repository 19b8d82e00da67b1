// 48 kHz stereo through the capture callback path: an interleaved block from
// the sound server, de-interleaved into the input's planar buffer, appended to
// the recording file with its level measured, and the level handed to the
// service's handler. Against it, a bare sf_writef_float of the same frames to
// a CAF file in the same folder. And ten minutes of 4096-frame buffers through
// the worker's file path against libsndfile writing the same blocks raw.
// libsndfile's CAF writer measures every buffer for a peak chunk by default;
// the recording file turns that off, so the baselines are also given without
// it ("no_peak") to compare like with like. Each benchmark iteration is one
// round running every side once, the service first and last in turn; counters
// are each side's median and the median of the rounds' ratios with the lowest
// and highest round.

#include "app/AudioCaptureService.hpp"
#include "bench/OverheadRounds.hpp"
#include "app/HALMicrophoneInput.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::audio::DeviceFormat;
using platform::audio::RecordReader;

constexpr std::uint32_t channels = 2;
constexpr int rate = 48000;
constexpr std::uint32_t blockFrames = 4096;
constexpr std::int64_t tenMinutesOfBlocks = (10 * 60 * rate + blockFrames - 1) / blockFrames;

// Where the service's input sends its reader: the benchmark plays the server's thread.
struct Bench {
    RecordReader reader = nullptr;
    void* context = nullptr;
};

class BenchStream final : public platform::audio::RecordStream {
public:
    explicit BenchStream(Bench& bench) : bench_(bench) {}
    int enableInput(bool) override { return 0; }
    int enableOutput(bool) override { return 0; }
    int selectDevice(std::uint32_t, const std::optional<std::string>&) override { return 0; }
    std::optional<std::uint32_t> lookUpDevice(std::string_view) override { return std::nullopt; }
    int readDeviceFormat(DeviceFormat& format) override {
        format = {rate, channels};
        return 0;
    }
    int setClientFormat(const DeviceFormat&) override { return 0; }
    int setMaximumFramesPerSlice(std::uint32_t) override { return 0; }
    int setReader(RecordReader reader, void* context) override {
        bench_.reader = reader;
        bench_.context = context;
        return 0;
    }
    int initialize() override { return 0; }
    int uninitialize() override { return 0; }
    int start() override { return 0; }
    int stop() override { return 0; }

private:
    Bench& bench_;
};

std::vector<float> interleavedTone(std::uint32_t frames) {
    std::vector<float> samples(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        samples[std::size_t{i} * 2] = 0.4f * std::sin(0.0391f * static_cast<float>(i));
        samples[std::size_t{i} * 2 + 1] = 0.3f * std::sin(0.0177f * static_cast<float>(i));
    }
    return samples;
}

// A recording session of the real service over the bench stream.
class Session {
public:
    explicit Session(const testsupport::TemporaryFolder& folder) : temporaryFolder_("TMPDIR", folder.path().string()) {
        service_ = quenly::AudioCaptureService::create(
            [this] {
                return std::make_unique<quenly::HALMicrophoneInput>([this] {
                    return platform::audio::RecordStreamCreation{0, std::make_unique<BenchStream>(bench_)};
                });
            },
            [] { return std::make_shared<platform::runtime::SerialQueue>("bench-capture"); });
        service_->setLevelHandler([this](float level) { lastLevel_.store(level, std::memory_order_relaxed); });
        await(service_->start(session_, 1, std::nullopt));
    }
    ~Session() {
        if (const auto url = await(service_->stop(session_))) std::filesystem::remove(*url);
        service_->claimFinishedFile(session_);
    }

    void deliver(const std::vector<float>& interleaved, std::uint32_t frames) {
        bench_.reader(bench_.context, interleaved.data(), frames);
    }
    float lastLevel() const { return lastLevel_.load(std::memory_order_relaxed); }

private:
    template <class T>
    T await(platform::runtime::Task<T> task) {
        auto handle = platform::runtime::spawn(executor_, std::move(task));
        executor_.runUntil([&] { return handle.isFinished(); });
        return handle.result();
    }

    platform::foundation::ScopedEnvironment temporaryFolder_;
    platform::runtime::ManualExecutor executor_;
    Bench bench_;
    std::shared_ptr<quenly::AudioCaptureService> service_;
    const platform::foundation::Uuid session_ = platform::foundation::Uuid::random();
    std::atomic<float> lastLevel_{0};
};

SNDFILE* openRaw(const std::filesystem::path& path, bool peakChunk) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_CPU;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file != nullptr && !peakChunk) sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return file;
}

using Clock = std::chrono::steady_clock;

template <class Work> double secondsOf(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One named side of a comparison and its time per round.
struct Side {
    const char* name;
    std::function<void()> run;
    std::vector<double> seconds;
};

// Runs `ours` and each anchor once per round, `ours` first and last in turn.
void alternate(benchmark::State& state, std::function<void()> ours, std::vector<Side> anchors) {
    std::vector<double> mine;
    bool oursFirst = true;
    for (auto _ : state) {
        double time = oursFirst ? secondsOf(ours) : 0;
        for (auto& anchor : anchors) anchor.seconds.push_back(secondsOf(anchor.run));
        if (!oursFirst) time = secondsOf(ours);
        oursFirst = !oursFirst;
        mine.push_back(time);
    }
    state.counters["service_ms"] = bench::medianOf(mine) * 1e3;
    for (const auto& anchor : anchors) {
        std::vector<double> ratios;
        for (std::size_t round = 0; round < mine.size(); ++round) ratios.push_back(mine[round] / anchor.seconds[round]);
        const std::string name = anchor.name;
        state.counters[name + "_ms"] = bench::medianOf(anchor.seconds) * 1e3;
        state.counters["service_vs_" + name] = bench::medianOf(ratios);
        state.counters["service_vs_" + name + "_low"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["service_vs_" + name + "_high"] = *std::max_element(ratios.begin(), ratios.end());
    }
}

// Per round, `blocks` blocks of `frames` through the callback path against the same through sf_writef_float.
void BM_CaptureCallbackPath(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const auto blocks = state.range(1);
    const testsupport::TemporaryFolder folder;
    Session session(folder);
    const auto block = interleavedTone(frames);
    SNDFILE* withPeak = openRaw(folder / "bare-peak.caf", true);
    SNDFILE* noPeak = openRaw(folder / "bare.caf", false);
    const auto bare = [&](SNDFILE* file) {
        return [&block, file, frames, blocks] {
            for (std::int64_t i = 0; i < blocks; ++i) sf_writef_float(file, block.data(), frames);
        };
    };
    alternate(
        state,
        [&] {
            for (std::int64_t i = 0; i < blocks; ++i) session.deliver(block, frames);
        },
        {{"bare_caf", bare(withPeak), {}}, {"bare_caf_no_peak", bare(noPeak), {}}});
    sf_close(withPeak);
    sf_close(noPeak);
    benchmark::DoNotOptimize(session.lastLevel());
}

// Ten minutes of 4096-frame buffers through the worker's file path against libsndfile writing the same blocks raw.
void BM_TenMinutesThroughTheWorker(benchmark::State& state) {
    const testsupport::TemporaryFolder folder;
    const auto block = interleavedTone(blockFrames);
    const auto raw = [&](bool peakChunk) {
        return [&folder, &block, peakChunk] {
            SNDFILE* file = openRaw(folder / "raw.caf", peakChunk);
            for (std::int64_t i = 0; i < tenMinutesOfBlocks; ++i) sf_writef_float(file, block.data(), blockFrames);
            sf_close(file);
            std::filesystem::remove(folder / "raw.caf");
        };
    };
    alternate(
        state,
        [&] {
            Session session(folder);
            for (std::int64_t i = 0; i < tenMinutesOfBlocks; ++i) session.deliver(block, blockFrames);
        },
        {{"raw_libsndfile", raw(true), {}}, {"raw_libsndfile_no_peak", raw(false), {}}});
}

// The rounds' blocks keep the files to a few hundred megabytes.
BENCHMARK(BM_CaptureCallbackPath)->Args({256, 10000})->Args({4096, 600})->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinutesThroughTheWorker)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
