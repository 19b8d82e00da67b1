/*
 * Shared helpers for the program tests. tensor and values move numbers into and out of tensors in
 * flat order, and run parses, plans and runs one function given as text. runCases drives tables of
 * OpCase rows through run under both kernel sets and compares output y within a tolerance.
 * expectProgramErrors does the same for bodies that must fail with a given message. packedInts and
 * compiledData build encoded fields and a fixed binary container on top of the ProtoWire helpers.
 */
#pragma once

#include "platform/ml/mil/Parallel.hpp"
#include "platform/ml/mil/Parser.hpp"
#include "platform/ml/mil/Plan.hpp"
#include "tests/support/ProtoWire.hpp"

#include <cstdint>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace programtest {

using platform::ml::mil::DType;
using platform::ml::mil::Shape;
using platform::ml::mil::Tensor;

// The path comes from the QUENLY_TEST_BUNDLES macro, which the build has to define for this header
// to compile.
inline std::filesystem::path bundles() { return QUENLY_TEST_BUNDLES; }

// Values are written in flat order from index 0, so the list is expected to hold as many numbers
// as shape has elements.
inline Tensor tensor(DType type, Shape shape, std::initializer_list<double> values) {
    Tensor result = Tensor::make(type, std::move(shape));
    std::int64_t index = 0;
    for (double value : values) result.setNumber(index++, value);
    return result;
}

// Reads every element back as a double, in the same flat order that tensor() writes them.
inline std::vector<double> values(const Tensor& tensor) {
    std::vector<double> result;
    for (std::int64_t i = 0; i < tensor.count(); ++i) result.push_back(tensor.number(i));
    return result;
}

// Plans and runs one function given as text (statements and all).
inline std::vector<Tensor> run(const std::string& function, std::vector<Tensor> inputs) {
    // The text is wrapped in a program(1.3) block, and only the first function is planned.
    const auto program = platform::ml::mil::parseProgram("program(1.3)\n{\n" + function + "\n}\n");
    const auto plan = platform::ml::mil::planFunction(
        program.functions.front(),
        [](const platform::ml::mil::BlobReference&, DType, const Shape&) -> Tensor {
            throw platform::ml::mil::ProgramError("no weights here");
        },
        "model.mil");
    return platform::ml::mil::runPlan(*plan, std::move(inputs), nullptr, "model.mil");
}

// Each body, in a function over `params` given `inputs`, fails to plan or run
// with an error that contains its message.
inline void expectProgramErrors(const std::vector<std::pair<std::string, std::string>>& cases,
                                const std::string& params = "", const std::vector<Tensor>& inputs = {}) {
    // Only ProgramError counts as the expected failure; any other exception escapes and fails the
    // test. A body that runs without error is reported through ADD_FAILURE, and the message is
    // matched as a substring.
    for (const auto& [body, message] : cases) {
        try {
            run("func main<ios18>(" + params + ") {\n" + body + "\n} -> (y);", inputs);
            ADD_FAILURE() << body;
        } catch (const platform::ml::mil::ProgramError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

// One row of an op table: a function body over `params`, its inputs and the
// expected shape and values of its output "y".
struct OpCase {
    // Label shown through SCOPED_TRACE when the row fails.
    const char* what;
    std::string params;
    std::string body;
    std::vector<Tensor> inputs;
    Shape shape;
    // Expected values of y in flat order. NaN and infinities are matched by kind rather than by
    // distance.
    std::vector<double> expected;
};

inline void runCasesOnce(const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string function = "func main<ios18>(" + c.params + ") {\n" + c.body + "\n} -> (y);";
        std::vector<Tensor> results;
        try {
            // A ProgramError fails just this row and moves on to the next. The ASSERT_EQ on
            // element count below is fatal and returns from the whole loop, skipping the remaining
            // rows.
            results = run(function, c.inputs);
        } catch (const platform::ml::mil::ProgramError& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        // Every function ends in -> (y), so results[0] is y wherever y falls among an op's
        // outputs.
        EXPECT_EQ(results[0].shape(), c.shape);
        const auto actual = values(results[0]);
        ASSERT_EQ(actual.size(), c.expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(actual[i])) << "element " << i;
            } else if (std::isinf(c.expected[i])) {
                EXPECT_EQ(actual[i], c.expected[i]) << "element " << i;
            } else {
                // The tolerance is 1e-6 absolute up to magnitude 1 and relative above it: an
                // expected 54 allows 5.4e-5.
                EXPECT_NEAR(actual[i], c.expected[i], 1e-6 * std::max(1.0, std::fabs(c.expected[i]))) << "element " << i;
            }
        }
    }
}

// Runs every row with the fast kernels and again with the reference kernels.
inline void runCases(const std::vector<OpCase>& cases) {
    // setReferenceKernels is a global switch, so it is put back to the fast kernels afterwards for
    // the tests that follow.
    for (bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "reference kernels" : "fast kernels");
        platform::ml::mil::setReferenceKernels(reference);
        runCasesOnce(cases);
    }
    platform::ml::mil::setReferenceKernels(false);
}

using testsupport::fieldBytes;
using testsupport::fieldVarint;
using testsupport::varint;

// Each value, negatives included, is cast to uint64 before it is encoded as a varint. The joined
// varints go to fieldBytes under the given field number.
inline std::string packedInts(std::uint32_t number, std::initializer_list<std::int64_t> values) {
    std::string body;
    for (std::int64_t value : values) body += varint(static_cast<std::uint64_t>(value));
    return fieldBytes(number, body);
}

// The container around a description message.
inline std::string compiledData(const std::string& payload) {
    // Builds an 83-byte zeroed header: tag 502 in the first four bytes, name length 7 at offset
    // 28, the name at 36 to 42, the byte 9 at 43, and the payload length in the eight bytes at 75.
    // Those eight bytes end exactly where the payload begins. memcpy stores the integers in host
    // byte order, and all other header bytes stay zero.
    std::string out(76 + 7, '\0');
    const std::uint32_t tag = 502;
    const std::uint64_t nameLength = 7;
    const std::uint64_t payloadLength = payload.size();
    std::memcpy(out.data(), &tag, 4);
    std::memcpy(out.data() + 28, &nameLength, 8);
    std::memcpy(out.data() + 36, "generic", 7);
    out[43] = 9;
    std::memcpy(out.data() + 75, &payloadLength, 8);
    return out + payload;
}

}  // namespace programtest
