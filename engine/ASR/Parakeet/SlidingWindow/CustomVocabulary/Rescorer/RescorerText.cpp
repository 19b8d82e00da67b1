/*
 * Formats values for the rescorer's log lines: counts user-perceived characters, writes
 * fixed-point decimals either with printf precision or in shortest round-trip form, and joins a
 * range of words with single spaces.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaro::rescorer_text {
namespace {

template <typename T>
std::string shortestFixed(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 512> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    // On a conversion error the text is empty before ".0" is appended; a whole value like 3 gets
    // ".0", giving "3.0".
    std::string text(buffer.data(), error == std::errc{} ? end : buffer.data());
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string withDecimals(double value, const char* format) {
    std::array<char, 400> buffer{};
    // snprintf returns the length it wanted, which can exceed the buffer; the clamp keeps the
    // string within the bytes written, and a negative error result gives "".
    const int length = std::snprintf(buffer.data(), buffer.size(), format, value);
    return std::string(buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, 399)));
}

}  // namespace

// Pure ASCII without CR is counted by bytes. CR is excluded because CR LF forms one character.
// Otherwise the boundary list holds one more entry than there are clusters, so "héllo" counts 5.
std::size_t characterCount(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    if (ascii) return text.size();
    return platform::text::UnicodeText::graphemeBoundaries(text).size() - 1;
}

std::string twoDecimals(double value) { return withDecimals(value, "%.2f"); }
std::string fourDecimals(double value) { return withDecimals(value, "%.4f"); }

std::string plainDecimal(double value) { return shortestFixed(value); }
std::string plainDecimal(float value) { return shortestFixed(value); }

std::string lengthOnly(std::string_view text) { return "<" + std::to_string(characterCount(text)) + " characters>"; }

std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t count) {
    std::string text;
    // The range is clipped at the end of words: {a, b, c} with first 1 and count 5 gives "b c",
    // and a first past the end gives "".
    for (std::size_t i = first; i < first + count && i < words.size(); ++i) {
        if (i > first) text += ' ';
        text += words[i];
    }
    return text;
}

}  // namespace tessaro::rescorer_text
