#pragma once

#include <string>

namespace quenly {

// Short length texts of cards, panel summaries and track rows. Negative or
// non-finite seconds count as 0.
namespace SoundFormatting {

// Whole minutes, rounded, at least one: 90 -> "2 min".
std::string minutes(double seconds);
// One track's length: 65 -> "1:05"; ten minutes or more -> "10 min".
std::string duration(double seconds);
// "Downloading 42%": the fraction in whole percent, cut toward zero; not finite shows 0,
// above 1 more than 100.
std::string downloading(double fraction);

}  // namespace SoundFormatting

}  // namespace quenly
