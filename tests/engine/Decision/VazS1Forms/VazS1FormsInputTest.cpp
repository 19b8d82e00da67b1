/*
 * Tests the scorer's input encoding, its output checks and its error texts. inputError and
 * outputError build an input or output and return the VazS1FormsError it throws, or nullopt, so
 * table rows can compare errors directly. The expectations pin down the encoding: 224 context ids
 * and 32 by 96 option ids, each byte stored plus one, with zero for padding and a mask of 32
 * entries. Outputs are checked in a fixed order before a softmax over the live logits only.
 */
#include "engine/Decision/VazS1Forms/VazS1FormsError.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsInput.hpp"
#include "engine/Decision/VazS1Forms/VazS1FormsOutput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using tessaro::VazS1FormsError;
using tessaro::VazS1FormsInput;
using tessaro::VazS1FormsOutput;

namespace {

// Only VazS1FormsError is caught; any other exception escapes and fails the test.
std::optional<VazS1FormsError> inputError(const std::string& context, const std::vector<std::string>& options) {
    try {
        VazS1FormsInput input(context, options);
    } catch (const VazS1FormsError& error) {
        return error;
    }
    return std::nullopt;
}

std::optional<VazS1FormsError> outputError(const std::vector<float>& logits, const std::vector<float>& raw, long long count) {
    try {
        VazS1FormsOutput output(logits, raw, count);
    } catch (const VazS1FormsError& error) {
        return error;
    }
    return std::nullopt;
}

// Pads to the 32 entries a model output holds.
std::vector<float> padded(std::vector<float> values) {
    values.resize(32, 0.0f);
    return values;
}

}  // namespace

TEST(VazS1FormsErrorTest, DescriptionsAreTheSystemsOwn) {
    EXPECT_STREQ(VazS1FormsError::invalidOptionCount(1).what(), "VAZ-S1-FORMS requires 2\u201332 options; received 1.");
    EXPECT_STREQ(VazS1FormsError::emptyOption(1).what(), "VAZ-S1-FORMS option 1 is empty.");
    EXPECT_STREQ(VazS1FormsError::invalidModel("x").what(), "Invalid VAZ-S1-FORMS model: x");
    EXPECT_STREQ(VazS1FormsError::invalidOutput("y").what(), "Invalid VAZ-S1-FORMS output: y");
    EXPECT_STREQ(VazS1FormsError::emptyContext().what(), "VAZ-S1-FORMS requires a nonempty context.");
    // Equality compares both the case and its argument: the same case with another index differs,
    // and so do two cases carrying the same text.
    EXPECT_EQ(VazS1FormsError::emptyOption(1), VazS1FormsError::emptyOption(1));
    EXPECT_FALSE(VazS1FormsError::emptyOption(1) == VazS1FormsError::emptyOption(2));
    EXPECT_FALSE(VazS1FormsError::invalidModel("1") == VazS1FormsError::invalidOutput("1"));
}

TEST(VazS1FormsInputTest, InputErrorsComeInTheirOrder) {
    const std::string longOption(300, 'x');
    const struct {
        std::string context;
        std::vector<std::string> options;
        VazS1FormsError expected;
    } rows[] = {
        {"", {}, VazS1FormsError::emptyContext()},
        {"", {"a", ""}, VazS1FormsError::emptyContext()},
        {"c", {"a"}, VazS1FormsError::invalidOptionCount(1)},
        {"c", std::vector<std::string>(33, "a"), VazS1FormsError::invalidOptionCount(33)},
        {"c", {"a", ""}, VazS1FormsError::emptyOption(1)},
        {"c", {longOption, "b", "", ""}, VazS1FormsError::emptyOption(2)},
    };
    // The rows fix the order of checks: an empty context comes before the option count, and the
    // count before empty options. emptyOption names the first empty index, 2 in the last row,
    // because a 300-byte option is cut rather than refused.
    for (const auto& row : rows) EXPECT_EQ(inputError(row.context, row.options), row.expected) << row.context;
    // A context of only spaces counts as nonempty.
    EXPECT_EQ(inputError("   ", {"a", "b"}), std::nullopt);
}

TEST(VazS1FormsInputTest, BytesAreStoredPlusOneAndCutAtTheLimits) {
    const std::string context224(224, 'a');
    // Exactly 224 bytes fits with no truncation, and the last id is 'a' + 1.
    const VazS1FormsInput exact(context224, {"x", "y"});
    EXPECT_FALSE(exact.contextWasTruncated);
    EXPECT_EQ(exact.contextIds.back(), 'a' + 1);

    // 225 context bytes are cut to 224. The 97-byte option fills its row up to index 95, so the
    // next option starts at 96, and a 96-byte option is not listed as cut.
    const VazS1FormsInput cut(context224 + "b", {std::string(97, 'o'), "y", std::string(96, 'z')});
    EXPECT_TRUE(cut.contextWasTruncated);
    EXPECT_EQ(cut.contextIds.size(), 224u);
    EXPECT_EQ(cut.truncatedOptionIndices, std::vector<int>{0});
    EXPECT_EQ(cut.optionIds[95], 'o' + 1);
    EXPECT_EQ(cut.optionIds[96], 'y' + 1);

    // A two-byte character across the limit is cut in the middle.
    const VazS1FormsInput split(std::string(223, 'a') + "\u00E9", {"x", "y"});
    // 223 'a' bytes plus the two bytes of é make 225, so the first byte 0xC3 is kept at index 223
    // as 0xC4 and the second byte is dropped.
    EXPECT_EQ(split.contextIds[223], 0xC3 + 1);
    EXPECT_TRUE(split.contextWasTruncated);

    const VazS1FormsInput bytes(std::string("\x00\xFF", 2), {"a", "b", "c"});
    // Byte 0 becomes 1 and byte 0xFF becomes 256, which leaves 0 for padding, as seen at index 2
    // after a two-byte context.
    EXPECT_EQ(bytes.contextIds[0], 1);
    EXPECT_EQ(bytes.contextIds[1], 256);
    EXPECT_EQ(bytes.contextIds[2], 0);
    EXPECT_EQ(bytes.optionIds.size(), 32u * 96u);
    for (std::size_t i = 3 * 96; i < bytes.optionIds.size(); ++i) ASSERT_EQ(bytes.optionIds[i], 0) << i;
    EXPECT_EQ(bytes.optionMask, (std::vector<std::int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The rows fix the order of checks: size, then nonfinite values, then range, then padding mass. In
// "range before padding", index 2 is padding holding 0.5, but the -1 at index 0 is reported first.
TEST(VazS1FormsOutputTest, OutputsAreCheckedInOrderThenSoftmaxed) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto error = VazS1FormsError::invalidOutput;
    const struct {
        const char* name;
        std::vector<float> logits;
        std::vector<float> raw;
        long long count;
        std::optional<VazS1FormsError> expected;
    } rows[] = {
        {"one option", padded({}), padded({}), 1, error("Unexpected output size")},
        {"33 options", padded({}), padded({}), 33, error("Unexpected output size")},
        {"31 logits", std::vector<float>(31), padded({}), 2, error("Unexpected output size")},
        {"NaN logit", padded({nan}), padded({2.0f}), 2, error("Model outputs contain a nonfinite value")},
        {"infinite probability", padded({}), padded({inf}), 2, error("Model outputs contain a nonfinite value")},
        {"negative probability", padded({}), padded({-0.1f}), 2, error("Probabilities must be between zero and one")},
        {"probability above one", padded({}), padded({1.5f}), 2, error("Probabilities must be between zero and one")},
        {"padding mass", padded({}), padded({0.5f, 0.5f, 0, 0, 0, 0.001f}), 4, error("Padded options received probability mass")},
        {"range before padding", padded({}), padded({-1.0f, 0, 0.5f}), 2, error("Probabilities must be between zero and one")},
        {"fine", padded({}), padded({0.5f, 0.5f}), 2, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(outputError(row.logits, row.raw, row.count), row.expected) << row.name;

    // Probabilities are recomputed from the logits, so equal logits give 0.5 each while the raw
    // values are kept as given; a tie selects the lowest index.
    const VazS1FormsOutput equal(padded({3.0f, 3.0f}), padded({0.4f, 0.6f}), 2);
    EXPECT_EQ(equal.probabilities, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(equal.selectedIndex, 0);
    EXPECT_EQ(equal.rawProbabilities, (std::vector<float>{0.4f, 0.6f}));

    // The 99 at index 3 lies past the count, so it is ignored and left out of logits. After
    // subtracting the maximum of 3, the sum is e^-2 + 1 + e^-1 ≈ 1.503, so index 1 gets about
    // 0.665.
    const VazS1FormsOutput chosen(padded({1.0f, 3.0f, 2.0f, 99.0f}), padded({0.2f, 0.3f, 0.5f}), 3);
    EXPECT_EQ(chosen.selectedIndex, 1);
    EXPECT_EQ(chosen.logits, (std::vector<float>{1.0f, 3.0f, 2.0f}));
    const double sum = std::exp(-2.0) + 1 + std::exp(-1.0);
    EXPECT_FLOAT_EQ(chosen.probabilities[0], static_cast<float>(std::exp(-2.0) / sum));
    EXPECT_FLOAT_EQ(chosen.probabilities[1], static_cast<float>(1 / sum));
}
