/*
 * Runs MIL programs with cond and while_loop blocks through programtest::runCases and checks y's
 * shape and values for each branch taken, for loops of zero and several iterations whose values
 * change shape, and for blocks that read values from enclosing scopes. A second test hands
 * malformed block structures to programtest::expectProgramErrors and expects each to be refused
 * with its message.
 */
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

using namespace platform::ml::mil;
using programtest::OpCase;
using programtest::runCases;
using programtest::tensor;

namespace {

// Counts i up to n while doubling x and growing a list by one element per turn.
const std::string kLoop = R"(
tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];
tensor<fp32, [1]> seed = const()[val = tensor<fp32, [1]>([1])];
tensor<int32, [1]> i_end, tensor<fp32, [?]> y = while_loop(loop_vars = (zero, seed)) (tensor<int32, [1]> i, tensor<fp32, [?]> v) {
    tensor<bool, [1]> more = less(x = i, y = n);
} -> (more) (tensor<int32, [1]> i, tensor<fp32, [?]> v) {
    tensor<int32, [1]> next = add(x = i, y = int32(1));
    tensor<fp32, [?]> doubled = mul(x = v, y = scale);
    tensor<fp32, [?]> grown = concat(values = (doubled, tensor<fp32, [1]>([0])), axis = int32(0));
} -> (next, grown);)";

TEST(ProgramControlFlowTest, BranchesLoopsAndOuterValues) {
    // The true block returns a times 10; the false block is empty and returns the outer a
    // unchanged.
    const std::string condParams = "tensor<bool, []> p, tensor<fp32, [2]> a";
    const std::string cond = R"(tensor<fp32, [2]> y = cond(pred = p) {
    tensor<fp32, [2]> t = mul(x = a, y = fp32(10));
} -> (t) {
} -> (a);)";
    const std::string loopParams = "tensor<int32, [1]> n, tensor<fp32, []> scale";
    // Each case gives a name, parameters, body and inputs, then y's expected shape and values.
    // With n = 3 and scale = 2, kLoop turns v from [1] into [2, 0], [4, 0, 0] and [8, 0, 0, 0],
    // stopping at i = 3; with n = 0 the condition fails at once and y keeps the seed [1]. In the
    // nested case scale = 3 > 1 picks the +2 branch, so i runs 0, 2, 4, 6 and stops because 6 is
    // not less than 5.
    runCases({
        {"cond takes the true block, which reads an outer value", condParams, cond,
         {tensor(DType::boolean, {}, {1}), tensor(DType::fp32, {2}, {1, 2})}, {2}, {10, 20}},
        {"cond takes the false block", condParams, cond, {tensor(DType::boolean, {}, {0}), tensor(DType::fp32, {2}, {1, 2})}, {2}, {1, 2}},
        {"a loop of zero iterations returns its initial values", loopParams, kLoop,
         {tensor(DType::int32, {1}, {0}), tensor(DType::fp32, {}, {2})}, {1}, {1}},
        {"loop values change shape between iterations", loopParams, kLoop,
         {tensor(DType::int32, {1}, {3}), tensor(DType::fp32, {}, {2})}, {4}, {8, 0, 0, 0}},
        {"nested blocks read values two scopes out", "tensor<int32, [1]> n, tensor<fp32, []> scale",
         R"(tensor<int32, [1]> zero = const()[val = tensor<int32, [1]>([0])];
tensor<int32, [1]> y = while_loop(loop_vars = (zero)) (tensor<int32, [1]> i) {
    tensor<bool, [1]> more = less(x = i, y = n);
} -> (more) (tensor<int32, [1]> i) {
    bool big = greater(x = scale, y = fp32(1));
    tensor<int32, [1]> step = cond(pred = big) {
        tensor<int32, [1]> two = add(x = i, y = int32(2));
    } -> (two) {
        tensor<int32, [1]> one = add(x = i, y = int32(1));
    } -> (one);
} -> (step);)",
         {tensor(DType::int32, {1}, {5}), tensor(DType::fp32, {}, {3})}, {1}, {6}},
    });
}

TEST(ProgramControlFlowTest, MalformedBlocksAreRefusedWhenPlanned) {
    // Each pair is a body and a fragment of the error that planning must raise for it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tensor<fp32, [1]> y = cond(pred = p) { } -> (a);", "cond needs a true and a false block"},
        {"tensor<fp32, [1]> y = while_loop(loop_vars = (a)) (tensor<fp32, [1]> v) { } -> (v, v) (tensor<fp32, [1]> v) { } -> (v);",
         "while_loop's blocks must take one input per loop variable"},
        {"tensor<fp32, [1]> y = relu(x = a) { } -> (a);", "'relu' takes no blocks"},
    };
    // Valid inputs p = true and a = [1] are supplied, so the block structure is the only thing to
    // refuse.
    programtest::expectProgramErrors(cases, "bool p, tensor<fp32, [1]> a",
                                     {tensor(DType::boolean, {}, {1}), tensor(DType::fp32, {1}, {1})});
}

}  // namespace
