// 48 kHz stereo to 16 kHz mono: the engine's converter against libsoxr used
// directly for the same work (each one-second block averaged to mono, then fed
// to one very-high-quality mono stream). Each iteration runs both, in
// alternating order, and each keeps its fastest pass, so other work on a busy
// machine does not decide the comparison; times are the thread's CPU time.
//
// BM_BlocksFromMemory: 10 seconds served from memory as one-second blocks.
// The converter reads them through an in-memory audio file; the raw side
// copies each block into a buffer it reuses, as a reader would. Both create
// their resampler per conversion and return a fresh result.
//
// BM_FileToSamples: a 10- and a 60-minute 16-bit WAV converted from disk into
// samples in memory; the raw side is a small libsndfile reader streaming the
// file into libsoxr, collecting the samples in memory as the converter does
// ("raw"), or writing them to a file as it goes ("streaming", a raw float
// file in the same temporary folder). "*_peak_MiB" is the growth of the
// process's peak resident memory during the fastest pass, "output_MiB" the
// size of the result. The result array the converter returns costs its first
// touch of every page (a page fault each, a few ms per MB on some virtual
// machines), which the streaming side never pays: "converter_vs_streaming"
// includes that cost, "converter_vs_raw" sets like against like.

#include "engine/Shared/AudioConverter.hpp"
#include "platform/foundation/Uuid.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;

constexpr int inputRate = 48000;
constexpr int outputRate = 16000;
constexpr std::size_t blockFrames = 48000;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double memoryMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;  // kB
    }
    return 0;
}

// Channel 0 and 1 of frame i: two tones.
float leftSample(std::size_t i) { return 0.4f * std::sin(0.0391f * static_cast<float>(i % 100000)); }
float rightSample(std::size_t i) { return 0.3f * std::sin(0.0177f * static_cast<float>(i % 100000)); }

// Planar stereo audio served in blocks, as AudioFile serves a file.
class MemoryAudioFile final : public platform::audio::AudioFile {
public:
    MemoryAudioFile(const std::vector<float>& left, const std::vector<float>& right) : left_(left), right_(right) {}
    AudioFormat processingFormat() const override { return AudioFormat::standard(inputRate, 2); }
    std::int64_t length() const override { return static_cast<std::int64_t>(left_.size()); }
    std::int64_t framePosition() const override { return position_; }
    void read(PcmBuffer& into, std::uint32_t frames) override {
        const auto n = std::min<std::size_t>(frames, left_.size() - static_cast<std::size_t>(position_));
        std::memcpy(into.samples(0), left_.data() + position_, n * sizeof(float));
        std::memcpy(into.samples(1), right_.data() + position_, n * sizeof(float));
        into.setFrameLength(static_cast<std::uint32_t>(n));
        position_ += static_cast<std::int64_t>(n);
    }

private:
    const std::vector<float>& left_;
    const std::vector<float>& right_;
    std::int64_t position_ = 0;
};

// One libsoxr stream with the converter's settings.
class RawStream {
public:
    RawStream() {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t error = nullptr;
        soxr_ = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
        if (error) throw std::runtime_error(error);
    }
    ~RawStream() { soxr_delete(soxr_); }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    // Resamples `frames` mono samples (none: the end) and hands each piece of output to `emit`.
    template <class Sink> void feed(const float* mono, std::size_t frames, std::vector<float>& chunk, Sink& sink) {
        std::size_t offered = 0;
        do {
            std::size_t used = 0;
            std::size_t made = 0;
            const void* in[1] = {mono + offered};
            void* o[1] = {chunk.data()};
            soxr_process(soxr_, mono ? in : nullptr, frames - offered, mono ? &used : nullptr, o, chunk.size(), &made);
            sink(chunk.data(), made);
            offered += used;
            if (!mono && made == 0) return;
        } while (offered < frames || !mono);
    }

private:
    soxr_t soxr_ = nullptr;
};

std::size_t expectedOutput(std::size_t frames) { return (frames * outputRate + inputRate - 1) / inputRate; }

// Collects the output in memory, with room for all of it made once its length is known.
struct MemorySink {
    std::vector<float>& out;
    void expect(std::size_t inputFrames) { out.reserve(expectedOutput(inputFrames)); }
    void operator()(const float* samples, std::size_t count) { out.insert(out.end(), samples, samples + count); }
};

// Writes the output to a file as it comes.
struct FileSink {
    std::FILE* file;
    std::size_t written = 0;
    void expect(std::size_t) {}
    void operator()(const float* samples, std::size_t count) { written += std::fwrite(samples, sizeof(float), count, file); }
};

std::vector<float> rawFromMemory(const std::vector<float>& left, const std::vector<float>& right,
                                 std::vector<float>& blockLeft, std::vector<float>& blockRight,
                                 std::vector<float>& mono, std::vector<float>& chunk) {
    RawStream stream;
    std::vector<float> out;
    MemorySink sink{out};
    sink.expect(left.size());
    for (std::size_t start = 0; start < left.size(); start += blockFrames) {
        const std::size_t n = std::min(blockFrames, left.size() - start);
        std::memcpy(blockLeft.data(), left.data() + start, n * sizeof(float));
        std::memcpy(blockRight.data(), right.data() + start, n * sizeof(float));
        for (std::size_t i = 0; i < n; ++i) mono[i] = (0.0f + blockLeft[i] + blockRight[i]) * 0.5f;
        stream.feed(mono.data(), n, chunk, sink);
    }
    stream.feed(nullptr, 0, chunk, sink);
    return out;
}

// Streams the WAV at `path` through libsoxr into `sink`.
template <class Sink>
void rawFromFile(const fs::path& path, std::vector<float>& interleaved, std::vector<float>& mono,
                 std::vector<float>& chunk, Sink& sink) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    sink.expect(static_cast<std::size_t>(info.frames));
    RawStream stream;
    for (;;) {
        const auto n = static_cast<std::size_t>(
            sf_readf_float(file, interleaved.data(), static_cast<sf_count_t>(blockFrames)));
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) mono[i] = (0.0f + interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
        stream.feed(mono.data(), n, chunk, sink);
    }
    sf_close(file);
    stream.feed(nullptr, 0, chunk, sink);
}

std::vector<float> rawFromFileToMemory(const fs::path& path, std::vector<float>& interleaved, std::vector<float>& mono,
                                       std::vector<float>& chunk) {
    std::vector<float> out;
    MemorySink sink{out};
    rawFromFile(path, interleaved, mono, chunk, sink);
    return out;
}

// The count of samples a pass wrote elsewhere than memory.
struct Written {
    std::size_t count = 0;
    std::size_t size() const { return count; }
};

Written rawFromFileToFile(const fs::path& path, const fs::path& output, std::vector<float>& interleaved,
                          std::vector<float>& mono, std::vector<float>& chunk) {
    std::FILE* file = std::fopen(output.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + output.string());
    FileSink sink{file};
    rawFromFile(path, interleaved, mono, chunk, sink);
    std::fclose(file);
    fs::remove(output);
    return {sink.written};
}

struct Pass {
    double seconds = INFINITY;
    double peakMiB = 0;
    std::size_t samples = 0;
};

// Runs `convert` once and keeps the pass when it is the fastest so far.
template <class Convert>
void timePass(Pass& best, Convert convert) {
    const double before = memoryMiB("VmRSS:");
    resetPeakMemory();
    const double start = threadCpuSeconds();
    const auto out = convert();
    const double seconds = threadCpuSeconds() - start;
    if (seconds < best.seconds) best = {seconds, memoryMiB("VmHWM:") - before, out.size()};
}

void report(benchmark::State& state, const Pass& converted, const Pass& anchor, const std::string& name) {
    if (converted.samples != anchor.samples) state.SkipWithError("the two sides produced different lengths");
    state.counters[name + "_ms"] = anchor.seconds * 1e3;
    state.counters["converter_vs_" + name] = converted.seconds / anchor.seconds;
    state.counters[name + "_peak_MiB"] = anchor.peakMiB;
}

// Each round runs the converter and every anchor once, the converter first and last in turn.
template <class Converter, class... Anchors>
void compare(benchmark::State& state, Converter converter, std::pair<const char*, Anchors>... anchors) {
    Pass converted;
    std::array<Pass, sizeof...(Anchors)> passes;
    bool converterFirst = true;
    for (auto _ : state) {
        if (converterFirst) timePass(converted, converter);
        std::size_t index = 0;
        (timePass(passes[index++], anchors.second), ...);
        if (!converterFirst) timePass(converted, converter);
        converterFirst = !converterFirst;
    }
    state.counters["converter_ms"] = converted.seconds * 1e3;
    state.counters["converter_peak_MiB"] = converted.peakMiB;
    state.counters["output_MiB"] = static_cast<double>(converted.samples * sizeof(float)) / (1 << 20);
    std::size_t index = 0;
    (report(state, converted, passes[index++], anchors.first), ...);
}

void BM_BlocksFromMemory(benchmark::State& state) {
    const std::size_t frames = 10 * inputRate;
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = leftSample(i);
        right[i] = rightSample(i);
    }
    std::vector<float> blockLeft(blockFrames), blockRight(blockFrames), mono(blockFrames), chunk(65536);
    const tessaro::AudioConverter converter;
    compare(
        state,
        [&] {
            MemoryAudioFile file(left, right);
            return converter.resampleAudioFile(file);
        },
        std::pair{"raw", [&] { return rawFromMemory(left, right, blockLeft, blockRight, mono, chunk); }});
}
BENCHMARK(BM_BlocksFromMemory)->Iterations(20)->Unit(benchmark::kMillisecond);

// A 16-bit stereo WAV of the given length, written once per benchmark.
class WavFixture {
public:
    explicit WavFixture(std::size_t seconds)
        : path_(fs::temp_directory_path() / ("converter-bench-" + platform::foundation::Uuid::random().string() +
                                             ".wav")) {
        SF_INFO info{};
        info.samplerate = inputRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!file) throw std::runtime_error(sf_strerror(nullptr));
        std::vector<float> block(2 * blockFrames);
        for (std::size_t second = 0; second < seconds; ++second) {
            for (std::size_t i = 0; i < blockFrames; ++i) {
                block[2 * i] = leftSample(second * blockFrames + i);
                block[2 * i + 1] = rightSample(second * blockFrames + i);
            }
            sf_writef_float(file, block.data(), static_cast<sf_count_t>(blockFrames));
        }
        sf_close(file);
    }
    ~WavFixture() { fs::remove(path_); }
    WavFixture(const WavFixture&) = delete;
    WavFixture& operator=(const WavFixture&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void BM_FileToSamples(benchmark::State& state) {
    const WavFixture wav(static_cast<std::size_t>(state.range(0)) * 60);
    std::vector<float> interleaved(2 * blockFrames), mono(blockFrames), chunk(65536);
    const tessaro::AudioConverter converter;
    const auto output = wav.path().string() + ".f32";
    compare(
        state, [&] { return converter.resampleAudioFile(wav.path()); },
        std::pair{"raw", [&] { return rawFromFileToMemory(wav.path(), interleaved, mono, chunk); }},
        std::pair{"streaming", [&] { return rawFromFileToFile(wav.path(), output, interleaved, mono, chunk); }});
}
BENCHMARK(BM_FileToSamples)->ArgName("minutes")->Arg(10)->Arg(60)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
