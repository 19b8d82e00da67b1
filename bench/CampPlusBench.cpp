// The CAM++ embedder's own work on ten minutes of 16 kHz audio (scaling the
// samples into the model input, reading and normalising the embedding), with
// models that answer at once, beside one memcpy of the same 9.6 million samples
// into a fresh buffer (budget 1.5x). Also the peak heap during the call, which
// may be the model input plus 1 MiB beyond the caller's samples.
#include "engine/Speaker/CampPlusEmbedder.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/HeapPeak.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace platform::ml;

namespace {

constexpr std::size_t samples = 9'600'000;

MLFeatureDescription flexible(const std::string& name, MLShape shape) {
    MLFeatureDescription description = multiArrayFeature(name, MLMultiArrayDataType::float32, {});
    for (const auto size : shape) {
        description.multiArrayConstraint->shape.push_back(size);
        description.multiArrayConstraint->sizeRanges.push_back({1, std::nullopt});
    }
    return description;
}

// Declares one input and answers with a zero-filled output of a fixed shape.
class InstantModel : public ScriptedModel {
public:
    InstantModel(const std::string& input, MLShape inputShape, std::string output, MLShape shape)
        : output_(std::move(output)), shape_(std::move(shape)) {
        description_.inputDescriptionsByName.emplace(input, flexible(input, std::move(inputShape)));
        description_.outputDescriptionsByName.emplace(output_, multiArrayFeature(output_, MLMultiArrayDataType::float32, shape_));
    }

    void predict(const MLFeatureProvider&, MLState*, MLPredictionOutputs& outputs) const override {
        outputs.array(output_, shape_).setValue(0, 1.0);
    }

private:
    std::string output_;
    MLShape shape_;
};

tessaro::CampPlusEmbedder& embedder() {
    static testsupport::TemporaryFolder folder;
    static const auto made = [] {
        ScriptedModelRegistry::add("bench-campplus-preprocessor", [](const ScriptedParameters&) {
            return std::make_unique<InstantModel>("waveform", MLShape{1, 1}, "features", MLShape{1, 80, 100});
        });
        ScriptedModelRegistry::add("bench-campplus-network", [](const ScriptedParameters&) {
            return std::make_unique<InstantModel>("feats", MLShape{1, 1, 1}, "embedding", MLShape{1, 192});
        });
        writeScriptedBundle(folder.path() / "CamPlusPreprocessor.mlmodelc", {"bench-campplus-preprocessor", {}});
        writeScriptedBundle(folder.path() / "CamPlusPlus.mlmodelc", {"bench-campplus-network", {}});
        return std::make_unique<tessaro::CampPlusEmbedder>(tessaro::CampPlusModels::load(folder.path()));
    }();
    return *made;
}

const std::vector<float>& tenMinutes() {
    static const std::vector<float> audio(samples, 0.01f);
    return audio;
}

void BM_EmbedTenMinutes(benchmark::State& state) {
    auto& embed = embedder();
    for (auto _ : state) benchmark::DoNotOptimize(embed.embed(tenMinutes()));
}
BENCHMARK(BM_EmbedTenMinutes)->Unit(benchmark::kMillisecond);

void BM_MemcpyAnchor(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<float[]> copy(new float[samples]);
        std::memcpy(copy.get(), tenMinutes().data(), samples * sizeof(float));
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(BM_MemcpyAnchor)->Unit(benchmark::kMillisecond);

void BM_EmbedPeakHeap(benchmark::State& state) {
    auto& embed = embedder();
    for (auto _ : state) {
        const testsupport::HeapPeak peak;
        benchmark::DoNotOptimize(embed.embed(tenMinutes()));
        state.counters["beyond_input_KiB"] =
            static_cast<double>(peak.bytes() - static_cast<std::int64_t>(samples * sizeof(float))) / 1024.0;
    }
}
BENCHMARK(BM_EmbedPeakHeap)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
