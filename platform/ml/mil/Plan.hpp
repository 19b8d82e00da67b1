#pragma once

#include "platform/ml/mil/Arena.hpp"
#include "platform/ml/mil/Ast.hpp"
#include "platform/ml/mil/OpCall.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ml::mil {

struct OpDefinition;
struct PlannedBlock;

// One op, resolved: arguments point at slots, outputs own new slots.
struct PlannedStep {
    const OpDefinition* definition = nullptr;
    std::string type;
    std::string name;  // the op's name attribute, or its first output
    SourcePosition position;
    std::vector<PlannedArgument> arguments;
    SlotList outputs;
    // Shared with the steps before it that declare the same types.
    std::shared_ptr<const std::vector<Type>> outputTypes;
    SlotList released;  // slots whose last reader is this step
    std::vector<PlannedBlock> blocks;  // cond: true and false; while_loop: condition and body
    // Why the op failed when it was folded at load; its predictions fail so
    // at once instead of running it again.
    std::string foldFailure;
};

// A nested block. It reads any slot of the enclosing scopes; its own values
// stay until the op that holds it finishes.
struct PlannedBlock {
    std::vector<int> inputs;
    std::vector<PlannedStep> steps;
    std::vector<int> outputs;
};

// A while_loop still running after this many iterations fails the prediction.
inline constexpr std::int64_t kMaxLoopIterations = 10'000'000;

struct PlannedValue {
    std::string name;
    int slot = 0;
    Type type;
};

// A function ready to run: immutable once built, so any number of predictions
// may run it at once. Constants (weights included) are evaluated here, and so
// are ops that read nothing but constants.
struct FunctionPlan {
    std::string name;
    int opset = 0;
    int slotCount = 0;
    std::vector<std::pair<int, Tensor>> constants;
    std::vector<PlannedValue> inputs;
    std::vector<PlannedValue> states;
    std::vector<PlannedValue> outputs;
    std::vector<PlannedStep> steps;
    std::vector<int> releasedAtStart;  // never-read inputs
    // Planned memory per input-shape signature, shared by every run.
    std::shared_ptr<ArenaCache> arenas = std::make_shared<ArenaCache>();
};

// Resolves a weight reference of the program to its elements.
using WeightLoader = std::function<Tensor(const BlobReference& reference, DType type, const Shape& shape)>;

// The version number of an opset name ("ios17" or "CoreML7"), or 0 when unknown.
int opsetVersion(const std::string& opset);

// Every op type of `program` (nested blocks included) that this backend cannot
// run, as "opset.type", sorted and without duplicates.
std::vector<std::string> unsupportedOps(const Program& program);

// Plans `function`. Throws ProgramError "displayName:line:column: ..." for
// undefined or redefined names, bad constants and weight references.
std::shared_ptr<const FunctionPlan> planFunction(const Function& function, const WeightLoader& weights,
                                                 const std::string& displayName);

// Called after each op of every prediction when set (debugging and tests).
struct OpTrace {
    const PlannedStep& step;
    const std::vector<const Tensor*>& outputs;
};
void setOpTraceHook(std::function<void(const OpTrace&)> hook);

// Runs `plan` on `inputs` (one tensor per plan input, in order). `state`
// gives the buffer of a state input by name. Throws ProgramError naming the
// failing op and its place.
std::vector<Tensor> runPlan(const FunctionPlan& plan, std::vector<Tensor> inputs,
                            const std::function<MLMultiArray&(const std::string&)>& state,
                            const std::string& displayName);

}  // namespace platform::ml::mil
