/*
 * Checks platform::dsp::matrixProduct on row-major float matrices. A small product is worked by
 * hand into a pre-filled buffer, and a larger product computed on four threads at once must equal
 * a single-threaded run exactly.
 */
#include "platform/dsp/MatrixProduct.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(MatrixProduct, MultipliesRowMajorMatricesAndOverwritesTheResult) {
    const std::vector<float> a{1, 2, 3, 4, 5, 6};                 // 2 x 3
    const std::vector<float> b{7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 3 x 4
    // Pre-filled with 99 so that any accumulation into the old contents would show. For example,
    // out[0] = 1·7 + 2·11 + 3·15 = 74.
    std::vector<float> out(8, 99.0f);
    platform::dsp::matrixProduct(a.data(), b.data(), out.data(), 2, 3, 4);
    EXPECT_EQ(out, (std::vector<float>{74, 80, 86, 92, 173, 188, 203, 218}));
}

TEST(MatrixProduct, GivesTheSameBitsOnSeveralThreads) {
    std::vector<float> a(22 * 20);
    std::vector<float> b(20 * 4001);
    for (std::size_t index = 0; index < a.size(); ++index) a[index] = 0.01f * static_cast<float>(index % 97) - 0.3f;
    for (std::size_t index = 0; index < b.size(); ++index) b[index] = 0.001f * static_cast<float>(index % 331) - 0.1f;
    std::vector<float> expected(22 * 4001);
    platform::dsp::matrixProduct(a.data(), b.data(), expected.data(), 22, 20, 4001);
    // Each thread writes only its own result vector, while all threads read the same `a` and `b`.
    std::vector<std::vector<float>> results(4, std::vector<float>(expected.size()));
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { platform::dsp::matrixProduct(a.data(), b.data(), result.data(), 22, 20, 4001); });
    }
    for (auto& thread : threads) thread.join();
    // Exact float equality, so any thread-dependent order of summation would fail here.
    for (const auto& result : results) EXPECT_EQ(result, expected);
}
