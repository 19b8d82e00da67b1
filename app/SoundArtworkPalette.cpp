/*
 * Gives a playlist id its cover colours: an id in the fixed table gets its own pair, and any other
 * id gets one of three fallback pairs chosen from its Unicode scalar sum.
 */
#include "app/SoundArtworkPalette.hpp"

#include "platform/text/UnicodeText.hpp"

#include <array>
#include <utility>

namespace quenly {
namespace {

constexpr std::array<std::pair<std::string_view, SoundArtworkPalette>, 8> fixedPalettes{{
    {"noise-white", {0xC9D3DE, 0x6B7A8C}},
    {"noise-pink", {0xF4AFC8, 0xB4467A}},
    {"noise-brown", {0xC08A5B, 0x4A2B18}},
    {"rain", {0x9DB4CF, 0x34506E}},
    {"ocean", {0x5CCBCB, 0x1B5487}},
    {"fire", {0xF7A44E, 0xA82A25}},
    {"night", {0x6670C9, 0x161936}},
    {"lofi", {0xC9A2EC, 0x5B3594}},
}};

constexpr std::array<SoundArtworkPalette, 3> fallbackPalettes{{
    {0x8FD3A8, 0x2C6B4F},
    {0xF2C572, 0x9A5A1E},
    {0x9FB3F5, 0x3A4A9C},
}};

}  // namespace

SoundArtworkPalette SoundArtworkPalette::forID(std::string_view id) {
    for (const auto& [fixedID, palette] : fixedPalettes) {
        if (fixedID == id) return palette;
    }
    std::int64_t sum = 0;
    for (const char32_t scalar : platform::text::UnicodeText::scalars(id)) sum += scalar;
    // The sum never goes negative, so the index is 0, 1 or 2; for "ab" the scalars 97 + 98 give
    // 195, and 195 % 3 is 0, the first fallback.
    return fallbackPalettes[static_cast<std::size_t>(sum % 3)];
}

}  // namespace quenly
