/*
 * Checks NumberFormatter::spellOut on one en_US_POSIX formatter. It expects English words for
 * values up to eighteen digits and numerals beyond that, and the same strings when eight threads
 * share the one const formatter.
 */
#include "platform/text/NumberFormatter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using platform::text::NumberFormatter;

TEST(NumberFormatterTest, SpellsOutWithTheNumberingRules) {
    const NumberFormatter posix("en_US_POSIX");
    // Values through 999,999,999,999,999,999 are expected in words and negatives take "minus".
    // From 10^18 the expected text is the grouped numeral.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "zero"},
        {5, "five"},
        {21, "twenty-one"},
        {105, "one hundred five"},
        {999, "nine hundred ninety-nine"},
        {1234, "one thousand two hundred thirty-four"},
        {1000000001, "one billion one"},
        {1000000000000007, "one quadrillion seven"},
        {-5, "minus five"},
        {999999999999999999, "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred "
                             "ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine thousand "
                             "nine hundred ninety-nine"},
        {1000000000000000000, "1,000,000,000,000,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
        // ICU's rules cannot negate the most negative number and fall back to the bare numeral.
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [value, words] : cases) EXPECT_EQ(posix.spellOut(value), words) << value;
}

TEST(NumberFormatterTest, SpellOutFromManyThreadsMatchesOneThread) {
    const NumberFormatter posix("en_US_POSIX");
    std::vector<std::string> expected;
    // Reference strings come from this thread first, for the values 0 to 199 times 997, up to
    // 198,403.
    for (std::int64_t value = 0; value < 200; ++value) expected.push_back(posix.spellOut(value * 997));
    std::vector<std::thread> threads;
    // One counter per thread, so each worker writes only its own slot and no lock is needed.
    std::vector<int> mismatches(8, 0);
    for (int thread = 0; thread < 8; ++thread) {
        // thread is captured by value so each worker keeps its own index. The formatter, the
        // expected table and the counters are shared by reference.
        threads.emplace_back([&, thread] {
            for (std::int64_t value = 0; value < 200; ++value) {
                if (posix.spellOut(value * 997) != expected[static_cast<std::size_t>(value)]) ++mismatches[thread];
            }
        });
    }
    // Joining before reading the counters makes every worker's writes visible here.
    for (auto& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}
