// 48 kHz stereo -> 16 kHz mono: the engine's converter against libsoxr used
// directly for the same work (channel average, then one very-high-quality
// mono resampling pass over the whole input).

#include "engine/Shared/AudioConverter.hpp"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint32_t frames = 48000 * 10;

std::unique_ptr<platform::audio::PcmBuffer> stereoInput() {
    auto buffer = platform::audio::PcmBuffer::create(platform::audio::AudioFormat::standard(48000, 2), frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer->samples(0)[i] = 0.4f * std::sin(0.0391f * static_cast<float>(i));
        buffer->samples(1)[i] = 0.3f * std::sin(0.0177f * static_cast<float>(i));
    }
    buffer->setFrameLength(frames);
    return buffer;
}

void reportRealTime(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AudioConverterStereo48kToMono16k(benchmark::State& state) {
    const auto input = stereoInput();
    const tessaro::AudioConverter converter;
    for (auto _ : state) {
        const auto out = converter.resampleBuffer(*input);
        if (out.size() != frames / 3) state.SkipWithError("the converter produced an unexpected length");
        benchmark::DoNotOptimize(out.data());
    }
    reportRealTime(state);
}
BENCHMARK(BM_AudioConverterStereo48kToMono16k)->Unit(benchmark::kMillisecond);

void BM_RawSoxrStereo48kToMono16k(benchmark::State& state) {
    const auto input = stereoInput();
    for (auto _ : state) {
        std::vector<float> mono(frames);
        for (std::uint32_t i = 0; i < frames; ++i) mono[i] = 0.5f * (input->samples(0)[i] + input->samples(1)[i]);
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create(48000, 16000, 1, &error, &io, &quality, nullptr);
        if (error) throw std::runtime_error(error);
        std::vector<float> out(frames / 3 + 1);
        const void* in[1] = {mono.data()};
        void* o[1] = {out.data()};
        std::size_t used = 0, made = 0, total = 0;
        soxr_process(soxr, in, frames, &used, o, out.size(), &made);
        total += made;
        do {
            void* tail[1] = {out.data() + total};
            soxr_process(soxr, nullptr, 0, nullptr, tail, out.size() - total, &made);
            total += made;
        } while (made > 0 && total < out.size());
        soxr_delete(soxr);
        if (total != frames / 3) state.SkipWithError("libsoxr produced an unexpected length");
        benchmark::DoNotOptimize(out.data());
    }
    reportRealTime(state);
}
BENCHMARK(BM_RawSoxrStereo48kToMono16k)->Unit(benchmark::kMillisecond);

}  // namespace
