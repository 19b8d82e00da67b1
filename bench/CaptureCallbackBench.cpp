// 48 kHz stereo through the capture callback path: an interleaved block from
// the sound server, de-interleaved into the input's planar buffer, appended to
// the recording file with its level measured, and the level handed to the
// service's handler. Against it, a bare sf_writef_float of the same frames to
// a CAF file in the same folder. And ten minutes of 4096-frame buffers through
// the worker's file path against libsndfile writing the same blocks raw.
// libsndfile's CAF writer measures every buffer for a peak chunk by default;
// the recording file turns that off, so the baselines are also given without
// it ("NoPeak") to compare like with like.

#include "app/AudioCaptureService.hpp"
#include "app/HALMicrophoneInput.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/runtime/ManualExecutor.hpp"
#include "platform/runtime/SerialQueue.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <filesystem>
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

void reportFrames(benchmark::State& state, std::uint32_t frames) {
    state.SetItemsProcessed(state.iterations() * frames);
    state.SetBytesProcessed(state.iterations() * frames * channels * static_cast<std::int64_t>(sizeof(float)));
}

void BM_CaptureCallbackPath(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const testsupport::TemporaryFolder folder;
    Session session(folder);
    const auto block = interleavedTone(frames);
    for (auto _ : state) session.deliver(block, frames);
    benchmark::DoNotOptimize(session.lastLevel());
    reportFrames(state, frames);
}

void BM_BareCafWrite(benchmark::State& state, bool peakChunk) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const testsupport::TemporaryFolder folder;
    SNDFILE* file = openRaw(folder / "bare.caf", peakChunk);
    const auto block = interleavedTone(frames);
    for (auto _ : state) {
        if (sf_writef_float(file, block.data(), frames) != frames) state.SkipWithError("write failed");
    }
    sf_close(file);
    reportFrames(state, frames);
}

void BM_TenMinutesThroughTheWorker(benchmark::State& state) {
    const testsupport::TemporaryFolder folder;
    const auto block = interleavedTone(blockFrames);
    for (auto _ : state) {
        Session session(folder);
        for (std::int64_t i = 0; i < tenMinutesOfBlocks; ++i) session.deliver(block, blockFrames);
    }
    reportFrames(state, static_cast<std::uint32_t>(tenMinutesOfBlocks * blockFrames));
}

void BM_TenMinutesRawLibsndfile(benchmark::State& state, bool peakChunk) {
    const testsupport::TemporaryFolder folder;
    const auto block = interleavedTone(blockFrames);
    for (auto _ : state) {
        SNDFILE* file = openRaw(folder / "raw.caf", peakChunk);
        for (std::int64_t i = 0; i < tenMinutesOfBlocks; ++i) sf_writef_float(file, block.data(), blockFrames);
        sf_close(file);
        std::filesystem::remove(folder / "raw.caf");
    }
    reportFrames(state, static_cast<std::uint32_t>(tenMinutesOfBlocks * blockFrames));
}

// Fixed iteration counts keep the files to a few hundred megabytes.
BENCHMARK(BM_CaptureCallbackPath)->Arg(256)->Iterations(200000);
BENCHMARK_CAPTURE(BM_BareCafWrite, Default, true)->Arg(256)->Iterations(200000);
BENCHMARK_CAPTURE(BM_BareCafWrite, NoPeak, false)->Arg(256)->Iterations(200000);
BENCHMARK(BM_CaptureCallbackPath)->Arg(4096)->Iterations(20000);
BENCHMARK_CAPTURE(BM_BareCafWrite, Default, true)->Arg(4096)->Iterations(20000);
BENCHMARK_CAPTURE(BM_BareCafWrite, NoPeak, false)->Arg(4096)->Iterations(20000);
BENCHMARK(BM_TenMinutesThroughTheWorker)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenMinutesRawLibsndfile, Default, true)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TenMinutesRawLibsndfile, NoPeak, false)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
