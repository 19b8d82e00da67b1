/*
 * Checks that CLocaleNumber::parseFloat returns a float only when the whole text is a number with
 * a dot as its decimal point, and nullopt otherwise.
 */
#include "platform/text/CLocaleNumber.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace platform::text {
namespace {

TEST(CLocaleNumberTest, ReadsTheWholeText) {
    // Exponent and hexadecimal forms parse. A space at either end, a comma, an empty text, letters
    // or an embedded NUL after "1" give nullopt.
    const struct { std::string text; std::optional<float> expected; } cases[] = {
        {"1e1", 10.0f}, {"0x1p1", 2.0f}, {"-2.5", -2.5f}, {"+.5", 0.5f}, {"1.5 ", std::nullopt},
        {" 1.5", std::nullopt}, {"", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt},
        {std::string("1\0" "2", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CLocaleNumber::parseFloat(c.text), c.expected) << c.text;
    // Infinity and NaN are checked by class, since NaN never compares equal and would fail
    // EXPECT_EQ.
    EXPECT_TRUE(std::isinf(*CLocaleNumber::parseFloat("-inf")));
    EXPECT_TRUE(std::isnan(*CLocaleNumber::parseFloat("nan")));
}

}  // namespace
}  // namespace platform::text
