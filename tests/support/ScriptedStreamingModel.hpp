#pragma once

#include "platform/ml/ScriptedModel.hpp"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the scripted models of the streaming recognisers share: outputs that
// can be left out or declared float16, calls counted under a log name, one
// scripted failure, and token scripts played per encoder frame.
namespace testsupport {

// Names as one bundle parameter: ",a,,b,".
std::string nameList(const std::set<std::string>& names);

// Parameters read: "omit" and "float16" (name lists), "log", and
// "failingModel" with "failAtCall" (the 1-based call of the model whose role
// is named that throws).
class CountedScriptedModel : public platform::ml::ScriptedModel {
protected:
    CountedScriptedModel(const platform::ml::ScriptedParameters& parameters, std::string role);

    void output(const std::string& name, platform::ml::MLMultiArrayDataType type, const platform::ml::MLShape& shape);
    void inputs(std::initializer_list<platform::ml::MLFeatureDescription> features);
    bool omits(const std::string& name) const;
    // The output to fill, or null when it is left out.
    platform::ml::MLMultiArray* array(platform::ml::MLPredictionOutputs& outputs, const std::string& name,
                                      const platform::ml::MLShape& shape) const;
    // Counts the call and throws when it is the scripted failure.
    void called() const;

private:
    std::string omit_;
    std::string float16_;
    std::string log_;
    std::string role_;
    std::int64_t failAt_;
    mutable std::atomic<std::int64_t> calls_{0};
};

// The multi-array of an input the runtime has checked.
const platform::ml::MLMultiArray& input(const platform::ml::MLFeatureProvider& inputs, const std::string& name);

// Calls of the models of `role` counted under `log`.
std::int64_t scriptedCallCount(const std::string& log, const std::string& role);

// Tokens by (first key, second key) of an encoder frame.
using FrameScript = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>>;
std::string scriptText(const FrameScript& script);

// The script's token for a step at a frame: the k-th listed, where k counts
// the tokens committed since the frame was first asked about; `blank` after
// them and for frames not listed. Playing allocates nothing, so long runs
// measure the recogniser's memory, not the script's.
class ScriptPlayer {
public:
    ScriptPlayer(const std::string& text, std::int64_t blank);

    std::int64_t token(std::int64_t first, std::int64_t second, std::int64_t committed) const;

private:
    struct Entry {
        std::vector<std::int64_t> tokens;
        mutable std::optional<std::int64_t> firstCommitted;  // guarded by mutex_
    };

    std::map<std::pair<std::int64_t, std::int64_t>, Entry> script_;
    std::int64_t blank_;
    mutable std::mutex mutex_;
};

}  // namespace testsupport
