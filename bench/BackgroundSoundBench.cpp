// Background sounds' hot paths, each beside its anchor in the same run:
// - noise render per colour, 48 kHz stereo in 512-frame buffers, against the
//   bare xorshift64* draws for as many samples (budget: 3x; and 0.002 of real
//   time: 512 frames last 10.7 ms, so one buffer should take under 21 us);
// - the output's whole write path for noise (render, interleave, tap copy, gain; the
//   tap's reader drains it in the same loop) against the render alone (budget 1.3x);
// - one spectrum analysis against a bare 1024-point RealFft forward (budget 2x);
// - decoding a file through AudioFile against raw sf_readf_float of the same
//   file (budget: at least 0.9x the rate), and the FFmpeg reader on an M4A.

#include "app/NoiseRenderer.hpp"
#include "app/SpectrumAnalyzer.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/OutputWriter.hpp"
#include "platform/audio/PcmBuffer.hpp"
#include "platform/audio/SampleRing.hpp"
#include "platform/dsp/RealFft.hpp"

#include "tests/platform/audio/AacTestFile.hpp"
#include "tests/platform/audio/TestAudioFiles.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t bufferFrames = 512;

void noiseRender(benchmark::State& state, quenly::NoiseColor color) {
    quenly::NoiseRenderer renderer(color);
    std::vector<float> left(bufferFrames), right(bufferFrames);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        renderer.render(bufferFrames, {channels, 2});
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bufferFrames * 2);
}
BENCHMARK_CAPTURE(noiseRender, White, quenly::NoiseColor::white);
BENCHMARK_CAPTURE(noiseRender, Pink, quenly::NoiseColor::pink);
BENCHMARK_CAPTURE(noiseRender, Brown, quenly::NoiseColor::brown);

// Anchor: the uniform draws alone, as many as one stereo buffer needs.
void bareXorshiftDraws(benchmark::State& state) {
    std::uint64_t left = 0x1234567, right = 0x7654321;
    std::vector<float> out(bufferFrames * 2);
    const auto draw = [](std::uint64_t& x) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return static_cast<float>(static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1DULL) >> 40)) / 8388608.0f - 1.0f;
    };
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < bufferFrames; ++i) {
            out[2 * i] = draw(left);
            out[2 * i + 1] = draw(right);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bufferFrames * 2);
}
BENCHMARK(bareXorshiftDraws);

// Anchor of the write path: the engine's render block alone, into planar buffers.
void renderBlockAlone(benchmark::State& state, quenly::NoiseColor color) {
    auto render = quenly::makeRenderBlock(color);
    std::vector<float> left(bufferFrames), right(bufferFrames);
    float* channels[2] = {left.data(), right.data()};
    bool silence = false;
    for (auto _ : state) {
        render(silence, 0, bufferFrames, {channels, 2});
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(renderBlockAlone, White, quenly::NoiseColor::white);
BENCHMARK_CAPTURE(renderBlockAlone, Pink, quenly::NoiseColor::pink);
BENCHMARK_CAPTURE(renderBlockAlone, Brown, quenly::NoiseColor::brown);

// What the engine does for each write of 512 frames, with the player's 1024-frame tap.
void writePath(benchmark::State& state, quenly::NoiseColor color) {
    platform::audio::OutputWriter writer;
    writer.setSource(quenly::makeRenderBlock(color));
    platform::audio::SampleRing tap(1024 * 8);
    writer.setTap(&tap);
    std::vector<float> out(bufferFrames * 2), drained(bufferFrames);
    for (auto _ : state) {
        writer.writeSource(out.data(), bufferFrames, 0.5f);
        tap.read(drained.data(), bufferFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(drained.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(writePath, White, quenly::NoiseColor::white);
BENCHMARK_CAPTURE(writePath, Pink, quenly::NoiseColor::pink);
BENCHMARK_CAPTURE(writePath, Brown, quenly::NoiseColor::brown);

std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    return samples;
}

void spectrumAnalysis(benchmark::State& state) {
    quenly::SpectrumAnalyzer analyzer(28);
    const auto samples = tone(1024);
    for (auto _ : state) benchmark::DoNotOptimize(analyzer.bands(samples.data(), 1024, 48000));
}
BENCHMARK(spectrumAnalysis);

void bareRealFft(benchmark::State& state) {
    platform::dsp::RealFft fft(1024);
    const auto samples = tone(1024);
    std::vector<float> real(513), imaginary(513);
    for (auto _ : state) {
        fft.forward(samples.data(), real.data(), imaginary.data());
        benchmark::DoNotOptimize(real.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bareRealFft);

// Ten seconds of 48 kHz stereo, written once per process.
const std::filesystem::path& benchFile(const char* name) {
    static testing_audio::TemporaryFolder folder;
    static const auto wav = [] {
        const auto path = folder.path() / "tone.wav";
        testing_audio::writeAudioFile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                                      testing_audio::interleavedTone(2, 48000, 480000, 440));
        return path;
    }();
    static const auto m4a = [] {
        const auto path = folder.path() / "tone.m4a";
        testing_audio::writeAacTone(path, 2, 48000, 10.0, 440);
        return path;
    }();
    return std::string_view(name) == "m4a" ? m4a : wav;
}

void decodeThroughAudioFile(benchmark::State& state, const char* kind) {
    const auto& path = benchFile(kind);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // Interleaved blocks, as the player's decoder hands them to its ring.
        const auto file = platform::audio::AudioFile::open(path);
        std::vector<float> block(std::size_t{4096} * file->processingFormat().channelCount);
        for (std::uint32_t got; (got = file->readInterleaved(block.data(), 4096)) > 0;) frames += got;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK_CAPTURE(decodeThroughAudioFile, Wav, "wav")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decodeThroughAudioFile, M4a, "m4a")->Unit(benchmark::kMillisecond);

void rawSndfileRead(benchmark::State& state) {
    const auto& path = benchFile("wav");
    std::vector<float> interleaved(4096 * 2);
    std::int64_t frames = 0;
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        for (sf_count_t got; (got = sf_readf_float(file, interleaved.data(), 4096)) > 0;) frames += got;
        sf_close(file);
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(rawSndfileRead)->Unit(benchmark::kMillisecond);

}  // namespace
