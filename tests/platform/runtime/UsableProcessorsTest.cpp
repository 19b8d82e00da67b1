/*
 * Checks how the usable processor count is derived. cappedByCpuQuota parses a quota-and-period
 * string and caps the count at quota divided by period, rounded up, ignoring any text that is not
 * two positive integers. usableProcessorCount follows the thread's affinity, and a default
 * ThreadPool sizes itself from that count.
 */
#include "platform/runtime/UsableProcessors.hpp"

#include "platform/runtime/ThreadPool.hpp"
#include "tests/support/OneProcessorAffinity.hpp"

#include <gtest/gtest.h>

using namespace platform::runtime;

namespace {

TEST(UsableProcessorsTest, ACpuQuotaCapsTheProcessorsRoundingUp) {
    struct Case {
        const char* cpuMax;
        unsigned processors;
        unsigned expected;
    };
    // Worked cases: 150000 over 100000 is 1.5 processors, rounded up to 2. 800000 over 100000 is
    // 8, but only 2 processors exist. max means no quota.
    const Case cases[] = {
        {"max 100000\n", 8, 8},
        {"200000 100000\n", 8, 2},
        {"150000 100000\n", 8, 2},
        {"100001 100000", 8, 2},
        {"50000 100000", 8, 1},
        {"1 100000", 8, 1},
        {"800000 100000", 2, 2},
        {"9223372036854775807 1", 8, 8},
        // Not a positive quota and period: no cap.
        {"", 8, 8},
        {"\n", 8, 8},
        {"max", 8, 8},
        {"150000", 8, 8},
        {"0 100000", 8, 8},
        {"-100000 100000", 8, 8},
        {"150000 0", 8, 8},
        {"150000 -100000", 8, 8},
        {"1.5 1", 8, 8},
        {"150000x 100000", 8, 8},
        {"150000 100000 1", 8, 8},
        {"99999999999999999999 100000", 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cappedByCpuQuota(c.cpuMax, c.processors), c.expected) << '"' << c.cpuMax << "\" over " << c.processors;
    }
}

TEST(UsableProcessorsTest, OneProcessorOfAffinityCountsOne) {
    const unsigned before = usableProcessorCount();
    {
        // The affinity is pinned for this scope only; afterwards the count is expected to return
        // to before.
        const testsupport::OneProcessorAffinity pinned;
        EXPECT_EQ(usableProcessorCount(), 1u);
    }
    EXPECT_EQ(usableProcessorCount(), before);
}

TEST(UsableProcessorsTest, AThreadPoolDefaultsToTheUsableProcessors) {
    const testsupport::OneProcessorAffinity pinned;
    const ThreadPool pool;
    EXPECT_EQ(pool.threadCount(), 1u);
}

}  // namespace
