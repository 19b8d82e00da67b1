// Planned memory for repeated runs with fixed input shapes.
#include "ProgramTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace platform::ml::mil;
using programtest::tensor;
using programtest::values;

namespace {

// a dies where b is made and b where c is made, so c may take a's memory.
const char* const kProgram = R"(program(1.3)
{
func main<ios18>(tensor<fp32, [2, 3]> x) {
    tensor<fp32, [2, 3]> a = mul(x = x, y = fp32(2));
    tensor<fp32, [2, 3]> b = add(x = a, y = fp32(1));
    tensor<fp32, [2, 3]> c = mul(x = b, y = b);
    tensor<fp32, [2, 3]> y = sub(x = c, y = x);
} -> (y);
}
)";

// Mirrors the program: a = 2x, b = a + 1, c = b*b, y = c - x, giving (2x+1)^2 - x. For example, x
// = 1 gives 9 - 1 = 8.
std::vector<double> expectedFor(const std::vector<double>& x) {
    std::vector<double> y;
    for (double v : x) y.push_back((2 * v + 1) * (2 * v + 1) - v);
    return y;
}

class ArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto program = parseProgram(kProgram);
        // The program reads no weights, so the blob loader only needs to return an empty Tensor.
        plan_ = planFunction(program.functions.front(), [](const BlobReference&, DType, const Shape&) -> Tensor { return {}; }, "model.mil");
    }
    // Clears the trace hook so a test that fails midway does not leave its callback installed for
    // later tests.
    void TearDown() override { setOpTraceHook(nullptr); }

    Tensor run(std::initializer_list<double> x) {
        return runPlan(*plan_, {tensor(DType::fp32, {2, 3}, x)}, nullptr, "model.mil").front();
    }

    // Each value's storage address in one run.
    std::map<std::string, const void*> addresses(std::initializer_list<double> x) {
        std::map<std::string, const void*> seen;
        // Records the storage address of each step's first output, keyed by the step's name.
        setOpTraceHook([&](const OpTrace& trace) { seen[trace.step.name] = trace.outputs.front()->data(); });
        run(x);
        setOpTraceHook(nullptr);
        return seen;
    }

    std::shared_ptr<const FunctionPlan> plan_;
};

// The first run records the plan, and later runs place a, b and c at the same addresses every
// time.
TEST_F(ArenaTest, LaterRunsReuseThePlannedMemoryAndKeepEarlierResults) {
    const Tensor first = run({1, 2, 3, 4, 5, 6});
    const auto second = addresses({0, 0, 0, 0, 0, 0});
    const auto third = addresses({0, 0, 0, 0, 0, 0});
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(second.at(name), third.at(name)) << name;
    // c reuses a's memory, while b, which is live at the same time as a, does not.
    EXPECT_EQ(second.at("c"), second.at("a"));
    EXPECT_NE(second.at("b"), second.at("a"));
    const Tensor fourth = run({-1, -2, -3, 0.5, 0, 7});
    // The first result is still correct after later runs reused the planned memory.
    EXPECT_EQ(values(first), expectedFor({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(fourth), expectedFor({-1, -2, -3, 0.5, 0, 7}));
}

TEST_F(ArenaTest, ValuesHeldPastTheirLastUseAreNeverOverwritten) {
    run({1, 1, 1, 1, 1, 1});
    run({1, 1, 1, 1, 1, 1});
    std::vector<Tensor> kept;
    setOpTraceHook([&](const OpTrace& trace) {
        // Holds on to a's tensor past its last use in the program.
        if (trace.step.name == "a") kept.push_back(*trace.outputs.front());
    });
    const Tensor y = run({1, 2, 3, 4, 5, 6});
    setOpTraceHook(nullptr);
    const Tensor later = run({9, 9, 9, 9, 9, 9});
    ASSERT_EQ(kept.size(), 1u);
    // a = 2x for x = 1..6; a later run must not have overwritten it.
    EXPECT_EQ(values(kept.front()), (std::vector<double>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(values(y), expectedFor({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(later), expectedFor({9, 9, 9, 9, 9, 9}));
}

TEST_F(ArenaTest, ResultsReuseTheStorageOfDroppedResultsOnly) {
    run({1, 1, 1, 1, 1, 1});
    // Only the data address of this result is kept; the Tensor itself is dropped at once.
    const void* dropped = run({1, 1, 1, 1, 1, 1}).data();
    const Tensor reused = run({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(reused.data(), dropped);
    const Tensor held = run({6, 5, 4, 3, 2, 1});
    // A result that is still held is not handed out again.
    EXPECT_NE(held.data(), reused.data());
    EXPECT_EQ(values(reused), expectedFor({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values(held), expectedFor({6, 5, 4, 3, 2, 1}));
    // A result may outlive its plan.
    plan_.reset();
    EXPECT_EQ(values(held), expectedFor({6, 5, 4, 3, 2, 1}));
}

// A failed prediction saw only part of the program: planning from it would
// make every later run leave the plan and fall back to the heap.
TEST_F(ArenaTest, AFailedFirstRunLeavesTheNextRunToRecord) {
    const auto program = parseProgram(R"(program(1.3)
{
func main<ios18>(tensor<fp32, [2, 3]> x, tensor<int32, [1]> i) {
    tensor<fp32, [2, 3]> a = mul(x = x, y = fp32(2))[name = string("a")];
    tensor<fp32, [2, 3]> b = add(x = a, y = x)[name = string("b")];
    tensor<fp32, [1, 3]> g = gather(x = b, indices = i, validate_indices = bool(true))[name = string("g")];
    tensor<fp32, [1, 3]> y = mul(x = g, y = g);
} -> (y);
}
)");
    const auto plan = planFunction(program.functions.front(), [](const BlobReference&, DType, const Shape&) -> Tensor { return {}; }, "model.mil");
    auto run = [&](int index) {
        return runPlan(*plan, {tensor(DType::fp32, {2, 3}, {1, 2, 3, 4, 5, 6}), tensor(DType::int32, {1}, {double(index)})}, nullptr,
                       "model.mil")
            .front();
    };
    // Index 7 is out of range for the 2 rows of b, so gather fails partway through the first run.
    EXPECT_THROW(run(7), ProgramError);
    run(1);
    std::map<std::string, const void*> seen;
    setOpTraceHook([&](const OpTrace& trace) { seen[trace.step.name] = trace.outputs.front()->data(); });
    const Tensor y = run(1);
    setOpTraceHook(nullptr);
    // b = 2x + x = 3x, so row 1 of b is {12, 15, 18}, and squaring gives {144, 225, 324}.
    EXPECT_EQ(values(y), (std::vector<double>{144, 225, 324}));
    // Planned tensors of 24 bytes sit 64 bytes apart in one buffer; heap blocks cannot.
    const auto distance = static_cast<const char*>(seen.at("b")) - static_cast<const char*>(seen.at("a"));
    EXPECT_EQ(std::abs(distance), 64);
}

// The extent ? lets the input length vary. Lengths 2 and 5 alternate three times, and each must
// produce y = 2x + x = 3x.
TEST_F(ArenaTest, EachInputShapeHasItsOwnPlan) {
    const auto program = parseProgram(R"(program(1.3)
{
func main<ios18>(tensor<fp32, [?]> x) {
    tensor<fp32, [?]> a = mul(x = x, y = fp32(2));
    tensor<fp32, [?]> y = add(x = a, y = x);
} -> (y);
}
)");
    const auto plan = planFunction(program.functions.front(), [](const BlobReference&, DType, const Shape&) -> Tensor { return {}; }, "model.mil");
    auto run = [&](std::initializer_list<double> x) {
        return values(runPlan(*plan, {tensor(DType::fp32, {static_cast<std::int64_t>(x.size())}, x)}, nullptr, "model.mil").front());
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(run({1, 2}), (std::vector<double>{3, 6}));
        EXPECT_EQ(run({1, 2, 3, 4, 5}), (std::vector<double>{3, 6, 9, 12, 15}));
    }
}

}  // namespace
