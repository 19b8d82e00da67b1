/*
 * Scripted CAM++ preprocessor and network models for tests, registered under the names the test
 * bundles refer to. The preprocessor reduces a waveform to three numbers: sample count, sum and
 * peak. The network records those numbers in process-wide state, then answers with a fixed
 * 192-value embedding, so a test can embed audio and afterwards ask `lastReceived` what reached
 * the preprocessor. Parameters rename outputs, change the output type or rank, or zero the
 * embedding, which exercises the caller's error and conversion paths.
 */
#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/FlexibleFeature.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace campplustest {

// What the preprocessor last received: the sample count, their sum and the peak.
struct Received {
    std::int64_t count = 0;
    double sum = 0;
    double peak = 0;
};

using testsupport::flexibleFeature;

// Any name other than float16 or int32, including the default, selects float32.
inline platform::ml::MLMultiArrayDataType typeNamed(const std::string& name) {
    if (name == "float16") return platform::ml::MLMultiArrayDataType::float16;
    if (name == "int32") return platform::ml::MLMultiArrayDataType::int32;
    return platform::ml::MLMultiArrayDataType::float32;
}

// The raw embedding the network answers with: the known vector, or zeros.
inline std::vector<float> rawEmbedding(const std::string& values) {
    std::vector<float> embedding(192, 0.0f);
    if (values == "zeros") return embedding;
    // Values cycle through the integers −4 to 4: index 0 gives −4, index 4 gives 0, index 8 gives
    // 4, and index 9 starts again at −4.
    for (std::size_t i = 0; i < embedding.size(); ++i) embedding[i] = static_cast<float>(static_cast<int>(i % 9) - 4);
    return embedding;
}

// "waveform" float32 [1, N] → "features" [1, 3]: N, the sum and the peak of the
// samples. "featuresName" renames the output, so "features" is missing.
class ScriptedCampPlusPreprocessor : public platform::ml::ScriptedModel {
public:
    // The output is offered only under the configured name, so renaming it is how tests make
    // "features" missing.
    explicit ScriptedCampPlusPreprocessor(const platform::ml::ScriptedParameters& p)
        : name_(p.text("featuresName", "features")) {
        const auto f32 = platform::ml::MLMultiArrayDataType::float32;
        // The waveform is [1, N] with N unbounded, so recordings of any length are accepted.
        description_.inputDescriptionsByName = {{"waveform", flexibleFeature("waveform", f32, {{1, 1}, {1, std::nullopt}})}};
        description_.outputDescriptionsByName = {{name_, flexibleFeature(name_, f32, {{1, 1}, {3, 3}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& waveform = *inputs.featureValue("waveform")->multiArrayValue();
        double sum = 0;
        double peak = 0;
        // Only `count()` elements are read, whatever the storage holds beyond them.
        for (const float sample : waveform.storage<float>().first(static_cast<std::size_t>(waveform.count()))) {
            sum += sample;
            peak = std::max(peak, static_cast<double>(std::fabs(sample)));
        }
        // The three values go out as [count, sum, peak], and the network reads them back by these
        // positions.
        auto& features = outputs.array(name_, {1, 3});
        features.setValue(0, static_cast<double>(waveform.count()));
        features.setValue(1, sum);
        features.setValue(2, peak);
    }

private:
    std::string name_;
};

// "feats" [1, 3] → "embedding" [1, 192] (or [1, 1, 192] with "rank" 3): the
// known vector or zeros ("values"), of "outputType" float32, float16 or int32;
// "embeddingName" renames the output. Records what the preprocessor received.
class ScriptedCampPlusNetwork : public platform::ml::ScriptedModel {
public:
    explicit ScriptedCampPlusNetwork(const platform::ml::ScriptedParameters& p)
        : name_(p.text("embeddingName", "embedding")),
          values_(rawEmbedding(p.text("values", "known"))),
          rank3_(p.integer("rank", 2) == 3) {
        const auto type = typeNamed(p.text("outputType", "float32"));
        description_.inputDescriptionsByName = {
            {"feats", flexibleFeature("feats", platform::ml::MLMultiArrayDataType::float32, {{1, 1}, {3, 3}})}};
        description_.outputDescriptionsByName = {
            {name_, rank3_ ? flexibleFeature(name_, type, {{1, 1}, {1, 1}, {192, 192}}) : flexibleFeature(name_, type, {{1, 1}, {192, 192}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& feats = *inputs.featureValue("feats")->multiArrayValue();
        // The record is made before the output is built, so it covers every prediction, including
        // ones whose output the caller later rejects.
        record({static_cast<std::int64_t>(feats.value(0)), feats.value(1), feats.value(2)});
        auto& embedding = outputs.array(name_, rank3_ ? platform::ml::MLShape{1, 1, 192} : platform::ml::MLShape{1, 192});
        // Values are written by flat index, so the rank-3 shape holds the same 192 values in the
        // same order.
        for (std::size_t i = 0; i < values_.size(); ++i) embedding.setValue(static_cast<std::int64_t>(i), values_[i]);
    }

    // Returns a copy taken under the lock. The record is shared by every network instance, so it
    // describes the latest prediction from any of them.
    static Received lastReceived() {
        std::lock_guard lock(mutex());
        return last();
    }

private:
    static void record(const Received& received) {
        std::lock_guard lock(mutex());
        last() = received;
    }
    // Function-local statics are created on first use, so the shared record needs no definition
    // outside the header.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static Received& last() {
        static Received instance;
        return instance;
    }

    std::string name_;
    std::vector<float> values_;
    bool rank3_;
};

inline void registerOnce() {
    static std::once_flag once;
    // call_once lets every fixture constructor call this, while each factory is added just once
    // per process.
    std::call_once(once, [] {
        platform::ml::ScriptedModelRegistry::add("campplus-preprocessor", [](const platform::ml::ScriptedParameters& p) {
            return std::make_unique<ScriptedCampPlusPreprocessor>(p);
        });
        platform::ml::ScriptedModelRegistry::add("campplus-network", [](const platform::ml::ScriptedParameters& p) {
            return std::make_unique<ScriptedCampPlusNetwork>(p);
        });
    });
}

}  // namespace campplustest
