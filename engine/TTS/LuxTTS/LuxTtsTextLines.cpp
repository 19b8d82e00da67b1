/*
 * Collects the non-empty lines that forEach visits as views into `text`, so the caller's text must
 * outlive the returned vector.
 */
#include "engine/TTS/LuxTTS/LuxTtsTextLines.hpp"

namespace tessaro::LuxTtsTextLines {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> result;
    forEach(text, [&](std::string_view line) { result.push_back(line); });
    return result;
}

}  // namespace tessaro::LuxTtsTextLines
