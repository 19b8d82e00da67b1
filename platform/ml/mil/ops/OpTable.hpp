#pragma once

#include "platform/ml/mil/OpCall.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::ml::mil {

using Kernel = void (*)(OpCall&);

struct OpDefinition {
    Kernel kernel = nullptr;
    // Evaluated once while the program is planned (const, compressed weights).
    bool atLoad = false;
    // Touches a state: never moved or dropped.
    bool sideEffect = false;
    // A faster kernel with the same results within fp32 rounding; the
    // reference kernel runs when it is absent or reference kernels are asked for.
    Kernel fast = nullptr;
    // cond and while_loop: run by the executor with their blocks.
    bool controlFlow = false;

    Kernel chosen() const;
};

// Looked up by string_view for every op of every program planned.
struct OpNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using OpTable = std::unordered_map<std::string, OpDefinition, OpNameHash, std::equal_to<>>;

// The op families; each adds its ops to the table.
void addElementwiseOps(OpTable& table);
void addLinearOps(OpTable& table);
void addReductionOps(OpTable& table);
void addShapeOps(OpTable& table);
void addCreationOps(OpTable& table);
void addGatherScatterOps(OpTable& table);
void addStateOps(OpTable& table);
void addConvolutionOps(OpTable& table);
void addNormalizationOps(OpTable& table);
void addAttentionOps(OpTable& table);
void addRecurrentOps(OpTable& table);
void addCompressionOps(OpTable& table);
void addResizingOps(OpTable& table);

void addFastKernels(OpTable& table);
void addFastTransposedConvolutionKernels(OpTable& table);

// Every op this backend runs; null for an unknown type.
const OpDefinition* findOp(std::string_view type);

}  // namespace platform::ml::mil
