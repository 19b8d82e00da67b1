// The backend's default thread count follows the processors the process may use.
#include "platform/ml/mil/Parallel.hpp"

#include "tests/support/OneProcessorAffinity.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ParallelDefaultThreadsTest, OneProcessorOfAffinityMeansOneThread) {
    const testsupport::OneProcessorAffinity pinned;
    EXPECT_EQ(platform::ml::mil::defaultThreadCount(), 1u);
}

}  // namespace
