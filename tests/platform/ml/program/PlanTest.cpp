// Planning: ops that read only constants run once, while the program is planned.
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

using namespace platform::ml::mil;
using programtest::tensor;
using programtest::values;

namespace {

// Each test plans a body inside a fixed function main<ios18> whose input x is fp32 [2, 3] and
// whose output must be y, then runs it once on x = [1, 2, 3, 4, 5, 6] while a trace hook records
// each op type that executes.
class PlanTest : public ::testing::Test {
protected:
    // Clears the hook so it cannot outlive the vector that a test's lambda captured by reference.
    void TearDown() override { setOpTraceHook(nullptr); }

    std::shared_ptr<const FunctionPlan> plan(const std::string& body) {
        const auto program = parseProgram("program(1.3)\n{\nfunc main<ios18>(tensor<fp32, [2, 3]> x) {\n" + body + "\n} -> (y);\n}\n");
        // The weight loader answers any request with an empty tensor; none of the bodies here
        // names a weight file.
        return planFunction(program.functions.front(), [](const BlobReference&, DType, const Shape&) -> Tensor { return {}; }, "model.mil");
    }

    // The op types a prediction runs, and its result.
    std::vector<double> run(const FunctionPlan& plan, std::vector<std::string>& ran) {
        setOpTraceHook([&](const OpTrace& trace) { ran.push_back(trace.step.type); });
        return values(runPlan(plan, {tensor(DType::fp32, {2, 3}, {1, 2, 3, 4, 5, 6})}, nullptr, "model.mil").front());
    }
};

TEST_F(PlanTest, AChainOfConstantOpsRunsOnceWhilePlanning) {
    const auto folded = plan(
        "tensor<fp32, [3, 2]> c = const()[val = tensor<fp32, [3, 2]>([1, 2, 3, 4, 5, 6])];\n"
        "tensor<fp32, [2, 3]> t = transpose(x = c, perm = tensor<int32, [2]>([1, 0]));\n"
        "tensor<fp32, [2, 3]> s = mul(x = t, y = fp32(10));\n"
        "tensor<fp32, [2, 3]> y = add(x = x, y = s);");
    std::vector<std::string> ran;
    // c transposed is [[1, 3, 5], [2, 4, 6]], times 10 is [[10, 30, 50], [20, 40, 60]], and adding
    // x gives 11, 32, 53, 24, 45, 66.
    EXPECT_EQ(run(*folded, ran), (std::vector<double>{11, 32, 53, 24, 45, 66}));
    // Only the op that reads x runs per prediction, because const, transpose and mul were folded
    // during planning.
    EXPECT_EQ(ran, std::vector<std::string>{"add"});
    // The transposed values are read by no prediction, so the plan keeps only the product.
    EXPECT_EQ(folded->constants.size(), 1u);
}

TEST_F(PlanTest, AConstantOpThatFailsFailsEachPredictionAsBefore) {
    // reshape asks for 8 elements from 6, so its fold fails; planning must still return a plan and
    // leave the failure to each prediction.
    const auto failing = plan(
        "tensor<fp32, [3, 2]> c = const()[val = tensor<fp32, [3, 2]>([1, 2, 3, 4, 5, 6])];\n"
        "tensor<fp32, [4, 2]> r = reshape(x = c, shape = tensor<int32, [2]>([4, 2]));\n"
        "tensor<fp32, [2, 3]> y = add(x = x, y = fp32(1));");
    std::vector<std::string> ran;
    try {
        run(*failing, ran);
        ADD_FAILURE() << "the reshape ran";
    } catch (const ProgramError& error) {
        // The error names the op by its output name and its type.
        EXPECT_NE(std::string(error.what()).find("'r' (reshape)"), std::string::npos) << error.what();
    }
}

TEST_F(PlanTest, OpsOfAnInputStillRunInEachPrediction) {
    const auto plain = plan(
        "tensor<fp32, [2, 3]> a = mul(x = x, y = fp32(2));\n"
        "tensor<fp32, [2, 3]> y = add(x = a, y = fp32(1));");
    std::vector<std::string> ran;
    EXPECT_EQ(run(*plain, ran), (std::vector<double>{3, 5, 7, 9, 11, 13}));
    // Both ops depend on x, so neither folds: 1 to 6 doubled plus 1 gives 3 to 13.
    EXPECT_EQ(ran, (std::vector<std::string>{"mul", "add"}));
}

}  // namespace
