// AsrManager.transcribe(URL) of long 16 kHz WAV files on one worker, with
// the scripted Parakeet models of the test support (the log-mel preprocessor,
// the onset encoder, the prediction network and the word joint) and the real
// greedy decoder and chunked pipeline. Anchor: the audio's duration (target:
// at least 50 times faster than real time). Peak anonymous memory (the mapped
// temporary recording is file-backed, not counted) for the hour should stay
// within 32 MiB of the ten minutes.

#include "bench/AnonymousMemoryPeak.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "tests/support/ParakeetModelSet.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace tessaro;

constexpr int sampleRate = 16000;

// Half a second of noise every three seconds (one word each), silence between.
std::filesystem::path writeSpeechLikeWav(const testsupport::TemporaryFolder& folder, std::int64_t minutes) {
    const auto file = folder / ("speech-" + std::to_string(minutes) + ".wav");
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (!out) throw std::runtime_error(sf_strerror(nullptr));
    std::vector<float> block(3 * sampleRate, 0.0f);
    std::uint32_t state = 12345;
    for (std::int64_t second = 0; second < minutes * 60; second += 3) {
        for (std::size_t index = 0; index < block.size(); ++index) {
            state = state * 1664525u + 1013904223u;
            const bool word = index >= sampleRate && index < sampleRate * 3 / 2;
            block[index] = word ? 0.1f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f) : 0.0f;
        }
        sf_writef_float(out, block.data(), static_cast<sf_count_t>(block.size()));
    }
    sf_close(out);
    return file;
}

ASRConfig oneWorker() {
    const ASRConfig& base = ASRConfig::defaultConfig();
    return ASRConfig(base.sampleRate(), base.tdtConfig(), base.encoderHiddenSize(), 1, base.streamingEnabled(),
                     base.streamingThreshold(), base.melChunkContextOverride(), base.dualDecodeArbitration(),
                     base.seamGapRepair(), base.seamGapRepairMinGapSeconds(), base.seamTimingRealignment());
}

void BM_TranscribeFile(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const testsupport::TemporaryFolder folder;
    const auto set = testsupport::scriptedParakeetSet(
        AsrModelVersion::v3, testsupport::parakeetWordJoint({100, 101, 102, 103}),
        {{100, "\u2581one"}, {101, "\u2581two"}, {102, "\u2581three"}, {103, "\u2581four"}});
    set.writeTo(folder / "models" / "parakeet-tdt-0.6b-v3");
    const auto models = AsrModels::loadLocal(folder / "models" / "parakeet-tdt-0.6b-v3", AsrModelVersion::v3);
    const auto file = writeSpeechLikeWav(folder, minutes);
    std::size_t words = 0;
    double seconds = 0;
    double peak = 0;
    for (auto _ : state) {
        AsrManager manager(oneWorker(), models);
        TdtDecoderState decoderState = TdtDecoderState::make(manager.decoderLayerCount());
        bench::AnonymousMemoryPeak memory;
        const auto start = std::chrono::steady_clock::now();
        const ASRResult result = manager.transcribe(file, decoderState);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = memory.mebibytes();
        words = result.tokenTimings ? result.tokenTimings->size() : 0;
    }
    const double audioSeconds = static_cast<double>(minutes) * 60.0;
    state.counters["audio_s"] = audioSeconds;
    state.counters["times_real_time"] = audioSeconds / seconds;
    state.counters["peak_anon_MiB"] = peak;
    state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_TranscribeFile)->Arg(10)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
