// Model-program kernels on full-size speech modules against PyTorch on the CPU.
// The anchor is Debian's python3-torch running the same module (same weights,
// same inputs, same thread count) through scripts/export-test-bundles --time;
// it must be using OpenBLAS. Without PyTorch the benchmarks report an error
// instead of a result.
// A shared machine's load drifts by tens of percent within seconds, so each
// comparison alternates its two sides in rounds (a fresh PyTorch process per
// round, each side's median of several runs) and reports the median ratio
// with its lowest and highest round (`_low`, `_high`).
// Targets (counters): conformer block, prediction-network step and mel front
// end over_pytorch <= 1; a 100-step GRU loop over_pytorch <= 2; fp16 and int8
// weights over_fp32 <= 1.1; the block at 2 threads speedup >= 1.7; linear
// over_sgemm <= 1/0.9. A stack of eight blocks and a whole encoder of 24
// report peak memory and real-time factor.
// Compiling a package with 512 MB of weights: over_copy <= 1.2 against
// copying its weight file.
#include "platform/foundation/Environment.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Plan.hpp"
#include "platform/ml/mil/fast/TiledGemm.hpp"
#include "tests/support/ProtoWire.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace platform::ml;
using Clock = std::chrono::steady_clock;

fs::path exporter() { return fs::path(QUENLY_SOURCE_DIR) / "scripts" / "export-test-bundles"; }

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

struct Anchor {
    double seconds = 0;
    std::string error;
};

// PyTorch's median time over `repeat` runs of `module` at `threads` after one
// warm-up, in a fresh process. Its OpenMP threads sleep when idle: spinning,
// they would take the cores OpenBLAS's threads work on.
Anchor pytorch(const std::string& module, int threads, int repeat) {
    static std::set<std::pair<std::string, int>> described;
    Anchor anchor;
    const std::string output = run("OMP_WAIT_POLICY=PASSIVE OPENBLAS_NUM_THREADS=" + std::to_string(threads) + " " + exporter().string() +
                                   " --time " + module + " --threads " + std::to_string(threads) + " --repeat " + std::to_string(repeat) +
                                   " 2>&1");
    try {
        const auto result = nlohmann::json::parse(output.substr(output.rfind('{')));
        const std::string blas = result["blas"];
        if (described.insert({module, threads}).second) {
            std::fprintf(stderr, "PyTorch anchor for %s: %d threads, BLAS %s\n", module.c_str(), result["threads"].get<int>(), blas.c_str());
        }
        if (blas.find("openblas") == std::string::npos) {
            anchor.error = "PyTorch does not use OpenBLAS (" + blas + "); select it with update-alternatives";
        } else {
            anchor.seconds = result["seconds"];
        }
    } catch (const std::exception&) {
        anchor.error = "PyTorch (python3-torch, scripts/install-deps --exporter) is needed as the anchor: " + output.substr(0, 200);
    }
    return anchor;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median of per-round values as `name`, with the lowest and highest round.
void reportSpread(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
    state.counters[name] = median(values);
    state.counters[name + "_low"] = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    state.counters[name + "_high"] = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Each round's seconds of `first` over `second`, after one untimed round of
// both, the order alternating between rounds so that neither side always runs
// on a machine the other has just warmed; the iteration time is `first`'s.
std::vector<double> pairedRatios(benchmark::State& state, const std::function<double()>& first,
                                 const std::function<double()>& second) {
    first();
    second();
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool firstFirst = ratios.size() % 2 == 0;
        const double a = firstFirst ? first() : 0;
        const double b = second();
        const double ratio = (firstFirst ? a : first()) / b;
        state.SetIterationTime(ratio * b);
        ratios.push_back(ratio);
    }
    return ratios;
}

// A full-size bundle written by the exporter once per run.
fs::path bundle(const std::string& module, const std::string& variant) {
    static testsupport::TemporaryFolder folder;
    const fs::path path = folder / (module + "_" + variant + ".mlmodelc");
    if (!fs::exists(path)) run(exporter().string() + " --bundle " + module + " " + folder.path().string() + " --variant " + variant);
    return path;
}

// Inputs of the described shapes: small random values, token 3.
MLDictionaryFeatureProvider inputsFor(const MLModel& model) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    MLFeatureDictionary features;
    for (const auto& [name, description] : model.modelDescription().inputDescriptionsByName) {
        const auto& constraint = *description.multiArrayConstraint;
        auto array = MLMultiArray::make(constraint.shape, constraint.dataType);
        for (std::int64_t i = 0; i < array->count(); ++i) {
            array->setValue(i, constraint.dataType == MLMultiArrayDataType::int32 ? (name == "length" ? 1e9 : 3.0) : normal(random));
        }
        features.emplace(name, MLFeatureValue(array));
    }
    return MLDictionaryFeatureProvider(std::move(features));
}

// The exporter writes full-size bundles with PyTorch; without it there is nothing to run.
std::shared_ptr<MLModel> loadBundle(benchmark::State& state, const std::string& module, const std::string& variant) {
    try {
        return MLModel::load(bundle(module, variant));
    } catch (const MLError& error) {
        state.SkipWithError(("PyTorch (python3-torch) is needed to write the full-size bundle: " + std::string(error.what())).c_str());
        return nullptr;
    }
}

// Median seconds of `count` predictions.
double medianPrediction(MLModel& model, const MLDictionaryFeatureProvider& inputs, int count) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        model.prediction(inputs);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return median(seconds);
}

// A loaded model with its inputs, warmed up by one prediction.
struct Loaded {
    std::shared_ptr<MLModel> model;
    MLDictionaryFeatureProvider inputs;
};

std::optional<Loaded> load(benchmark::State& state, const std::string& module, const std::string& variant) {
    auto model = loadBundle(state, module, variant);
    if (!model) return std::nullopt;
    Loaded loaded{model, inputsFor(*model)};
    model->prediction(loaded.inputs);
    return loaded;
}

// Per round (a benchmark iteration): our median of `perRound` predictions and
// PyTorch's, in alternating order.
void againstPyTorch(benchmark::State& state, const std::string& module, int perRound) {
    const int threads = static_cast<int>(state.range(0));
    mil::setThreadCount(static_cast<std::size_t>(threads));
    auto loaded = load(state, module, "fp32");
    if (!loaded) return;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (auto _ : state) {
        const bool oursFirst = ours.size() % 2 == 0;
        double mine = oursFirst ? medianPrediction(*loaded->model, loaded->inputs, perRound) : 0;
        const Anchor anchor = pytorch(module, threads, perRound);
        if (!anchor.error.empty()) {
            state.SkipWithError(anchor.error.c_str());
            break;
        }
        if (!oursFirst) mine = medianPrediction(*loaded->model, loaded->inputs, perRound);
        state.SetIterationTime(mine);
        ours.push_back(mine);
        theirs.push_back(anchor.seconds);
        ratios.push_back(mine / anchor.seconds);
    }
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["pytorch_ms"] = median(theirs) * 1e3;
    reportSpread(state, "over_pytorch", ratios);
}

// Per round: the median of `perRound` predictions of each side, in alternating
// order; returns the rounds' ratios of `a` over `b`. `prepare` runs before a
// side's predictions (an untimed prediction after it settles new threads).
std::vector<double> alternate(benchmark::State& state, Loaded& a, Loaded& b, int perRound,
                              const std::function<void(bool first)>& prepare) {
    std::vector<double> ratios;
    for (auto _ : state) {
        double seconds[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const bool first = (turn == 0) == (ratios.size() % 2 == 0);
            Loaded& side = first ? a : b;
            prepare(first);
            side.model->prediction(side.inputs);
            seconds[first ? 0 : 1] = medianPrediction(*side.model, side.inputs, perRound);
        }
        state.SetIterationTime(seconds[0]);
        ratios.push_back(seconds[0] / seconds[1]);
    }
    return ratios;
}

void BM_ConformerBlock(benchmark::State& state) { againstPyTorch(state, "conformer", 5); }
BENCHMARK(BM_ConformerBlock)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

void BM_PredictionNetworkAndJointStep(benchmark::State& state) { againstPyTorch(state, "predictor", 50); }
BENCHMARK(BM_PredictionNetworkAndJointStep)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

void BM_MelFrontEnd15Seconds(benchmark::State& state) { againstPyTorch(state, "mel", 5); }
BENCHMARK(BM_MelFrontEnd15Seconds)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// One second of 24 kHz audio from 80 mel frames through transposed
// convolution and nearest, linear and resize upsampling. Target: over_pytorch <= 1.
void BM_UpsamplingDecoderOneSecond(benchmark::State& state) { againstPyTorch(state, "decoder", 10); }
BENCHMARK(BM_UpsamplingDecoderOneSecond)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// A GRU written as a while_loop (gather, gates, scatter) over 100 steps at
// batch 1, against nn.GRU on the same weights. Target: over_pytorch <= 2.
void BM_GruLoopHundredSteps(benchmark::State& state) { againstPyTorch(state, "gru100", 50); }
BENCHMARK(BM_GruLoopHundredSteps)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// The tiled kernel named by argument `index` (TiledKernel's value) while it
// lives; `usable` false, with an error, where the CPU lacks it.
class TiledKernelChoice {
public:
    TiledKernelChoice(benchmark::State& state, int index) {
        const auto kernel = static_cast<mil::TiledKernel>(state.range(index));
        const auto available = mil::availableTiledKernels();
        usable = std::find(available.begin(), available.end(), kernel) != available.end();
        if (!usable) {
            state.SkipWithError("this CPU cannot run that tiled kernel");
            return;
        }
        mil::setTiledKernel(kernel);
        state.SetLabel(kernel == mil::TiledKernel::avx512 ? "AVX-512 tiles" : kernel == mil::TiledKernel::avx2 ? "AVX2 tiles" : "OpenBLAS");
    }
    ~TiledKernelChoice() { mil::setTiledKernel(mil::availableTiledKernels().front()); }
    TiledKernelChoice(const TiledKernelChoice&) = delete;
    TiledKernelChoice& operator=(const TiledKernelChoice&) = delete;

    bool usable = false;
};

// The tiled kernels as a benchmark's last argument, after `leading` ones.
void overTiledKernels(benchmark::internal::Benchmark* bench, const std::vector<std::vector<std::int64_t>>& leading) {
    for (const auto& arguments : leading) {
        for (auto kernel : {mil::TiledKernel::avx512, mil::TiledKernel::avx2, mil::TiledKernel::none}) {
            auto all = arguments;
            all.push_back(static_cast<std::int64_t>(kernel));
            bench->Args(all);
        }
    }
}

// Second argument: the tiled kernel for the compressed weights.
void BM_ConformerBlockCompressedWeights(benchmark::State& state) {
    const std::string variant = state.range(0) == 16 ? "fp16" : "int8";
    const TiledKernelChoice tiled(state, 1);
    if (!tiled.usable) return;
    mil::setThreadCount(2);
    auto compressed = load(state, "conformer", variant);
    auto fp32 = load(state, "conformer", "fp32");
    if (!compressed || !fp32) return;
    reportSpread(state, "over_fp32", alternate(state, *compressed, *fp32, 3, [](bool) {}));
}
BENCHMARK(BM_ConformerBlockCompressedWeights)->Apply([](auto* bench) { overTiledKernels(bench, {{16}, {8}}); })->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

// The same model at one and at two threads, alternating; the time shown is
// the 2-thread one.
void BM_ConformerBlockTwoThreadSpeedup(benchmark::State& state) {
    auto loaded = load(state, "conformer", "fp32");
    if (!loaded) return;
    const auto ratios = alternate(state, *loaded, *loaded, 3, [](bool two) { mil::setThreadCount(two ? 2 : 1); });
    std::vector<double> speedups;
    for (double ratio : ratios) speedups.push_back(1.0 / ratio);
    reportSpread(state, "speedup", speedups);
}
BENCHMARK(BM_ConformerBlockTwoThreadSpeedup)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

// Each full-size module at the backend's default thread count against one
// thread, alternating rounds of `perRound` predictions. Target: over_one_thread
// <= 1 for every module (a small model never pays for threads it cannot use);
// the large ones should fall well below. Counters: each side's median
// milliseconds, and for the voice detector (256 ms of audio a prediction) each
// side's multiple of real time.
void BM_DefaultThreadsOverOne(benchmark::State& state, const std::string& module, int perRound, double audioSeconds) {
    auto loaded = load(state, module, "fp32");
    if (!loaded) return;
    const std::size_t threads = mil::defaultThreadCount();
    std::vector<double> defaults;
    std::vector<double> single;
    std::vector<double> ratios;
    for (auto _ : state) {
        double seconds[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const bool useDefault = (turn == 0) == (ratios.size() % 2 == 0);
            mil::setThreadCount(useDefault ? threads : 1);
            loaded->model->prediction(loaded->inputs);
            seconds[useDefault ? 0 : 1] = medianPrediction(*loaded->model, loaded->inputs, perRound);
        }
        state.SetIterationTime(seconds[0]);
        defaults.push_back(seconds[0]);
        single.push_back(seconds[1]);
        ratios.push_back(seconds[0] / seconds[1]);
    }
    mil::setThreadCount(threads);
    reportSpread(state, "over_one_thread", ratios);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["default_ms"] = median(defaults) * 1e3;
    state.counters["one_thread_ms"] = median(single) * 1e3;
    if (audioSeconds > 0) {
        state.counters["x_realtime_default"] = audioSeconds / median(defaults);
        state.counters["x_realtime_one_thread"] = audioSeconds / median(single);
    }
}
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, silero, "silero", 200, 0.256)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, gru100, "gru100", 50, 0.0)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, predictor, "predictor", 50, 0.0)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, mel, "mel", 5, 0.0)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, decoder, "decoder", 10, 0.0)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();
BENCHMARK_CAPTURE(BM_DefaultThreadsOverOne, conformer, "conformer", 5, 0.0)->Unit(benchmark::kMillisecond)->Iterations(9)->UseManualTime();

// The process's resident memory (anonymous and mapped weights) in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("RssAnon:") || line.starts_with("RssFile:")) total += std::stol(line.substr(8));
    }
    return total;
}

// Growth of resident memory over loading a stack of eight blocks and two
// predictions, sampled every few milliseconds. Freed heap memory goes back to
// the system first so that variants measured one after another start alike.
double peakMebibytes(benchmark::State& state, const std::string& variant) {
    ::malloc_trim(0);
    const long before = residentKiB();
    std::atomic<long> peak{before};
    auto sample = [&peak] {
        const long now = residentKiB();
        for (long seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
    };
    std::jthread sampler([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    {
        auto model = loadBundle(state, "stack8", variant);
        if (!model) return 0;
        const auto inputs = inputsFor(*model);
        model->prediction(inputs);
        model->prediction(inputs);
        sample();
    }
    sampler.request_stop();
    sampler.join();
    ::malloc_trim(0);
    return static_cast<double>(peak - before) / 1024.0;
}

// Targets: fp16 weights over_fp32 <= 0.6, int8 weights over_fp32 <= 0.85.
void BM_StackOfEightBlocksPeakMemory(benchmark::State& state) {
    const std::string variant = state.range(0) == 16 ? "fp16" : "int8";
    mil::setThreadCount(2);
    // Large blocks stay separately mapped, so freeing them returns them.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    double fp32 = 0;
    double compressed = 0;
    for (auto _ : state) {
        fp32 = peakMebibytes(state, "fp32");
        compressed = peakMebibytes(state, variant);
    }
    state.counters["fp32_MiB"] = fp32;
    state.counters["peak_MiB"] = compressed;
    state.counters["over_fp32"] = fp32 > 0 ? compressed / fp32 : 0;
}

// 24 blocks after the subsampling, fp16 weights, 10 s of audio, 2 threads.
// Goal: real_time_factor <= 0.15.
void BM_EncoderTwentyFourBlocksTenSeconds(benchmark::State& state) {
    mil::setThreadCount(2);
    auto loaded = load(state, "encoder24", "fp16");
    if (!loaded) return;
    std::vector<double> factors;
    for (auto _ : state) {
        const double seconds = medianPrediction(*loaded->model, loaded->inputs, 1);
        state.SetIterationTime(seconds);
        factors.push_back(seconds / 10.0);
    }
    reportSpread(state, "real_time_factor", factors);
}
BENCHMARK(BM_EncoderTwentyFourBlocksTenSeconds)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// A plan of one linear of x [rows, in] by weights [out, in] of `type`, stored at `weights`.
std::shared_ptr<const mil::FunctionPlan> linearPlan(mil::DType type, std::int64_t rows, std::int64_t in, std::int64_t out,
                                                    const void* weights) {
    const std::string x = "tensor<fp32, [" + std::to_string(rows) + ", " + std::to_string(in) + "]>";
    const std::string w = std::string("tensor<") + (type == mil::DType::fp16 ? "fp16" : "fp32") + ", [" + std::to_string(out) + ", " +
                          std::to_string(in) + "]>";
    const auto program = mil::parseProgram("program(1.3) { func main<ios17>(" + x + " x) { " + w + " w = const()[val = " + w +
                                           "(BLOBFILE(path = string(\"@model_path/w\"), offset = uint64(64)))]; tensor<fp32, [" +
                                           std::to_string(rows) + ", " + std::to_string(out) + "]> y = linear(x = x, weight = w); } -> (y); }");
    return mil::planFunction(program.functions.front(),
                             [&](const mil::BlobReference&, mil::DType dtype, const mil::Shape& shape) {
                                 return mil::Tensor::borrow(dtype, shape, nullptr, weights);
                             },
                             "model.mil");
}

// One linear of the block's feed-forward size against the same sgemm called directly.
void BM_LinearAgainstSgemm(benchmark::State& state) {
    constexpr std::int64_t rows = 188;
    constexpr std::int64_t in = 1024;
    constexpr std::int64_t out = 4096;
    mil::setThreadCount(1);
    std::vector<float> weights(static_cast<std::size_t>(out * in), 0.01f);
    const auto plan = linearPlan(mil::DType::fp32, rows, in, out, weights.data());
    mil::Tensor x = mil::Tensor::make(mil::DType::fp32, {rows, in});
    std::vector<float> c(static_cast<std::size_t>(rows * out));
    auto timeOurs = [&] {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(mil::runPlan(*plan, {x}, nullptr, "model.mil"));
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto timeDirect = [&] {
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, out, in, 1.0f, x.as<float>(), in, weights.data(), in, 0.0f, c.data(), out);
        benchmark::DoNotOptimize(c.data());
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    reportSpread(state, "over_sgemm", pairedRatios(state, timeOurs, timeDirect));
}
BENCHMARK(BM_LinearAgainstSgemm)->Unit(benchmark::kMillisecond)->Iterations(21)->UseManualTime();

// The block's feed-forward linears with fp16 weights against fp32 weights,
// alternately, at 2 threads. Arguments: rows, in, out, tiled kernel.
void BM_LinearHalfWeights(benchmark::State& state) {
    const TiledKernelChoice tiled(state, 3);
    if (!tiled.usable) return;
    const std::int64_t rows = state.range(0);
    const std::int64_t in = state.range(1);
    const std::int64_t out = state.range(2);
    mil::setThreadCount(2);
    std::vector<float> full(static_cast<std::size_t>(out * in));
    std::vector<_Float16> half(full.size());
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    for (std::size_t i = 0; i < full.size(); ++i) half[i] = static_cast<_Float16>(full[i] = normal(random));
    const auto fullPlan = linearPlan(mil::DType::fp32, rows, in, out, full.data());
    const auto halfPlan = linearPlan(mil::DType::fp16, rows, in, out, half.data());
    mil::Tensor x = mil::Tensor::make(mil::DType::fp32, {rows, in});
    auto timed = [&](const mil::FunctionPlan& plan) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(mil::runPlan(plan, {x}, nullptr, "model.mil"));
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    reportSpread(state, "over_fp32", pairedRatios(state, [&] { return timed(*halfPlan); }, [&] { return timed(*fullPlan); }));
}
BENCHMARK(BM_LinearHalfWeights)
    ->Apply([](auto* bench) { overTiledKernels(bench, {{188, 1024, 4096}, {188, 4096, 1024}, {125, 1024, 1024}}); })
    ->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();

// A package whose one weight record holds `bytes` of fp32 values; its program
// returns its input and keeps the weights as a constant.
void writeLargePackage(const fs::path& package, std::uint64_t bytes) {
    using testsupport::fieldBytes;
    using testsupport::fieldVarint;
    using testsupport::varint;
    const fs::path data = package / "Data" / "com.apple.CoreML";
    fs::create_directories(data / "weights");
    std::ofstream(package / "Manifest.json") << R"({"fileFormatVersion": "1.0.0", "itemInfoEntries": {"M": {"path": "com.apple.CoreML/model.mlmodel"}}, "rootModelIdentifier": "M"})";
    std::ofstream weights(data / "weights" / "weight.bin", std::ios::binary);
    std::string head(128, '\0');
    const std::uint32_t header[] = {1, 2}, tag[] = {0xDEADBEEF, 2};
    const std::uint64_t record[] = {bytes, 128};
    std::memcpy(head.data(), header, sizeof header);
    std::memcpy(head.data() + 64, tag, sizeof tag);
    std::memcpy(head.data() + 72, record, sizeof record);
    weights << head;
    std::vector<float> chunk(1 << 18);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i % 977) * 0.001f;
    for (std::uint64_t written = 0; written < bytes; written += chunk.size() * sizeof(float)) {
        weights.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
    }
    auto tensor = [](std::uint64_t dim) {
        return fieldBytes(1, fieldVarint(1, 11) + fieldVarint(2, 1) + fieldBytes(3, fieldBytes(1, fieldVarint(1, dim))));
    };
    auto named = [](const std::string& name, const std::string& type) { return fieldBytes(1, name) + fieldBytes(2, type); };
    const std::string weight = fieldBytes(2, tensor(bytes / 4)) + fieldBytes(5, fieldBytes(1, "@model_path/weights/weight.bin") + fieldVarint(2, 64));
    const std::string constant = fieldBytes(1, "const") + fieldBytes(3, named("w", tensor(bytes / 4))) + fieldBytes(5, fieldBytes(1, "val") + fieldBytes(2, weight));
    const std::string identity = fieldBytes(1, "identity") + fieldBytes(2, fieldBytes(1, "x") + fieldBytes(2, fieldBytes(1, fieldBytes(1, "x")))) + fieldBytes(3, named("y", tensor(1)));
    const std::string block = fieldBytes(2, "y") + fieldBytes(3, constant) + fieldBytes(3, identity);
    const std::string function = fieldBytes(1, named("x", tensor(1))) + fieldBytes(2, "CoreML7") + fieldBytes(3, fieldBytes(1, "CoreML7") + fieldBytes(2, block));
    const std::string program = fieldVarint(1, 1) + fieldBytes(2, fieldBytes(1, "main") + fieldBytes(2, function));
    auto feature = [](const std::string& name) { return fieldBytes(1, name) + fieldBytes(3, fieldBytes(5, fieldBytes(1, varint(1)) + fieldVarint(2, 65568))); };
    const std::string description = fieldBytes(1, feature("x")) + fieldBytes(10, feature("y"));
    std::ofstream(data / "model.mlmodel", std::ios::binary) << fieldVarint(1, 7) + fieldBytes(2, description) + fieldBytes(502, program);
}

void BM_CompilePackageAgainstCopy(benchmark::State& state) {
    testsupport::TemporaryFolder folder;
    // Both the compiled bundle and the plain copy land on the same file system.
    platform::foundation::ScopedEnvironment runtime("XDG_RUNTIME_DIR", folder.path().string());
    const fs::path package = folder / "Large.mlpackage";
    writeLargePackage(package, std::uint64_t{512} << 20);
    const fs::path weights = package / "Data" / "com.apple.CoreML" / "weights" / "weight.bin";
    auto timeCopy = [&] {
        const auto start = Clock::now();
        fs::copy_file(weights, folder / "copy.bin");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fs::remove(folder / "copy.bin");
        return seconds;
    };
    auto timeCompile = [&] {
        const auto start = Clock::now();
        const fs::path bundle = MLModel::compileModel(package);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fs::remove_all(bundle.parent_path());
        return seconds;
    };
    // The untimed round warms the page cache; alternating keeps either side
    // from always writing into the other's freshly freed pages.
    reportSpread(state, "over_copy", pairedRatios(state, timeCompile, timeCopy));
}
BENCHMARK(BM_CompilePackageAgainstCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// Last: its allocator setting lasts for the rest of the process.
BENCHMARK(BM_StackOfEightBlocksPeakMemory)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
