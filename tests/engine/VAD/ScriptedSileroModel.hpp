/*
 * Scripted model taking the float32 inputs audio_input [1, 4160], hidden_state [1, 128] and
 * cell_state [1, 128], used to drive the VAD engine in tests. Constructor parameters fix the
 * output names, shapes and type, the probability sequence and which call fails. predict numbers
 * its calls with an atomic counter and writes each declared output through one writer that skips
 * empty names. With recording on, each prediction copies its inputs and their array addresses into
 * SileroCalls, a process-wide list that tests drain with take. registerOnce adds the model under
 * "scripted-silero", and sileroFunction pairs that key with parameters.
 */
#pragma once

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModelDescription.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vadtest {

// What one prediction was handed.
struct SileroCall {
    // The three pointers are the addresses of the arrays handed to predict. The tests compare them
    // across calls to see whether the arrays were reused.
    const platform::ml::MLMultiArray* audioArray = nullptr;
    const platform::ml::MLMultiArray* hiddenArray = nullptr;
    const platform::ml::MLMultiArray* cellArray = nullptr;
    // Values are copied as floats at prediction time, so later writes into the engine's arrays
    // leave them unchanged.
    std::vector<float> audio;
    std::vector<float> hidden;
    std::vector<float> cell;
};

// Predictions of models made with "record" = "1", in order.
class SileroCalls {
public:
    static void add(SileroCall call) {
        std::lock_guard lock(mutex());
        calls().push_back(std::move(call));
    }
    // Returns every recorded call and empties the list, so a fixture that calls it in its
    // constructor starts each test from nothing.
    static std::vector<SileroCall> take() {
        std::lock_guard lock(mutex());
        return std::exchange(calls(), {});
    }

private:
    // Function-local statics shared by every model instance in the process.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<SileroCall>& calls() {
        static std::vector<SileroCall> instance;
        return instance;
    }
};

// A stand-in for the Silero model with its exact inputs. The probability is
// the next value of "probabilities" (the last one repeats), or without that
// list the chunk's first sample; each new state is the old one plus 1.
// Parameters rename outputs ("vadOutput", "hiddenOutput", "cellOutput"; empty
// leaves one out), shorten the hidden state ("hiddenCount"), switch outputs
// to "float16" ("outputType"), add a "decoy" [1, 1] output holding 0.5, and
// fail the prediction numbered "failAt" (from 0).
class ScriptedSileroModel : public platform::ml::ScriptedModel {
public:
    // Empty "probabilities" text parses to an empty list. failAt −1 never matches, because call
    // numbers start at 0. hiddenCount changes only the declared and written hidden output; the
    // hidden input stays 128 wide.
    explicit ScriptedSileroModel(const platform::ml::ScriptedParameters& parameters)
        : probabilities_(numbers(parameters.text("probabilities"))),
          vadOutput_(parameters.text("vadOutput", "vad_output")),
          hiddenOutput_(parameters.text("hiddenOutput", "new_hidden_state")),
          cellOutput_(parameters.text("cellOutput", "new_cell_state")),
          decoy_(parameters.text("decoy")),
          hiddenCount_(parameters.integer("hiddenCount", 128)),
          failAt_(parameters.integer("failAt", -1)),
          record_(parameters.text("record") == "1"),
          type_(parameters.text("outputType") == "float16" ? platform::ml::MLMultiArrayDataType::float16
                                                            : platform::ml::MLMultiArrayDataType::float32) {
        using platform::ml::multiArrayFeature;
        const auto f32 = platform::ml::MLMultiArrayDataType::float32;
        // The inputs are float32 whatever outputType says; only the outputs follow type_.
        description_.inputDescriptionsByName = {{"audio_input", multiArrayFeature("audio_input", f32, {1, 4160})},
                                                {"hidden_state", multiArrayFeature("hidden_state", f32, {1, 128})},
                                                {"cell_state", multiArrayFeature("cell_state", f32, {1, 128})}};
        // declare skips empty names. The decoy is therefore absent by default, and an empty
        // vadOutput, hiddenOutput or cellOutput drops that output.
        declare(vadOutput_, {1, 1});
        declare(hiddenOutput_, {1, hiddenCount_});
        declare(cellOutput_, {1, 128});
        declare(decoy_, {1, 1});
    }

    static void registerOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            platform::ml::ScriptedModelRegistry::add("scripted-silero", [](const platform::ml::ScriptedParameters& p) {
                return std::make_unique<ScriptedSileroModel>(p);
            });
        });
    }

    void predict(const platform::ml::MLFeatureProvider& inputs, platform::ml::MLState*,
                 platform::ml::MLPredictionOutputs& outputs) const override {
        // The counter also advances on the failing call. With failAt 1 and probabilities
        // "0.2,0.3,0.4", call 0 gives 0.2, call 1 throws and call 2 gives 0.4.
        const auto call = static_cast<std::int64_t>(calls_++);
        // Throwing before any input is read or recorded means a failed prediction leaves no
        // SileroCall entry.
        if (call == failAt_) {
            throw platform::ml::MLError(platform::ml::MLError::Code::missingInput, "The scripted prediction failed.");
        }
        const auto& audio = *inputs.featureValue("audio_input")->multiArrayValue();
        const auto& hidden = *inputs.featureValue("hidden_state")->multiArrayValue();
        const auto& cell = *inputs.featureValue("cell_state")->multiArrayValue();
        if (record_) SileroCalls::add({&audio, &hidden, &cell, values(audio), values(hidden), values(cell)});
        // Index 64 is the first sample after the 64 context values. With "0.1,0.9" the results are
        // 0.1, then 0.9 for every later call.
        const double probability =
            probabilities_.empty()
                ? audio.value(64)
                : probabilities_[std::min<std::size_t>(static_cast<std::size_t>(call), probabilities_.size() - 1)];
        write(outputs, vadOutput_, {1, 1}, [&](std::int64_t) { return probability; });
        // Each state value is its input plus 1. With hiddenCount 64, only the first 64 hidden
        // inputs are read.
        write(outputs, hiddenOutput_, {1, hiddenCount_}, [&](std::int64_t i) { return hidden.value(i) + 1; });
        write(outputs, cellOutput_, {1, 128}, [&](std::int64_t i) { return cell.value(i) + 1; });
        write(outputs, decoy_, {1, 1}, [](std::int64_t) { return 0.5; });
    }

private:
    // Splits on commas and parses each item with std::stod, which throws on text that is not a
    // number, including an empty item such as the middle of "0.1,,0.2". An empty string yields no
    // items.
    static std::vector<double> numbers(const std::string& list) {
        std::vector<double> parsed;
        std::stringstream stream(list);
        for (std::string item; std::getline(stream, item, ',');) parsed.push_back(std::stod(item));
        return parsed;
    }
    // Reads every element through value(i), whatever the array's storage type, and narrows it to
    // float.
    static std::vector<float> values(const platform::ml::MLMultiArray& array) {
        std::vector<float> copied;
        for (std::int64_t i = 0; i < array.count(); ++i) copied.push_back(static_cast<float>(array.value(i)));
        return copied;
    }
    void declare(const std::string& name, const platform::ml::MLShape& shape) {
        if (!name.empty()) description_.outputDescriptionsByName[name] = platform::ml::multiArrayFeature(name, type_, shape);
    }
    // The value function receives the flat element index, so states can be copied element by
    // element.
    template <class Value>
    void write(platform::ml::MLPredictionOutputs& outputs, const std::string& name, const platform::ml::MLShape& shape,
               Value value) const {
        if (name.empty()) return;
        auto& array = outputs.array(name, shape);
        for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value(i));
    }

    std::vector<double> probabilities_;
    std::string vadOutput_, hiddenOutput_, cellOutput_, decoy_;
    std::int64_t hiddenCount_;
    std::int64_t failAt_;
    bool record_;
    platform::ml::MLMultiArrayDataType type_;
    // Mutable because predict is const, and atomic so concurrent predictions get distinct call
    // numbers.
    mutable std::atomic<std::size_t> calls_{0};
};

// With no parameters, the probability is each chunk's first sample after the context.
inline platform::ml::ScriptedFunction sileroFunction(platform::ml::ScriptedParameters parameters = {}) {
    return {"scripted-silero", std::move(parameters)};
}

}  // namespace vadtest
