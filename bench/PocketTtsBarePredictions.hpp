#pragma once

#include "bench/OverheadRounds.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "engine/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "platform/ml/MLModel.hpp"
#include "tests/support/PocketTtsScriptedModels.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// Model calls of the computing pack of the test support, by role.
struct PocketTtsCalls {
    std::int64_t conditioning = 0;  // cond_prefill, cond_step or the state's prefill
    std::int64_t steps = 0;         // flow-LM steps or the state's generate
    std::int64_t decodings = 0;     // flow decoder (cache placements)
    std::int64_t mimi = 0;
    double cacheCopySeconds = 0;    // the cache models' copies of caches kept elsewhere, timed where made
};

// Counts the calls the scripted models record under the pack's prefix, dropping
// the records as it goes so that they do not count as the engine's memory.
class PocketTtsCallCount {
public:
    explicit PocketTtsCallCount(std::string prefix) : prefix_(std::move(prefix)) {}

    void collect() {
        calls.conditioning += take(prefix_ + "_cond") + take("pocket_state:prefill");
        calls.steps += take(prefix_ + "_step") + take("pocket_state:generate");
        calls.decodings += take(prefix_ + "_flow");
        calls.cacheCopySeconds += testsupport::pocket_tts::takeCopySeconds(prefix_ + "_cond") +
                                  testsupport::pocket_tts::takeCopySeconds(prefix_ + "_step");
    }

    // Drops the records without counting them.
    void drop() const {
        for (const auto& id : {prefix_ + "_cond", prefix_ + "_step", prefix_ + "_flow", std::string("pocket_state:prefill"),
                               std::string("pocket_state:generate")}) {
            testsupport::pocket_tts::clearRecordedCalls(id);
        }
    }

    PocketTtsCalls calls;

private:
    static std::int64_t take(const std::string& id) {
        return static_cast<std::int64_t>(testsupport::pocket_tts::takeRecordedCallCount(id));
    }

    std::string prefix_;
};

// Times (in process CPU seconds) as many bare predictions of the store's models as `count` counted, on
// fixed inputs of the shapes the engine gives them (caches held by nothing else,
// so written in place), plus the time the models spent copying caches; their
// records are dropped untimed every 256 calls.
inline double pocketTtsBarePredictions(const tessaro::PocketTtsModelStore& store, int layers,
                                       const PocketTtsCallCount& count) {
    using Synth = tessaro::PocketTtsSynthesizer;
    using platform::ml::MLDictionaryFeatureProvider;
    using platform::ml::MLFeatureValue;
    using platform::ml::MLMultiArray;
    const auto floats = [](platform::ml::MLShape shape, float value = 0) {
        auto array = MLMultiArray::make(shape, platform::ml::MLMultiArrayDataType::float32);
        for (std::int64_t index = 0; index < array->count(); ++index) array->setValue(index, value);
        return MLFeatureValue(array);
    };
    const auto mimi = store.mimiDecoder();
    const auto mimiState = Synth::loadMimiInitialState(store.repoDir(), store.mimiDecoderKeys());
    Synth::Features mimiInputs{{"latent", floats({1, 32})}};
    for (const auto& [name, tensor] : mimiState.tensors) mimiInputs.emplace(name, MLFeatureValue(tensor));
    Synth::Features prefillInputs{{"conditioning", floats({1, 256, 1024})}, {"valid_len", floats({1}, 1)}};
    Synth::Features stepInputs{{"sequence", floats({1, 1, 32})}};
    std::shared_ptr<platform::ml::MLModel> prefill;
    std::shared_ptr<platform::ml::MLModel> step;
    std::shared_ptr<platform::ml::MLModel> flow;
    std::shared_ptr<platform::ml::MLState> state;
    if (store.placement() == tessaro::PocketTtsModelPlacement::aneState) {
        const auto models = store.stateModels();
        prefill = models.prefill;
        step = models.generate;
        state = step->makeState();
        prefillInputs.emplace("position", floats({1}));
        stepInputs.emplace("latent_init", floats({1, 32}));
        stepInputs.emplace("position", floats({1}));
    } else {
        prefill = store.condStep();
        step = store.flowlmStep();
        flow = store.flowDecoder();
        Synth::addCacheInputs(prefillInputs, Synth::emptyKVCacheState(layers, false), layers);
        Synth::addCacheInputs(stepInputs, Synth::emptyKVCacheState(layers, false), layers);
        stepInputs.emplace("bos_emb", floats({32}));
    }
    const MLDictionaryFeatureProvider prefillProvider(std::move(prefillInputs));
    const MLDictionaryFeatureProvider stepProvider(std::move(stepInputs));
    const MLDictionaryFeatureProvider mimiProvider(std::move(mimiInputs));
    const MLDictionaryFeatureProvider flowProvider({{"transformer_out", floats({1, 1024})}, {"latent_init", floats({1, 32})}});
    double elapsed = 0;
    const auto predict = [&](const platform::ml::MLModel& model, const MLDictionaryFeatureProvider& inputs,
                             std::int64_t times) {
        for (std::int64_t done = 0; done < times;) {
            const double start = processCpuSeconds();
            for (const auto batch = std::min<std::int64_t>(done + 256, times); done < batch; ++done) {
                benchmark::DoNotOptimize(state ? model.prediction(inputs, *state) : model.prediction(inputs));
            }
            elapsed += processCpuSeconds() - start;
            count.drop();
        }
    };
    const auto& calls = count.calls;
    predict(*prefill, prefillProvider, calls.conditioning);
    predict(*step, stepProvider, calls.steps);
    if (flow) predict(*flow, flowProvider, calls.decodings);
    predict(*mimi, mimiProvider, calls.mimi);
    return elapsed + calls.cacheCopySeconds;
}

}  // namespace bench
