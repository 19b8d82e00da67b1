#include "engine/TTS/LuxTTS/LuxTtsTextLines.hpp"

namespace tessaro::LuxTtsTextLines {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\n' || (index > 0 && text[index - 1] == '\r')) continue;
        if (index > start) result.push_back(text.substr(start, index - start));
        start = index + 1;
    }
    if (start < text.size()) result.push_back(text.substr(start));
    return result;
}

}  // namespace tessaro::LuxTtsTextLines
