#include "engine/TTS/Shared/SampleReservation.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace reservation = tessaro::SampleReservation;

namespace {

const std::size_t largest = std::vector<float>().max_size();

}  // namespace

TEST(SampleReservationTest, ExpectedRemainderFollowsTheRateSoFar) {
    struct Case {
        std::size_t samplesDone, unitsDone, unitsLeft;
        double fixedAhead;
        std::size_t expected;
    };
    const Case cases[] = {
        {1200, 24, 48, 0, 2400},     // 50 per unit
        {1000, 3, 1, 0, 334},        // rounded up
        {1000, 3, 0, 2205, 2205},    // only what is known ahead
        {0, 0, 10, 0, 0},            // no rate before any unit
        {1200, 24, 48, 4410, 6810},  // the silences still to come
        {largest, 1, 2, 0, largest}, // saturates
        {10, 1, 1, 1e300, largest},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(reservation::expectedRemainder(row.samplesDone, row.unitsDone, row.unitsLeft, row.fixedAhead),
                  row.expected)
            << row.samplesDone << " " << row.unitsDone << " " << row.unitsLeft;
    }
}

// A result that grows to its estimate is allocated once, with one piece to spare.
TEST(SampleReservationTest, GrowsOnceForTheExpectedRest) {
    std::vector<float> samples;
    reservation::reserveAhead(samples, 100, 900);
    EXPECT_EQ(samples.capacity(), 1100u);
    const float* storage = samples.data();
    for (int piece = 0; piece < 11; ++piece) {
        reservation::reserveAhead(samples, 100, 0);
        samples.insert(samples.end(), 100, 1.0f);
    }
    EXPECT_EQ(samples.data(), storage);
    EXPECT_EQ(samples.size(), 1100u);
}

// Past an estimate that was too low, the rest is reserved again from there.
TEST(SampleReservationTest, ReservesAgainWhenTheEstimateFallsShort) {
    std::vector<float> samples(50, 1.0f);
    samples.shrink_to_fit();
    reservation::reserveAhead(samples, 10, 200);
    EXPECT_EQ(samples.capacity(), 50u + 10 + 200 + 10);
    EXPECT_EQ(samples, std::vector<float>(50, 1.0f));
}

// Room beyond a vector's size is not asked for: the append fails as it would have.
TEST(SampleReservationTest, NothingIsReservedBeyondAVectorsSize) {
    std::vector<float> samples(4, 2.0f);
    samples.shrink_to_fit();
    for (const auto& [incoming, after] : {std::pair{largest, std::size_t{0}}, std::pair{std::size_t{4}, largest - 4}}) {
        reservation::reserveAhead(samples, incoming, after);
        EXPECT_EQ(samples.capacity(), 4u) << incoming << " " << after;
    }
}
