// Ops on tensors with an axis of size 0, against what PyTorch gives for the
// same inputs (scripts/export-test-bundles records it in ops/zero_size.json):
// the same shape and values where PyTorch defines the result, a refusal where
// it refuses.
#include "ProgramTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace platform::ml::mil;

namespace {

// JSON has no NaN or infinity literals, so the recording writes them as strings. "nan" gives NaN,
// "inf" gives +∞, and any other string is read as -∞.
double recorded(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    const std::string text = value.get<std::string>();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    return text == "inf" ? INFINITY : -INFINITY;
}

Tensor tensorOf(const nlohmann::json& record) {
    const std::string dtype = record["dtype"];
    // Only int32 and bool are recognised by name; every other dtype string becomes fp32.
    const DType type = dtype == "int32" ? DType::int32 : dtype == "bool" ? DType::boolean : DType::fp32;
    Tensor result = Tensor::make(type, record["shape"].get<Shape>());
    const auto& data = record["data"];
    for (std::size_t i = 0; i < data.size(); ++i) result.setNumber(static_cast<std::int64_t>(i), recorded(data[i]));
    return result;
}

// Applies the same NaN, infinity and 1e-6 tolerance rules as the op tables.
void expectRecorded(const Tensor& actual, const nlohmann::json& expected) {
    EXPECT_EQ(actual.shape(), expected["shape"].get<Shape>());
    const auto& data = expected["data"];
    ASSERT_EQ(static_cast<std::size_t>(actual.count()), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double want = recorded(data[i]);
        const double got = actual.number(static_cast<std::int64_t>(i));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got)) << "element " << i;
        } else if (std::isinf(want)) {
            EXPECT_EQ(got, want) << "element " << i;
        } else {
            EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::fabs(want))) << "element " << i;
        }
    }
}

void runRecordedCases() {
    std::ifstream file(programtest::bundles() / "ops" / "zero_size.json");
    const auto cases = nlohmann::json::parse(file);
    // An empty recording would otherwise pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c["what"].get<std::string>());
        std::vector<Tensor> inputs;
        for (const auto& record : c["inputs"]) inputs.push_back(tensorOf(record));
        const std::string function = "func main<ios18>(" + c["params"].get<std::string>() + ") {\n" +
                                     c["body"].get<std::string>() + "\n} -> (y);";
        try {
            const auto results = programtest::run(function, inputs);
            // A record with a "refused" key must end in a ProgramError, so running to completion
            // fails it. For any other record, a ProgramError is the failure.
            if (c.contains("refused")) {
                ADD_FAILURE() << "ran, but PyTorch refuses";
            } else {
                expectRecorded(results[0], c["y"]);
            }
        } catch (const ProgramError& error) {
            if (!c.contains("refused")) ADD_FAILURE() << error.what();
        }
    }
}

TEST(ProgramZeroSizeOpsTest, OpsOnEmptyAxesFollowPyTorch) {
    // Runs the whole recording under both kernel sets and then restores the fast kernels for later
    // tests.
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference kernels" : "fast kernels");
        setReferenceKernels(reference);
        runRecordedCases();
    }
    setReferenceKernels(false);
}

}  // namespace
