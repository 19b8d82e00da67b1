/*
 * Tests SampleRing, a float ring whose write and read move only as many samples as fit or are
 * available and return that count, and whose readable and writable report its fill. One test
 * checks capacity rounding, partial transfers and wrap-around. The other streams 200000 numbered
 * samples from a writer thread to a reading thread to check their order.
 */
#include "platform/audio/SampleRing.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace {

using platform::audio::SampleRing;

TEST(SampleRingTest, MovesWhatFitsAndWrapsAround) {
    SampleRing ring(6);  // rounded up to 8
    std::vector<float> in(10);
    std::iota(in.begin(), in.end(), 1.0f);
    // Only 8 of the 10 fit, and write returns the count it took, not the count asked.
    EXPECT_EQ(ring.write(in.data(), 10), 8u);
    EXPECT_EQ(ring.writable(), 0u);
    std::vector<float> out(10, 0.0f);
    EXPECT_EQ(ring.read(out.data(), 5), 5u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{1, 2, 3, 4, 5}));
    // After 5 reads, 2 more samples land in freed slots, wrapping past the end of storage.
    EXPECT_EQ(ring.write(in.data() + 8, 2), 2u);
    EXPECT_EQ(ring.readable(), 5u);
    EXPECT_EQ(ring.read(out.data(), 10), 5u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5), (std::vector<float>{6, 7, 8, 9, 10}));
    EXPECT_EQ(ring.read(out.data(), 1), 0u);
    EXPECT_EQ(ring.write(in.data(), 0), 0u);
}

TEST(SampleRingTest, OneWriterAndOneReaderSeeEverySampleInOrder) {
    SampleRing ring(64);
    constexpr int total = 200'000;
    std::thread writer([&] {
        std::vector<float> chunk(37);
        for (int next = 0; next < total;) {
            const int n = std::min<int>(37, total - next);
            for (int i = 0; i < n; ++i) chunk[i] = static_cast<float>(next + i);
            // Advances only by what write accepted and retries the rest while the ring is full.
            next += static_cast<int>(ring.write(chunk.data(), n));
        }
    });
    std::vector<float> chunk(23);
    int expected = 0;
    bool ordered = true;
    while (expected < total) {
        const auto n = ring.read(chunk.data(), chunk.size());
        // One mismatch latches ordered to false, but reading goes on so the writer can finish and
        // be joined.
        for (std::size_t i = 0; i < n; ++i) ordered = ordered && chunk[i] == static_cast<float>(expected++);
    }
    writer.join();
    EXPECT_TRUE(ordered);
}

}  // namespace
