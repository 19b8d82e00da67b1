/*
 * Scripted models for a two-stage voice-activity pipeline. The preprocessor turns a waveform into
 * rows of width values, where value 0 of a row is one 400-sample window's mean-square energy. The
 * scorer takes frames of 400 values packed into one of four bucket sizes and compares value 0 of
 * each frame with energyThreshold to give per-frame silence and speech scores. Each scorer
 * prediction appends its bucket size and its count of non-zero frames to the process-wide Buckets
 * record, which tests drain with take and takeFilledFrames. registerOnce adds both models to the
 * scripted-model registry by key, at most once per process.
 */
#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/FlexibleFeature.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace fsmntest {

// Mean square of one frame's 400 waveform values, back at unit scale.
inline double frameEnergy(const float* scaled) {
    // The caller must supply 400 readable floats. For example, a frame of constant 3276.8 gives
    // 0.1 per value and an energy of 0.01, while a frame of constant 327.68 gives 0.0001.
    double sum = 0;
    for (int i = 0; i < 400; ++i) {
        const double value = scaled[i] / 32768.0;
        sum += value * value;
    }
    return sum / 400;
}

// The scorer's cut on value 0 of a frame: an energy above 0.001 (a unit-scale RMS above about
// 0.0316) scores silence 0.0, and any energy at or below it scores 0.9.
inline constexpr double energyThreshold = 0.001;

// Bucket sizes the scorer was fed, in order, and how many of each bucket's
// frames were not all zero.
class Buckets {
public:
    // Both lists grow under one lock, so the i-th entries of take and takeFilledFrames describe
    // the same prediction.
    static void add(std::int64_t bucket, std::int64_t filledFrames) {
        std::lock_guard lock(mutex());
        lists().first.push_back(bucket);
        lists().second.push_back(filledFrames);
    }
    static std::vector<std::int64_t> take() { return takeList(&Lists::first); }
    static std::vector<std::int64_t> takeFilledFrames() { return takeList(&Lists::second); }

private:
    using Lists = std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>>;
    // Returns the list and leaves it empty in one locked step, so each entry is reported once. The
    // two lists are drained separately, so taking one leaves the other intact.
    static std::vector<std::int64_t> takeList(std::vector<std::int64_t> Lists::*list) {
        std::lock_guard lock(mutex());
        return std::exchange(lists().*list, {});
    }
    // Function-local statics give one mutex and one pair of lists per process, built on first use
    // and shared by every scorer.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static Lists& lists() {
        static Lists instance;
        return instance;
    }
};

using testsupport::flexibleFeature;

// F = ⌊(n − 400) / 160⌋ + 1 frames (at least 1) of "width" values; value 0 of
// a frame is its energy. "featuresName" renames the output, "extraFrames"
// adds frames, "fixedFrames" sets their count, "outputType" = "float16"
// switches its type.
class ScriptedFsmnPreprocessor : public platform::ml::ScriptedModel {
public:
    // Defaults are a width of 400, no extra frames and fixedFrames 0, which means the frame count
    // comes from the waveform. The declared output is [1, flexible, flexible].
    explicit ScriptedFsmnPreprocessor(const platform::ml::ScriptedParameters& p)
        : name_(p.text("featuresName", "features")),
          width_(p.integer("width", 400)),
          extra_(p.integer("extraFrames", 0)),
          fixed_(p.integer("fixedFrames", 0)) {
        const auto f32 = platform::ml::MLMultiArrayDataType::float32;
        // Any outputType other than "float16", including an absent one, leaves the output as
        // float32.
        const auto type = p.text("outputType") == "float16" ? platform::ml::MLMultiArrayDataType::float16 : f32;
        description_.inputDescriptionsByName = {{"waveform", flexibleFeature("waveform", f32, {{1, 1}, {1, std::nullopt}})}};
        description_.outputDescriptionsByName = {
            {name_, flexibleFeature(name_, type, {{1, 1}, {1, std::nullopt}, {1, std::nullopt}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& waveform = *inputs.featureValue("waveform")->multiArrayValue();
        const std::int64_t n = waveform.count();
        // For n = 16000 the count is (16000 − 400) / 160 + 1 = 98 frames. For n = 399 it is 1
        // frame. extraFrames is added after the floor of 1, and a non-zero fixedFrames overrides
        // both.
        std::int64_t frames = fixed_ ? fixed_ : std::max<std::int64_t>(1, n < 400 ? 1 : (n - 400) / 160 + 1) + extra_;
        auto& features = outputs.array(name_, {1, frames, width_});
        const auto samples = waveform.storage<float>();
        for (std::int64_t f = 0; f < frames; ++f) {
            // Only frames whose 400-sample window lies wholly inside the waveform get an energy,
            // and only in value 0. Extra frames, the single frame of a short waveform and the
            // other values of every row are not written here.
            if (f * 160 + 400 <= n) features.setValue(f * width_, frameEnergy(samples.data() + f * 160));
        }
    }

private:
    std::string name_;
    std::int64_t width_, extra_, fixed_;
};

// "scores" [1, B, 2]: silence 0.0 for frames above the energy threshold, else
// 0.9; all-zero padding frames score NaN, so reading one shows. "scoresName"
// renames the output, "outputType" = "float16" switches its type, "rowWidth"
// pads each frame's row past its two values with NaN.
class ScriptedFsmnScorer : public platform::ml::ScriptedModel {
public:
    // rowWidth defaults to 2. The output is declared as [1, 1..3072, rowWidth].
    explicit ScriptedFsmnScorer(const platform::ml::ScriptedParameters& p)
        : name_(p.text("scoresName", "scores")),
          type_(p.text("outputType") == "float16" ? platform::ml::MLMultiArrayDataType::float16
                                                   : platform::ml::MLMultiArrayDataType::float32),
          width_(p.integer("rowWidth", 2)) {
        platform::ml::MLMultiArrayConstraint feats;
        feats.shape = {1, 512, 400};
        // Only these four frame counts of 400-value frames are accepted, so callers must pack
        // frames into one of them.
        feats.enumeratedShapes = {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}};
        description_.inputDescriptionsByName = {
            {"feats", {"feats", platform::ml::MLFeatureType::multiArray, feats, false}}};
        description_.outputDescriptionsByName = {{name_, flexibleFeature(name_, type_, {{1, 1}, {1, 3072}, {width_, width_}})}};
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& feats = *inputs.featureValue("feats")->multiArrayValue();
        // The bucket is the frame count of the shape actually passed, for example 1024.
        const std::int64_t bucket = feats.shape()[1];
        auto& scores = outputs.array(name_, {1, bucket, width_});
        const auto values = feats.storage<float>();
        std::int64_t filled = 0;
        for (std::int64_t i = 0; i < bucket; ++i) {
            const float* frame = values.data() + i * 400;
            // A frame counts as padding only when all 400 values are exactly zero, whatever
            // produced it.
            const bool padding = std::all_of(frame, frame + 400, [](float v) { return v == 0.0f; });
            filled += padding ? 0 : 1;
            // Example: frame[0] = 0.002 gives silence 0.0 and speech 1.0, and frame[0] = 0.001
            // gives silence 0.9 and speech about 0.1. Padding gives NaN for both, since 1 − NaN is
            // NaN.
            const double silence =
                padding ? std::numeric_limits<double>::quiet_NaN() : (frame[0] > energyThreshold ? 0.0 : 0.9);
            scores.setValueAt({0, i, 0}, silence);
            scores.setValueAt({0, i, 1}, 1 - silence);
            // Columns beyond the two scores are filled with NaN, so reading past them shows.
            for (std::int64_t k = 2; k < width_; ++k) scores.setValueAt({0, i, k}, std::numeric_limits<double>::quiet_NaN());
        }
        // Adds one entry per prediction after all rows are written, for example (1024, 98) for 98
        // real frames in the 1024 bucket.
        Buckets::add(bucket, filled);
    }

private:
    std::string name_;
    // Kept only to build the output description.
    platform::ml::MLMultiArrayDataType type_;
    std::int64_t width_;
};

// std::call_once keeps registration to one per process, even when called from many tests or
// threads. Each factory builds a fresh model from the parameters it is given.
inline void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ml::ScriptedModelRegistry::add("fsmn-preprocessor", [](const platform::ml::ScriptedParameters& p) {
            return std::make_unique<ScriptedFsmnPreprocessor>(p);
        });
        platform::ml::ScriptedModelRegistry::add("fsmn-scorer", [](const platform::ml::ScriptedParameters& p) {
            return std::make_unique<ScriptedFsmnScorer>(p);
        });
    });
}

}  // namespace fsmntest
