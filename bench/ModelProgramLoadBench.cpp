// Model-program loading: a bundle with 512 MB of fp32 weights loaded and run
// once, next to one sequential read of its weight file, both with the file in
// the page cache or both with it dropped from there (with the peak resident
// memory the load and first prediction add), and parsing and planning a 20 MB
// model.mil next to nlohmann-json parsing a JSON document of the same size.
// The two sides run once per round, the order alternating; counters are the
// medians of the rounds' ratios with the lowest and highest round. Parsing and
// the load from the page cache are timed in process CPU time (the machine may
// be busy), the load from the disk in wall time (waiting on it is the cost);
// the load alone, before the prediction, is reported beside the whole.
// Targets: load and first prediction <= one read; peak growth <= 1.1x the
// weights; parse+plan <= JSON.
#include "bench/OverheadRounds.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Plan.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kLayers = 8;
constexpr int kWidth = 4096;  // 8 layers of 4096 x 4096 fp32 = 512 MiB

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// On disk, as a downloaded model is: write-back would otherwise land in the
// first rounds. The written pages stay cached as written (mostly huge pages).
void syncToDisk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::close(fd);
}

// A bundle of kLayers square linear layers whose weights fill one weight file.
const fs::path& largeBundle() {
    static testsupport::TemporaryFolder folder;
    static const fs::path bundle = [] {
        const fs::path path = folder / "large.mlmodelc";
        fs::create_directories(path / "weights");
        std::ofstream weights(path / "weights" / "weight.bin", std::ios::binary);
        std::vector<char> header(64, 0);
        const std::uint32_t count = kLayers;
        const std::uint32_t version = 2;
        std::memcpy(header.data(), &count, 4);
        std::memcpy(header.data() + 4, &version, 4);
        weights.write(header.data(), 64);
        const std::uint64_t bytes = std::uint64_t{kWidth} * kWidth * 4;
        std::vector<float> values(static_cast<std::size_t>(kWidth) * kWidth, 1.0f / kWidth);
        std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4096]> h0) {\n";
        std::uint64_t offset = 64;
        for (int layer = 0; layer < kLayers; ++layer) {
            std::vector<char> record(64, 0);
            const std::uint32_t sentinel = 0xDEADBEEF;
            const std::uint32_t code = 2;
            const std::uint64_t data = offset + 64;
            std::memcpy(record.data(), &sentinel, 4);
            std::memcpy(record.data() + 4, &code, 4);
            std::memcpy(record.data() + 8, &bytes, 8);
            std::memcpy(record.data() + 16, &data, 8);
            weights.write(record.data(), 64);
            weights.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(bytes));
            const std::string w = "w" + std::to_string(layer);
            program += "            tensor<fp32, [4096, 4096]> " + w + " = const()[val = tensor<fp32, [4096, 4096]>(BLOBFILE(path = "
                       "string(\"@model_path/weights/weight.bin\"), offset = uint64(" + std::to_string(offset) + ")))];\n";
            program += "            tensor<fp32, [1, 4096]> h" + std::to_string(layer + 1) + " = linear(x = h" +
                       std::to_string(layer) + ", weight = " + w + ");\n";
            offset = data + bytes;
        }
        program += "        } -> (h" + std::to_string(kLayers) + ");\n}\n";
        weights.close();
        syncToDisk(path / "weights" / "weight.bin");
        std::ofstream(path / "model.mil") << program;
        std::ofstream(path / "coremldata.bin");
        return path;
    }();
    return bundle;
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Drops the file's clean pages from the page cache, so the next reader goes to the disk.
void dropFromPageCache(const fs::path& file) {
    syncToDisk(file);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readWholeFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    std::uint64_t sum = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) sum += static_cast<unsigned char>(buffer[0]);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
}

void reportRounds(benchmark::State& state, const std::string& name, const std::vector<double>& ratios) {
    state.counters[name] = bench::medianOf(ratios);
    state.counters[name + "_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[name + "_high"] = *std::max_element(ratios.begin(), ratios.end());
}

// Argument: 0 with the weights in the page cache for both sides, 1 with them dropped before each side.
void BM_LoadLargeWeights(benchmark::State& state) {
    using namespace platform::ml;
    const fs::path bundle = largeBundle();
    const fs::path weights = bundle / "weights" / "weight.bin";
    const bool cold = state.range(0) == 1;
    // One thread, as the read: helpers sharing the one pinned core would only wait on each other.
    mil::setThreadCount(1);
    const double weightBytes = static_cast<double>(fs::file_size(weights));
    const auto prepare = [&] {
        if (cold) {
            dropFromPageCache(weights);
        } else {
            readWholeFile(weights);
        }
    };
    const auto secondsOf = [cold](auto&& work) {
        if (!cold) return bench::cpuSecondsOf(work);
        const auto start = Clock::now();
        work();
        return seconds(Clock::now() - start);
    };
    std::vector<double> ratios, loadRatios, growths;
    bool loadFirst = true;
    for (auto _ : state) {
        double loadAlone = 0;
        double loadAndRun = 0;
        const auto load = [&] {
            prepare();
            resetPeak();
            const long before = residentKiB();
            std::shared_ptr<MLModel> model;
            loadAlone = secondsOf([&] { model = MLModel::load(bundle); });
            loadAndRun = loadAlone + secondsOf([&] {
                auto input = MLMultiArray::make({1, kWidth}, MLMultiArrayDataType::float32);
                benchmark::DoNotOptimize(model->prediction(MLDictionaryFeatureProvider(multiArrayFeatures({{"h0", input}}))));
            });
            growths.push_back(static_cast<double>(peakResidentKiB() - before) * 1024.0 / weightBytes);
        };
        if (loadFirst) load();
        prepare();
        const double read = secondsOf([&] { readWholeFile(weights); });
        if (!loadFirst) load();
        loadFirst = !loadFirst;
        ratios.push_back(loadAndRun / read);
        loadRatios.push_back(loadAlone / read);
    }
    reportRounds(state, "load_and_first_prediction_over_read", ratios);
    state.counters["load_alone_over_read"] = bench::medianOf(loadRatios);
    state.counters["peak_growth_over_weights"] = *std::max_element(growths.begin(), growths.end());
}
BENCHMARK(BM_LoadLargeWeights)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// About 20 MB of program text: a long chain of small ops with named outputs.
const std::string& largeProgram() {
    static const std::string text = [] {
        std::string program = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 64]> v0) {\n";
        program += "            tensor<fp32, [1, 64]> c = const()[name = string(\"c\"), val = tensor<fp32, [1, 64]>([" ;
        for (int i = 0; i < 64; ++i) program += (i ? ", " : "") + std::string("0x1p-3");
        program += "])];\n";
        for (int i = 1; program.size() < 20'000'000; ++i) {
            const std::string v = "v" + std::to_string(i);
            program += "            tensor<fp32, [1, 64]> " + v + " = add(x = v" + std::to_string(i - 1) +
                       ", y = c)[name = string(\"op_" + v + "\")];\n";
        }
        program += "        } -> (c);\n}\n";
        return program;
    }();
    return text;
}

// A JSON document of the same size: objects with a few fields, as configs hold.
const std::string& largeJson() {
    static const std::string text = [] {
        std::string json = "[";
        for (int i = 0; json.size() < largeProgram().size(); ++i) {
            if (i) json += ",";
            json += "{\"name\":\"op_v" + std::to_string(i) + "\",\"type\":\"add\",\"inputs\":[\"v" + std::to_string(i) +
                    "\",\"c\"],\"shape\":[1,64],\"scale\":0.125}";
        }
        return json + "]";
    }();
    return text;
}

// Each side starts on a trimmed heap: the other side's millions of freed
// blocks would otherwise be the free lists its allocations search.
// Process CPU time, as the machine may be busy.
template <class Work> double cpuSecondsOnTrimmedHeap(Work&& work) {
    ::malloc_trim(0);
    return bench::cpuSecondsOf(work);
}

void BM_ParseAndPlanProgram(benchmark::State& state) {
    using namespace platform::ml::mil;
    const std::string& text = largeProgram();
    const auto json = [&] {
        std::optional<nlohmann::json> parsed;
        return cpuSecondsOnTrimmedHeap([&] { parsed = nlohmann::json::parse(largeJson()); });
    };
    double parseSeconds = 0;
    const auto program = [&] {
        std::optional<Program> parsed;
        std::shared_ptr<const FunctionPlan> plan;
        parseSeconds = cpuSecondsOnTrimmedHeap([&] { parsed = parseProgram(text); });
        return parseSeconds + bench::cpuSecondsOf([&] { plan = planFunction(parsed->functions.front(), {}, "model.mil"); });
    };
    std::vector<double> ratios, parseRatios;
    bool programFirst = true;
    for (auto _ : state) {
        double ours = programFirst ? program() : 0;
        const double theirs = json();
        if (!programFirst) ours = program();
        programFirst = !programFirst;
        ratios.push_back(ours / theirs);
        parseRatios.push_back(parseSeconds / theirs);
    }
    reportRounds(state, "program_over_json", ratios);
    state.counters["parse_alone_over_json"] = bench::medianOf(parseRatios);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndPlanProgram)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace
