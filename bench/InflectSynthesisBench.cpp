// Zudoror synthesis. The latent of the largest bucket (192 channels x 2048
// frames, 512 tokens of 4 frames) sampled as the synthesizer does, beside the
// same number of single-precision Box-Muller pairs in a plain loop; the target
// is at most 1.3 times the loop. And IPA texts of 5 and 50 chunks through the
// manager over scripted models that answer at once (zero outputs, one frame
// per token): the real-time factor of the engine's own work (predictions timed
// and subtracted) and the heap's peak beyond the returned samples, which for 50
// chunks should stay within 4 MiB of that for 5.
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/Zudoror/InflectManager.hpp"
#include "engine/TTS/Zudoror/Pipeline/InflectSynthesizer.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

using namespace platform::ml;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t channels = 192;
constexpr std::int64_t tokens = 512;
constexpr std::int64_t frames = 2048;
constexpr std::int64_t hop = 256;

std::atomic<std::int64_t> predictionNanoseconds{0};

void timed(const Clock::time_point start) {
    predictionNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Encoder: zero means, log-deviations and log-durations, so every token lasts one frame.
class InstantEncoder : public ScriptedModel {
public:
    InstantEncoder() {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName.emplace("tokens",
                                                     multiArrayFeature("tokens", MLMultiArrayDataType::int32, {1, tokens}));
        description_.inputDescriptionsByName.emplace("x_mask", multiArrayFeature("x_mask", f32, {1, 1, tokens}));
        for (const auto& [name, rows] : {std::pair{"m_p", channels}, std::pair{"logs_p", channels}, std::pair{"logw", 1L}}) {
            description_.outputDescriptionsByName.emplace(name, multiArrayFeature(name, f32, {1, rows, tokens}));
        }
    }

    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs& outputs) const override {
        const auto start = Clock::now();
        outputs.array("m_p", {1, channels, tokens});
        outputs.array("logs_p", {1, channels, tokens});
        outputs.array("logw", {1, 1, tokens});
        timed(start);
    }
};

// Synthesizer of bucket B: B x 256 zero samples.
class InstantSynthesizer : public ScriptedModel {
public:
    explicit InstantSynthesizer(std::int64_t bucket) : bucket_(bucket) {
        const auto f32 = MLMultiArrayDataType::float32;
        description_.inputDescriptionsByName.emplace("z_p", multiArrayFeature("z_p", f32, {1, channels, bucket_}));
        description_.inputDescriptionsByName.emplace("y_mask", multiArrayFeature("y_mask", f32, {1, 1, bucket_}));
        description_.outputDescriptionsByName.emplace("audio", multiArrayFeature("audio", f32, {1, bucket_ * hop}));
    }

    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs& outputs) const override {
        const auto start = Clock::now();
        outputs.array("audio", {1, bucket_ * hop});
        timed(start);
    }

private:
    std::int64_t bucket_;
};

// A cache home with the micro models and no front end (offline, so its fetches fail at once).
struct Setup {
    testsupport::TemporaryFolder home;
    testsupport::ProcessEnvironment environment;
    std::unique_ptr<tessaro::InflectManager> manager;

    Setup() {
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        tessaro::HFClient::setOfflineMode(true);
        static std::once_flag once;
        std::call_once(once, [] {
            ScriptedModelRegistry::add("InflectInstantEncoder",
                                       [](const ScriptedParameters&) { return std::make_unique<InstantEncoder>(); });
            ScriptedModelRegistry::add("InflectInstantSynthesizer", [](const ScriptedParameters& parameters) {
                return std::make_unique<InstantSynthesizer>(parameters.integer("bucket", 256));
            });
        });
        const auto folder = home / "models" / "inflect-v2-coreml" / "micro";
        writeScriptedBundle(folder / "encoder.mlmodelc", {"InflectInstantEncoder", {}});
        for (const int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048}) {
            writeScriptedBundle(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"),
                                {"InflectInstantSynthesizer", {{"bucket", std::to_string(bucket)}}});
        }
        manager = tessaro::InflectManager::downloadAndCreate(tessaro::InflectVariant::micro, home / "models",
                                                             MLComputeUnits::cpuOnly);
    }
};

Setup& setup() {
    static Setup shared;
    return shared;
}

// Chunks of 201 characters (403 tokens, bucket 512), each too long to share a chunk with the next.
std::string ipaOf(int chunks) {
    std::string chunk;
    for (int pair = 0; pair < 100; ++pair) chunk += "ðə";
    std::string text;
    for (int index = 0; index < chunks; ++index) text += chunk + (index % 2 ? "? " : ". ");
    return text;
}

void ipaToSamples(benchmark::State& state) {
    auto& shared = setup();
    const auto ipa = ipaOf(static_cast<int>(state.range(0)));
    double audioSeconds = 0;
    double engineSeconds = 0;
    std::int64_t peakBeyondSamples = 0;
    for (auto _ : state) {
        predictionNanoseconds = 0;
        const testsupport::HeapPeak peak;
        const auto start = Clock::now();
        auto samples = shared.manager->synthesizeIpa(ipa, 7);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        engineSeconds += wall - static_cast<double>(predictionNanoseconds.load()) * 1e-9;
        audioSeconds += static_cast<double>(samples.size()) / 24000.0;
        peakBeyondSamples = std::max<std::int64_t>(
            peakBeyondSamples, peak.bytes() - static_cast<std::int64_t>(samples.size() * sizeof(float)));
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["real_time_factor"] = engineSeconds / audioSeconds;
    state.counters["peak_beyond_samples_MiB"] = static_cast<double>(peakBeyondSamples) / (1024.0 * 1024.0);
    state.counters["measuring_heap"] = testsupport::HeapPeak::measuring() ? 1 : 0;
}
BENCHMARK(ipaToSamples)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

void latentSampling(benchmark::State& state) {
    std::vector<float> means(channels * tokens);
    std::vector<float> logStds(channels * tokens);
    for (std::size_t index = 0; index < means.size(); ++index) {
        means[index] = 0.001F * static_cast<float>(index % 97);
        logStds[index] = -0.002F * static_cast<float>(index % 89);
    }
    const std::vector<std::int64_t> counts(tokens, frames / tokens);
    for (auto _ : state) {
        auto latent = tessaro::InflectSynthesizer::sampleLatent(means, logStds, counts, channels, frames, 0.667F, 7);
        benchmark::DoNotOptimize(latent.data());
    }
}
BENCHMARK(latentSampling)->Unit(benchmark::kMillisecond);

// The anchor: channels x frames Gaussians as Box-Muller pairs of 24-bit uniforms, written in order.
void boxMullerPairs(benchmark::State& state) {
    std::uint64_t step = 7;
    const auto uniform = [&step] {
        step += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = step;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<float>((z >> 40) + 1) * 0x1.0p-24F;
    };
    for (auto _ : state) {
        std::vector<float> values(channels * frames);
        for (std::size_t index = 0; index < values.size(); index += 2) {
            const float radius = std::sqrt(std::log(uniform()) * -2.0F);
            const float theta = uniform() * 6.2831853F;
            values[index] = radius * std::cos(theta);
            values[index + 1] = radius * std::sin(theta);
        }
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(boxMullerPairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
