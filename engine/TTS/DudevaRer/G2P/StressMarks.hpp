#pragma once

#include <string>
#include <string_view>

// The stress marks of the French and Spanish phoneme strings: "ˈ" (U+02C8) and
// "ˌ" (U+02CC), standing directly before the stressed vowel.
namespace tessaro::StressMarks {

bool isMark(char32_t scalar);

// The phonemes without their stress marks.
std::string stripped(std::string_view phonemes);

}  // namespace tessaro::StressMarks
