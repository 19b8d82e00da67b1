#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// A scripted g2pW classifier with the real model's inputs ("input_ids",
// "attention_mask", "token_type_ids" int32 [1, 512], "target_position" int32
// [1]) and one output, "logits" [1, labelCount] unless renamed. The logits of a
// run are the table's row for its target position (zeros elsewhere). Inputs
// that break the contract (a mask or type ids that do not match the ids, a
// target outside the real tokens) fail the prediction, as do the runs the
// options tell to fail.
namespace testsupport {

struct G2pwScriptedOptions {
    std::map<std::int32_t, std::vector<double>> logitsByTarget{};
    std::int64_t labelCount = 4;
    std::string logitsType = "float32";  // "float64", "float16" or "int32"
    std::string logitsName = "logits";
    bool fails = false;
    std::int32_t failAt = -1;  // the target position whose run fails
};

// Writes a bundle (normally ".../g2pw.mlmodelc") that MLModel::load reads.
void writeG2pwScriptedBundle(const std::filesystem::path& bundle, const G2pwScriptedOptions& options = {});

// Predictions of every scripted g2pW model since the process started, and the
// target positions and input ids they were given, in order.
struct G2pwScriptedRun {
    std::int32_t targetPosition = 0;
    std::vector<std::int32_t> inputIds;
};
std::vector<G2pwScriptedRun> g2pwScriptedRuns();
void clearG2pwScriptedRuns();

}  // namespace testsupport
