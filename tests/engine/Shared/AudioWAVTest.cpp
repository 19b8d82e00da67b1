/*
 * Checks AudioWAV::data, which turns float samples into a mono 16-bit WAV image: a 44-byte header,
 * then one little-endian sample per input value, clipped to ±1, scaled by 32767 and truncated
 * toward zero, after an optional division by the peak magnitude.
 */
#include "engine/Shared/AudioWAV.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using tessaro::AudioWAV;

// Reads a little-endian 32-bit field; the top byte is widened to uint32_t first so shifting it by
// 24 cannot overflow a signed int.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// Samples follow the 44-byte header, two bytes each, low byte first.
std::int16_t sampleAt(const std::vector<std::uint8_t>& b, std::size_t index) {
    return static_cast<std::int16_t>(b[44 + 2 * index] | (b[45 + 2 * index] << 8));
}

TEST(AudioWAVTest, EmptyInputIsTheBareHeader) {
    const auto bytes = AudioWAV::data({}, 24000, false);
    const std::vector<std::uint8_t> expected{'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                             16, 0, 0, 0, 1, 0, 1, 0, 0xC0, 0x5D, 0, 0, 0x80, 0xBB, 0, 0,
                                             2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(AudioWAVTest, ClippingTruncationAndNormalisation) {
    // 0.5 × 32767 = 16383.5 truncates to 16383 and −2.0 clips to −32767; the size fields count 4
    // data bytes and 40 bytes for the rest of the file.
    const std::vector<float> samples{0.5f, -2.0f};
    auto plain = AudioWAV::data(samples, 16000, false);
    ASSERT_EQ(plain.size(), 48u);
    EXPECT_EQ(u32(plain, 4), 40u);
    EXPECT_EQ(u32(plain, 40), 4u);
    EXPECT_EQ(sampleAt(plain, 0), 16383);
    EXPECT_EQ(sampleAt(plain, 1), -32767);
    // Normalising divides by the peak 2.0: 0.25 × 32767 = 8191.75 gives 8191.
    auto normalised = AudioWAV::data(samples, 16000, true);
    EXPECT_EQ(sampleAt(normalised, 0), 8191);
    EXPECT_EQ(sampleAt(normalised, 1), -32767);

    // Values above 1 clip to 32767, NaN is written as 32767 too, and −0.0 gives 0.
    const std::vector<float> loud{1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, -0.0f};
    const auto bytes = AudioWAV::data(loud, 16000, false);
    EXPECT_EQ(sampleAt(bytes, 0), 32767);
    EXPECT_EQ(sampleAt(bytes, 1), 32767);
    EXPECT_EQ(sampleAt(bytes, 2), 32767);
    EXPECT_EQ(sampleAt(bytes, 3), -32767);
    EXPECT_EQ(sampleAt(bytes, 4), 0);
    // Not-a-number, first or later, is never the peak.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With NaN skipped the peak is 0.5, so 0.5 maps to 32767 and −0.25 to −0.5 × 32767 = −16383.5,
    // truncated to −16383.
    const auto peaked = AudioWAV::data(std::vector<float>{nan, 0.5f, nan, -0.25f}, 16000, true);
    EXPECT_EQ(sampleAt(peaked, 0), 32767);
    EXPECT_EQ(sampleAt(peaked, 1), 32767);
    EXPECT_EQ(sampleAt(peaked, 3), -16383);
    // Normalising all-zero audio leaves it alone.
    EXPECT_EQ(sampleAt(AudioWAV::data(std::vector<float>{0.0f}, 16000, true), 0), 0);
}

TEST(AudioWAVTest, FractionalRatesTruncate) {
    // The rate field truncates to 22050, but the following field is 2 × 22050.5 = 44101, truncated
    // only after the multiply.
    const auto bytes = AudioWAV::data({}, 22050.5, false);
    EXPECT_EQ(u32(bytes, 24), 22050u);
    EXPECT_EQ(u32(bytes, 28), 44101u);
}

TEST(AudioWAVTest, RatesOutsideTheHeaderAreRefused) {
    // 2147483648 is one past the largest signed 32-bit rate, while 2147483647.5 truncates to a
    // rate that still fits.
    for (double bad : {0.0, -1.0, double(NAN), double(INFINITY), 2147483648.0}) {
        EXPECT_THROW(AudioWAV::data({}, bad, false), std::invalid_argument) << bad;
    }
    EXPECT_NO_THROW(AudioWAV::data({}, 2147483647.5, false));
}

}  // namespace
