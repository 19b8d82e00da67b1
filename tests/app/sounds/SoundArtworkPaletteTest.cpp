/*
 * Checks that SoundArtworkPalette::forID returns a fixed colour pair for each listed id. Any other
 * id gets one of three fallbacks, chosen by the sum of its Unicode scalar values modulo 3.
 */
#include "app/SoundArtworkPalette.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quenly {
namespace {

const SoundArtworkPalette fallback0{0x8FD3A8, 0x2C6B4F};
const SoundArtworkPalette fallback1{0xF2C572, 0x9A5A1E};
const SoundArtworkPalette fallback2{0x9FB3F5, 0x3A4A9C};

TEST(SoundArtworkPalette, KnownIdsGetTheirFixedColours) {
    EXPECT_EQ(SoundArtworkPalette::forID("noise-brown"), (SoundArtworkPalette{0xC08A5B, 0x4A2B18}));
    EXPECT_EQ(SoundArtworkPalette::forID("lofi"), (SoundArtworkPalette{0xC9A2EC, 0x5B3594}));
    EXPECT_EQ(SoundArtworkPalette::forID("ocean"), (SoundArtworkPalette{0x5CCBCB, 0x1B5487}));
}

// Worked sums: "abc" is 97 + 98 + 99 = 294, remainder 0, and "abd" and "abe" step the remainder to
// 1 and 2. Summing the UTF-8 bytes of the decomposed form (101 + 204 + 129 = 434) would give
// remainder 2 instead of 0.
TEST(SoundArtworkPalette, OtherIdsPickAFallbackByTheirScalarSum) {
    const std::vector<std::pair<std::string, SoundArtworkPalette>> cases{
        {"Rain", fallback1},  // no fixed entry: matching is exact; 394 % 3 = 1
        {"", fallback0},
        {"abc", fallback0},
        {"abd", fallback1},
        {"abe", fallback2},
        {"\u00E9", fallback2},    // precomposed é: one scalar, 233
        {"e\u0301", fallback0},   // decomposed: 101 + 769, not its UTF-8 bytes
    };
    for (const auto& [id, palette] : cases) EXPECT_EQ(SoundArtworkPalette::forID(id), palette) << id;
}

}  // namespace
}  // namespace quenly
