/*
 * Removes the two stress marks from a phoneme string by walking its Unicode scalars and
 * re-encoding every other scalar as UTF-8, in the original order.
 */
#include "engine/TTS/DudevaRer/G2P/StressMarks.hpp"

#include "platform/text/UnicodeText.hpp"

namespace tessaro::StressMarks {

using platform::text::UnicodeText;

bool isMark(char32_t scalar) { return scalar == U'ˈ' || scalar == U'ˌ'; }

std::string stripped(std::string_view phonemes) {
    std::string result;
    for (const char32_t scalar : UnicodeText::scalars(phonemes)) {
        if (!isMark(scalar)) UnicodeText::appendUtf8(result, scalar);
    }
    return result;
}

}  // namespace tessaro::StressMarks
