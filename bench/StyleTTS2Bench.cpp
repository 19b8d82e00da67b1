// StyleTTS2 text to samples for 1-minute and 10-minute English texts with a 10 s
// reference, through the manager, with scripted stages that answer at once
// (zero maps, two frames per token). Each run's bare predictions are timed and
// subtracted: the rest is the engine's own work (front end, mel, arrays and
// copies between stages). Also the heap's peak beyond the returned samples, and
// the frame expansion (512 channels, 256 tokens, 1000 frames) beside a memcpy of
// its output.
#include "engine/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2GlueOps.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/G2PScriptedModels.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/StyleTTS2ScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/WavFile.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

using namespace platform::ml;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Time spent inside InstantStage::predict, summed over every stage. textToSamples sets it to zero
// before each synthesis and subtracts it from that call's wall time, which leaves the engine's own
// share. It is atomic, so each addition is a single atomic operation.
std::atomic<std::int64_t> predictionNanoseconds{0};

// Describes a multi-array input or output of the given rank. Each axis defaults to 1 and accepts
// any size from 1 upward with no upper bound, so the stage takes whatever token or frame count the
// engine passes in.
MLFeatureDescription flexible(const std::string& name, MLMultiArrayDataType type, std::size_t rank) {
    MLFeatureDescription description = multiArrayFeature(name, type, {});
    for (std::size_t axis = 0; axis < rank; ++axis) {
        description.multiArrayConstraint->shape.push_back(1);
        description.multiArrayConstraint->sizeRanges.push_back({1, std::nullopt});
    }
    return description;
}

// One stage of realistic channel counts answering zero maps, and duration logits
// of two frames per token. The time inside predict is the bare prediction.
class InstantStage : public ScriptedModel {
public:
    // Fills the description from the stage name. Each input keeps the type and rank listed here,
    // and every output is float32. A name missing from both maps makes map::at throw
    // std::out_of_range.
    explicit InstantStage(std::string stage) : stage_(std::move(stage)) {
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        const std::map<std::string, std::vector<std::pair<std::string, std::pair<MLMultiArrayDataType, std::size_t>>>>
            inputs{{"text_encoder", {{"tokens", {i32, 2}}, {"input_lengths", {i32, 1}}, {"text_mask", {f32, 2}}}},
                   {"bert", {{"tokens", {i32, 2}}, {"attention_mask", {i32, 2}}}},
                   {"ref_encoder", {{"mel", {f32, 4}}}},
                   {"fused_diffusion_sampler",
                    {{"noise_init", {f32, 3}}, {"noises_aux", {f32, 4}}, {"embedding", {f32, 3}}, {"features", {f32, 2}}}},
                   {"duration_predictor", {{"d_en", {f32, 3}}, {"s", {f32, 2}}, {"text_mask", {f32, 2}}}},
                   {"fused_f0n_har_source", {{"en", {f32, 3}}, {"s", {f32, 2}}}},
                   {"decoder_pre", {{"asr", {f32, 3}}, {"f0_pred", {f32, 2}}, {"n_pred", {f32, 2}}, {"ref", {f32, 2}}}},
                   {"decoder_upsample", {{"x_pre", {f32, 3}}, {"ref", {f32, 2}}, {"har_source", {f32, 3}}}}};
        for (const auto& [name, feature] : inputs.at(stage_)) {
            description_.inputDescriptionsByName.emplace(name, flexible(name, feature.first, feature.second));
        }
        const std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> outputs{
            {"text_encoder", {{"t_en", 3}}},
            {"bert", {{"bert_dur", 3}, {"d_en", 3}}},
            {"ref_encoder", {{"ref_s", 2}}},
            {"fused_diffusion_sampler", {{"s_pred", 2}}},
            {"duration_predictor", {{"d", 3}, {"duration_logits", 3}}},
            {"fused_f0n_har_source", {{"F0_pred", 2}, {"N_pred", 2}, {"har_source", 3}}},
            {"decoder_pre", {{"x_pre", 3}}},
            {"decoder_upsample", {{"waveform", 2}}}};
        for (const auto& [name, rank] : outputs.at(stage_)) {
            description_.outputDescriptionsByName.emplace(name, flexible(name, f32, rank));
        }
    }

    // Allocates the outputs at sizes derived from the input shapes and fills only the duration
    // logits. The elapsed time, which covers just these allocations and fills, is the "bare
    // prediction" that is later subtracted.
    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const auto start = Clock::now();
        const auto dims = [&](const std::string& name) { return inputs.featureValue(name)->multiArrayValue()->shape(); };
        if (stage_ == "text_encoder") {
            outputs.array("t_en", {1, 512, dims("tokens")[1]});
        } else if (stage_ == "bert") {
            // The token count t comes from the second axis of tokens and sets the length of both
            // bert outputs.
            const auto t = dims("tokens")[1];
            outputs.array("bert_dur", {1, t, 768});
            outputs.array("d_en", {1, 512, t});
        } else if (stage_ == "ref_encoder") {
            outputs.array("ref_s", {1, 256});
        } else if (stage_ == "fused_diffusion_sampler") {
            outputs.array("s_pred", {1, 256});
        } else if (stage_ == "duration_predictor") {
            // n tokens are read from the last axis of d_en.
            const auto n = dims("d_en")[2];
            outputs.array("d", {1, n, 640});
            auto logits = outputs.array("duration_logits", {1, n, 50}).storage<float>();
            // The logits are laid out as n rows of 50. In each row classes 0 and 1 get 30 and the
            // rest get -30: index 51 has 51 % 50 = 1, so it gets 30, while index 52 has 52 % 50 =
            // 2, so it gets -30.
            for (std::int64_t index = 0; index < n * 50; ++index) logits[index] = index % 50 < 2 ? 30.0F : -30.0F;
        } else if (stage_ == "fused_f0n_har_source") {
            // f is the frame count from en's last axis. F0 and N run at twice that rate, and
            // har_source carries 300 samples per frame: f = 1000 gives 2000 F0 values and 300000
            // source samples.
            const auto f = dims("en")[2];
            outputs.array("F0_pred", {1, 2 * f});
            outputs.array("N_pred", {1, 2 * f});
            outputs.array("har_source", {1, 1, 300 * f});
        } else if (stage_ == "decoder_pre") {
            // x_pre doubles the asr frame count.
            outputs.array("x_pre", {1, 512, 2 * dims("asr")[2]});
        } else {
            // Each x_pre frame yields 150 samples, so each asr frame yields 300. At 24 kHz that is
            // 12.5 ms per frame, or 25 ms for a token of two frames.
            outputs.array("waveform", {1, 150 * dims("x_pre")[2]});
        }
        predictionNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

private:
    std::string stage_;
};

// Maps a bundle file to its stage by name prefix. The listed prefixes do not overlap, and any file
// matching none of them, including the upsample decoder's, becomes decoder_upsample.
std::string stageOf(const std::string& file) {
    for (const std::string stage : {"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler",
                                    "duration_predictor", "fused_f0n_har_source", "decoder_pre"}) {
        if (file.starts_with(stage)) return stage;
    }
    return "decoder_upsample";
}

// Repeated to build the text. Every word in it has an entry in the lexicon written by Setup.
const char* const sentence = "the quick brown fox jumps over the lazy dog and then it runs far away. ";

// A cache home with the stage bundles, the G2P assets and a lexicon of the
// sentence's words, and an initialised manager over it.
struct Setup {
    // Declared before reference, which is initialised from it. Members are destroyed in reverse
    // order: the manager first, then the environment, then the folder.
    testsupport::TemporaryFolder home;
    testsupport::ProcessEnvironment environment;
    fs::path reference = home / "reference.wav";
    std::unique_ptr<tessaro::StyleTTS2Manager> manager;

    Setup() {
        // Points the cache at the same folder that g2pModelFolder is given below, so the engine
        // and the G2P bundles agree on where the assets live.
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        environment.set("CI", std::nullopt);
        // Registers the factory once per process even if another Setup is built. The name must
        // match the one written into each bundle below.
        static std::once_flag once;
        std::call_once(once, [] {
            ScriptedModelRegistry::add("StyleTTS2InstantStage", [](const ScriptedParameters& parameters) {
                return std::make_unique<InstantStage>(parameters.text("stage"));
            });
        });
        const auto models = home / "models";
        for (const auto& file : testsupport::styletts2::allFiles()) {
            // Each stage bundle is an InstantStage, configured by the stage that stageOf derives
            // from its file name.
            writeScriptedBundle(models / "styletts2" / file, {"StyleTTS2InstantStage", {{"stage", stageOf(file)}}});
        }
        const auto kokoro = testsupport::g2pModelFolder(home / "cache");
        testsupport::writeG2PScriptedBundles(kokoro, {.echo = true});
        home.write(kokoro / "g2p_vocab.json", testsupport::styletts2::g2pVocabulary());
        home.write(kokoro / "us_lexicon_cache.json",
                   R"({"lower": {"the": ["ð", "ə"], "quick": ["k", "w", "ɪ", "k"], "brown": ["b", "ɹ", "a", "ʊ", "n"],)"
                   R"( "fox": ["f", "ɑ", "k", "s"], "jumps": ["ʤ", "ʌ", "m", "p", "s"], "over": ["o", "ʊ", "v", "ɚ"],)"
                   R"( "lazy": ["l", "e", "ɪ", "z", "i"], "dog": ["d", "ɔ", "ɡ"], "and": ["æ", "n", "d"],)"
                   R"( "then": ["ð", "ɛ", "n"], "it": ["ɪ", "t"], "runs": ["ɹ", "ʌ", "n", "z"], "far": ["f", "ɑ", "ɹ"],)"
                   R"( "away": ["ə", "w", "e", "ɪ"]}, "caseSensitive": {"A": ["ə"]}})");
        // 240000 samples at 24000 Hz give the 10 s reference voice.
        std::vector<float> voice(240000);
        for (std::size_t index = 0; index < voice.size(); ++index) {
            voice[index] = 0.3F * static_cast<float>(std::sin(0.031 * static_cast<double>(index)));
        }
        testsupport::writeFloatWav(reference, voice, 24000);
        manager = tessaro::StyleTTS2Manager::downloadAndCreate(models, MLComputeUnits::cpuOnly);
    }
};

// A function-local static, so the costly setup is built on first use and shared by every
// textToSamples run.
Setup& setup() {
    static Setup shared;
    return shared;
}

// About `minutes` of audio at two frames (25 ms) per token.
std::string textOf(int minutes) {
    const std::size_t tokensPerSentence = 56;
    // Multiplying before dividing keeps precision. 2400 tokens of 25 ms make a minute, so minutes
    // = 1 gives 2400 / 56 = 42 sentences, that is 2352 tokens or about 58.8 s. minutes = 10 gives
    // 428 sentences.
    const std::size_t sentences = static_cast<std::size_t>(minutes) * 2400 / tokensPerSentence;
    std::string text;
    for (std::size_t index = 0; index < sentences; ++index) text += sentence;
    return text;
}

void textToSamples(benchmark::State& state) {
    auto& shared = setup();
    const auto text = textOf(static_cast<int>(state.range(0)));
    double audioSeconds = 0;
    double engineSeconds = 0;
    std::int64_t peakBeyondSamples = 0;
    for (auto _ : state) {
        // Reset before each synthesis so that only this call's predictions are subtracted.
        predictionNanoseconds = 0;
        const testsupport::HeapPeak peak;
        const auto start = Clock::now();
        auto samples = shared.manager->synthesizeText(text, shared.reference, 0.3F, 0.7F, 1);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // Both sums run over the two iterations, so the reported ratio is the overall audio time
        // per engine second, not a per-iteration value.
        engineSeconds += wall - static_cast<double>(predictionNanoseconds.load()) * 1e-9;
        audioSeconds += static_cast<double>(samples.size()) / 24000.0;
        // Keeps the highest heap peak of any iteration after removing the bytes of the returned
        // samples, so a longer output alone does not raise it.
        peakBeyondSamples = std::max<std::int64_t>(
            peakBeyondSamples, peak.bytes() - static_cast<std::int64_t>(samples.size() * sizeof(float)));
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["audio_per_engine_second"] = audioSeconds / engineSeconds;
    state.counters["peak_beyond_samples_MiB"] = static_cast<double>(peakBeyondSamples) / (1024.0 * 1024.0);
    // Records whether heap measuring is active, so a zero peak can be told apart from an
    // unmeasured one.
    state.counters["measuring_heap"] = testsupport::HeapPeak::measuring() ? 1 : 0;
}
BENCHMARK(textToSamples)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);

constexpr int channels = 512;
constexpr int tokens = 256;
constexpr int frames = 1000;

// Spreads the frames over the tokens as evenly as possible: 1000 / 256 = 3, and the 1000 % 256 =
// 232 first tokens get one more. That gives 232 × 4 + 24 × 3 = 1000.
std::vector<int> durations() {
    std::vector<int> list(tokens, frames / tokens);
    for (int index = 0; index < frames % tokens; ++index) ++list[static_cast<std::size_t>(index)];
    return list;
}

void frameExpansion(benchmark::State& state) {
    // One value per channel and token, 512 × 256 floats, all equal, since only the cost of
    // expansion is measured.
    const std::vector<float> features(channels * tokens, 0.5F);
    const auto perToken = durations();
    for (auto _ : state) {
        auto out = tessaro::StyleTTS2GlueOps::expandFrames(features, channels, perToken);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(frameExpansion)->Unit(benchmark::kMicrosecond);

// The floor: a fresh output of the same size, filled by memcpy.
void expansionOutputMemcpy(benchmark::State& state) {
    // The source is sized to the expanded output, 512 × 1000 floats (about 2 MB), and a fresh
    // output is allocated each iteration, so the comparison includes allocation.
    const std::vector<float> source(channels * frames, 0.5F);
    for (auto _ : state) {
        std::vector<float> out(source.size());
        std::memcpy(out.data(), source.data(), source.size() * sizeof(float));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(expansionOutputMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
