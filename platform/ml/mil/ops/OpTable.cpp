/*
 * Builds one table from op type names to their definitions and answers lookups from it. const,
 * cond and while_loop are set here, each op family adds its own entries, and the two fast-kernel
 * registrations run after all the families.
 */
#include "platform/ml/mil/ops/OpTable.hpp"

#include "platform/ml/mil/Parallel.hpp"

namespace platform::ml::mil {

namespace {

void constant(OpCall& call) { call.setOutput(0, call.tensor("val")); }

// cond and while_loop reach this kernel only when run without their blocks.
void needsBlocks(OpCall& call) { call.fail("runs only with its blocks"); }

OpTable buildTable() {
    OpTable table;
    table["const"] = {constant, true, false};
    table["cond"] = {needsBlocks, false, false, nullptr, true};
    table["while_loop"] = {needsBlocks, false, false, nullptr, true};
    addElementwiseOps(table);
    addLinearOps(table);
    addReductionOps(table);
    addShapeOps(table);
    addCreationOps(table);
    addGatherScatterOps(table);
    addStateOps(table);
    addConvolutionOps(table);
    addNormalizationOps(table);
    addAttentionOps(table);
    addRecurrentOps(table);
    addCompressionOps(table);
    addResizingOps(table);
    addFastKernels(table);
    addFastTransposedConvolutionKernels(table);
    return table;
}

}  // namespace

Kernel OpDefinition::chosen() const { return fast != nullptr && !referenceKernels() ? fast : kernel; }

const OpDefinition* findOp(std::string_view type) {
    // Built on the first call only; the returned pointers stay valid for the rest of the run.
    static const OpTable table = buildTable();
    auto found = table.find(type);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace platform::ml::mil
