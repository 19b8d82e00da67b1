// Log-mel throughput on one thread: 10 minutes of 16 kHz audio as one call,
// against the same audio as 60 calls of 10 seconds, on one extractor each (as
// a recogniser makes them). Every iteration runs both, in alternating order,
// and each keeps its fastest pass, so other work on a busy machine does not
// decide the comparison. Counters: "x_realtime_10s" and "x_realtime_10min" are
// seconds of audio per second of the thread's CPU time (page faults included);
// "long_vs_short" is their ratio (1 when a long call costs no more per second
// of audio than short ones).
//
// BM_LogMelAgainstTorchaudio: the outside anchor, torchaudio's MelSpectrogram
// (Debian python3-torchaudio) with the same parameters (zero centre padding,
// pre-emphasis 0.97, symmetric Hann of 400 in 512, Slaney mel of 128 bands,
// ln(x + 2^-24)), one thread, in its own process on the same audio file.
// torch is held to one thread (intra- and inter-op) and the BLAS libraries by
// their environment. Rounds alternate which side goes first; in a round each
// side times 25 calls at 10 s (3 at 600 s) on warm state and takes their
// median process CPU time (torchaudio's after enough calls of the same size
// to reach its steady speed, about eight; its start-up and import excluded;
// ours after one untimed call, as its caches come cold from torchaudio's
// process). Counters are medians over the rounds: "torchaudio_vs_ours" (the
// rounds' ratios; above 1: ours faster) with its per-round range.
// "max_diff_*" is the largest difference in log units against torchaudio on
// speech-like audio, silence and white noise. Targets: at least 2 at 10 s and
// at least 10 at 600 s, differences within 5e-3.

#include "bench/AnchorProgram.hpp"
#include "engine/Shared/AudioMelSpectrogram.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t sampleRate = 16000;
constexpr std::size_t shortSeconds = 10;
constexpr std::size_t longSeconds = 600;

std::vector<float> speechLikeAudio(std::size_t seconds) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(sampleRate * seconds);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        audio[i] = 0.3f * std::sin(0.0863f * static_cast<float>(i)) + noise(rng);
    }
    return audio;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Compute>
void compareLongAndShortCalls(benchmark::State& state, Compute compute) {
    const auto audio = speechLikeAudio(longSeconds);
    tessaro::AudioMelSpectrogram longExtractor;
    tessaro::AudioMelSpectrogram shortExtractor;
    double longCpu = INFINITY;
    double shortCpu = INFINITY;
    const auto runLong = [&] {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(compute(longExtractor, std::span<const float>(audio)));
        longCpu = std::min(longCpu, threadCpuSeconds() - start);
    };
    const auto runShort = [&] {
        const double start = threadCpuSeconds();
        for (std::size_t offset = 0; offset < audio.size(); offset += sampleRate * shortSeconds) {
            benchmark::DoNotOptimize(
                compute(shortExtractor, std::span<const float>(audio).subspan(offset, sampleRate * shortSeconds)));
        }
        shortCpu = std::min(shortCpu, threadCpuSeconds() - start);
    };
    bool longFirst = true;
    for (auto _ : state) {
        if (longFirst) {
            runLong();
            runShort();
        } else {
            runShort();
            runLong();
        }
        longFirst = !longFirst;
    }
    const double audioSeconds = static_cast<double>(longSeconds);
    state.counters["x_realtime_10min"] = audioSeconds / longCpu;
    state.counters["x_realtime_10s"] = audioSeconds / shortCpu;
    state.counters["long_vs_short"] = shortCpu / longCpu;
}

void BM_LogMelFrameMajor(benchmark::State& state) {
    compareLongAndShortCalls(state, [](tessaro::AudioMelSpectrogram& extractor, std::span<const float> audio) {
        return extractor.computeFlatTransposed(audio);
    });
}
BENCHMARK(BM_LogMelFrameMajor)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_LogMelMelMajor(benchmark::State& state) {
    compareLongAndShortCalls(state, [](tessaro::AudioMelSpectrogram& extractor, std::span<const float> audio) {
        return extractor.computeFlat(audio);
    });
}
BENCHMARK(BM_LogMelMelMajor)->Iterations(10)->Unit(benchmark::kMillisecond);

const char* torchaudioScript = R"(import sys, time, numpy, torch, torchaudio
torch.set_num_threads(1)
torch.set_num_interop_threads(1)
x = torch.from_numpy(numpy.fromfile(sys.argv[1], dtype='<f4'))
mel = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=512, win_length=400, hop_length=160, f_min=0.0,
    f_max=8000.0, n_mels=128, window_fn=lambda n: torch.hann_window(n, periodic=False), power=2.0, norm='slaney',
    mel_scale='slaney', center=True, pad_mode='constant')
def features(a):
    a = torch.cat([a[:1], a[1:] - 0.97 * a[:-1]])
    return torch.log(mel(a) + 2.0 ** -24)
for _ in range(int(sys.argv[3])):
    features(x)
times = []
for _ in range(int(sys.argv[4])):
    start = time.process_time()
    y = features(x)
    times.append(time.process_time() - start)
y.T.contiguous().numpy().astype('<f4').tofile(sys.argv[2])
print(sorted(times)[len(times) // 2])
)";

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A call on short audio takes about a millisecond, too little to time once:
// each side times this many calls in a round and takes their median.
std::size_t timedCalls(std::size_t samples) { return samples > sampleRate * shortSeconds ? 3 : 25; }

// torchaudio's median CPU seconds a call for `audio`, and its frame-major features.
double torchaudioFeatures(const std::vector<float>& audio, std::vector<float>& features) {
    // torchaudio's first calls of a size run many times slower than the later ones.
    const std::string warmUps = audio.size() > sampleRate * shortSeconds ? "2" : "10";
    const std::string calls = std::to_string(timedCalls(audio.size()));
    const testsupport::TemporaryFolder folder;
    const auto input = folder.path() / "audio.f4", output = folder.path() / "mel.f4", timing = folder.path() / "seconds";
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size() * sizeof(float)));
    const std::string in = input.string(), out = output.string();
    std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>("-c"),
                            const_cast<char*>(torchaudioScript), const_cast<char*>(in.c_str()),
                            const_cast<char*>(out.c_str()), const_cast<char*>(warmUps.c_str()),
                            const_cast<char*>(calls.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, timing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment{"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/usr/bin/python3", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start python3");
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("torchaudio failed (Debian package python3-torchaudio; scripts/install-deps --bench-data)");
    }
    features.resize(std::filesystem::file_size(output) / sizeof(float));
    std::ifstream(output, std::ios::binary)
        .read(reinterpret_cast<char*>(features.data()), static_cast<std::streamsize>(features.size() * sizeof(float)));
    double seconds = 0;
    std::ifstream(timing) >> seconds;
    return seconds;
}

double maxDifference(const std::vector<float>& ours, const std::vector<float>& theirs) {
    double worst = 0;
    for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        worst = std::max(worst, std::fabs(static_cast<double>(ours[i]) - theirs[i]));
    }
    return worst;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double differenceOn(const std::vector<float>& audio) {
    std::vector<float> theirs;
    torchaudioFeatures(audio, theirs);
    tessaro::AudioMelSpectrogram extractor;
    return maxDifference(extractor.computeFlatTransposed(audio).mel, theirs);
}

void BM_LogMelAgainstTorchaudio(benchmark::State& state) {
    if (bench::skipWithoutAnchor(state, {bench::systemPython, "python3-torchaudio", "torchaudio"})) return;
    const auto seconds = static_cast<std::size_t>(state.range(0));
    const auto audio = speechLikeAudio(seconds);
    std::vector<double> ratios;
    std::vector<double> ourTimes;
    std::vector<double> theirTimes;
    tessaro::AudioMelSpectrogram extractor;
    benchmark::DoNotOptimize(extractor.computeFlatTransposed(audio));
    bool oursFirst = true;
    for (auto _ : state) {
        double ours = 0;
        double theirs = 0;
        std::vector<float> theirFeatures;
        const auto runOurs = [&] {
            // The first call after torchaudio's process ran on this core finds cold caches.
            benchmark::DoNotOptimize(extractor.computeFlatTransposed(audio));
            std::vector<double> calls;
            for (std::size_t call = 0; call < timedCalls(audio.size()); ++call) {
                const double start = processCpuSeconds();
                benchmark::DoNotOptimize(extractor.computeFlatTransposed(audio));
                calls.push_back(processCpuSeconds() - start);
            }
            ours = median(calls);
        };
        if (oursFirst) runOurs();
        try {
            theirs = torchaudioFeatures(audio, theirFeatures);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        if (!oursFirst) runOurs();
        oursFirst = !oursFirst;
        ourTimes.push_back(ours);
        theirTimes.push_back(theirs);
        ratios.push_back(theirs / ours);
    }
    state.counters["ours_ms"] = median(ourTimes) * 1e3;
    state.counters["torchaudio_ms"] = median(theirTimes) * 1e3;
    state.counters["torchaudio_vs_ours"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    if (seconds == shortSeconds) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        std::vector<float> noise(sampleRate * seconds);
        for (float& v : noise) v = uniform(rng);
        state.counters["max_diff_speech"] = differenceOn(audio);
        state.counters["max_diff_silence"] = differenceOn(std::vector<float>(sampleRate * seconds, 0.0f));
        state.counters["max_diff_noise"] = differenceOn(noise);
    }
}
BENCHMARK(BM_LogMelAgainstTorchaudio)->Arg(shortSeconds)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogMelAgainstTorchaudio)->Arg(longSeconds)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
