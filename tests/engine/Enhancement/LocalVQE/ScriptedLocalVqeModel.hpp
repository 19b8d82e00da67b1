/*
 * Provides a scripted model shaped like LocalVQE for engine tests, registered under
 * "scripted-localvqe". Its parameters choose which inputs and outputs it declares. Each prediction
 * writes the mic signal delayed by 256 samples and halved, and returns the next delay state. Two
 * process-wide recorders sit beside it: Latch can hold predictions inside predict until the test
 * opens it, and StateStorage logs which in_delay and out_delay buffers each prediction touched. A
 * test calls registerOnce, then Latch::close and StateStorage::clear before running, then release
 * and passed or taken afterward.
 */
#pragma once

#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vqetest {

// Holds predictions of models made with "latch" = "1" until opened.
class Latch {
public:
    // Resets the waiting count and tags so each test starts from zero. Any pass after this blocks
    // until release.
    static void close() {
        std::lock_guard lock(mutex());
        open() = false;
        waiting() = 0;
        tags().clear();
    }
    // Leaves the latch open until the next close, so passes that arrive later return at once.
    static void release() {
        std::lock_guard lock(mutex());
        open() = true;
        changed().notify_all();
    }
    // Predictions that passed, by their first mic value.
    static std::vector<double> passed() {
        std::lock_guard lock(mutex());
        return tags();
    }
    // Records the tag and bumps the count before blocking, so passed() already lists held
    // predictions and awaitWaiter wakes. When the latch is open it still records, then returns
    // immediately. The count is only ever reset by close, never decremented.
    static void pass(double tag) {
        std::unique_lock lock(mutex());
        tags().push_back(tag);
        ++waiting();
        changed().notify_all();
        changed().wait(lock, [] { return open(); });
    }
    // Blocks until a prediction waits at the latch.
    static void awaitWaiter() {
        // Because waiting only resets in close, this returns at once if any prediction has passed
        // since the last close.
        std::unique_lock lock(mutex());
        changed().wait(lock, [] { return waiting() > 0; });
    }

private:
    // Function-local statics give one shared instance per process without an out-of-line
    // definition in this header.
    static std::mutex& mutex() { static std::mutex m; return m; }
    static std::condition_variable& changed() { static std::condition_variable c; return c; }
    // Starts open, so models built with "latch" but no prior close never block.
    static bool& open() { static bool o = true; return o; }
    static int& waiting() { static int w = 0; return w; }
    static std::vector<double>& tags() { static std::vector<double> t; return t; }
};

// Where each prediction found its "in_delay" and put its "out_delay".
class StateStorage {
public:
    static void clear() {
        std::lock_guard lock(mutex());
        seen().clear();
    }
    // Called once per successful prediction with the addresses of the in_delay data read and the
    // out_delay data written.
    static void add(const void* input, const void* output) {
        std::lock_guard lock(mutex());
        seen().emplace_back(input, output);
    }
    // Returns a copy taken under the lock, so the caller can compare addresses while predictions
    // continue.
    static std::vector<std::pair<const void*, const void*>> taken() {
        std::lock_guard lock(mutex());
        return seen();
    }

private:
    static std::mutex& mutex() { static std::mutex m; return m; }
    static std::vector<std::pair<const void*, const void*>>& seen() {
        static std::vector<std::pair<const void*, const void*>> s;
        return s;
    }
};

// "mic"/"ref" of "block" samples (shape "shape", default [1, block]); state
// "in_delay"/"out_delay" of 256 values; "enhanced" = the mic delayed by 256
// samples × 0.5. Variants: "noRef", "micValues" (mic size differing from
// ref), "orphanState" (an in_ without out_), "noState", "enhancedCount"
// (a short output), "outputType" = "float16", "latch", "failOn" (a mic
// whose first value is this fails the prediction).
class ScriptedLocalVqeModel : public platform::ml::ScriptedModel {
public:
    // failOn defaults to NaN, which compares unequal to every value, so no prediction fails unless
    // the parameter is set.
    explicit ScriptedLocalVqeModel(const platform::ml::ScriptedParameters& p)
        : block_(p.integer("block", 256)),
          enhancedCount_(p.integer("enhancedCount", block_)),
          latch_(p.text("latch") == "1"),
          failOn_(p.number("failOn", std::numeric_limits<double>::quiet_NaN())),
          type_(p.text("outputType") == "float16" ? platform::ml::MLMultiArrayDataType::float16
                                                   : platform::ml::MLMultiArrayDataType::float32) {
        using platform::ml::multiArrayFeature;
        const auto f32 = platform::ml::MLMultiArrayDataType::float32;
        platform::ml::MLShape shape{1, block_};
        // Only the exact text "1,16,256" changes the shape; any other value keeps {1, block}.
        if (p.text("shape") == "1,16,256") shape = {1, 16, 256};
        auto& in = description_.inputDescriptionsByName;
        auto& out = description_.outputDescriptionsByName;
        const std::int64_t micValues = p.integer("micValues", block_);
        // When micValues differs from block, mic gets a flat {1, micValues} and ignores "shape",
        // while ref keeps it.
        in["mic"] = multiArrayFeature("mic", f32, micValues == block_ ? shape : platform::ml::MLShape{1, micValues});
        if (p.text("noRef") != "1") in["ref"] = multiArrayFeature("ref", f32, shape);
        // noState drops in_delay and out_delay together. orphanState instead adds an input with no
        // matching output.
        if (p.text("noState") != "1") {
            in["in_delay"] = multiArrayFeature("in_delay", f32, {1, 256});
            out["out_delay"] = multiArrayFeature("out_delay", f32, {1, 256});
        }
        if (p.text("orphanState") == "1") in["in_orphan"] = multiArrayFeature("in_orphan", f32, {1, 4});
        // Only this output uses the configured element type and length; out_delay stays float32
        // with 256 values.
        out["enhanced"] = multiArrayFeature("enhanced", type_, {1, enhancedCount_});
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        const auto& mic = *inputs.featureValue("mic")->multiArrayValue();
        // Passes the latch before the failOn check, so a failing prediction is still recorded and
        // can be held.
        if (latch_) Latch::pass(mic.value(0));
        if (mic.value(0) == failOn_) throw std::runtime_error("scripted failure");
        const auto& delay = *inputs.featureValue("in_delay")->multiArrayValue();
        // The delay line followed by the block: sample j of it.
        const auto line = [&](std::int64_t j) { return j < 256 ? delay.value(j) : mic.value(j - 256); };
        auto& enhanced = outputs.array("enhanced", {1, enhancedCount_});
        // enhanced[k] is 0.5 × line(k). With 256 outputs only the delay is read, e.g. enhanced[10]
        // = 0.5 × in_delay[10], which is the mic from 256 samples earlier.
        for (std::int64_t k = 0; k < enhancedCount_; ++k) enhanced.setValue(k, 0.5 * line(k));
        auto& next = outputs.array("out_delay", {1, 256});
        // Keeps the last 256 samples of the line. With block 256, out_delay[j] = mic[j]; with
        // block 16, out_delay is in_delay[16..255] followed by mic[0..15].
        for (std::int64_t j = 0; j < 256; ++j) next.setValue(j, line(block_ + j));
        // Reached only after both outputs are written, so a prediction that throws records
        // nothing.
        StateStorage::add(delay.dataPointer(), next.dataPointer());
    }

private:
    std::int64_t block_;
    // May differ from block_ to produce a short output.
    std::int64_t enhancedCount_;
    bool latch_;
    // NaN unless "failOn" is given.
    double failOn_;
    platform::ml::MLMultiArrayDataType type_;
};

// call_once adds the factory a single time per process, so every test can call this freely.
inline void registerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ml::ScriptedModelRegistry::add("scripted-localvqe", [](const platform::ml::ScriptedParameters& p) {
            return std::make_unique<ScriptedLocalVqeModel>(p);
        });
    });
}

}  // namespace vqetest
