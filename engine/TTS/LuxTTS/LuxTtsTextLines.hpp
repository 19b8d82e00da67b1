#pragma once

#include <string_view>
#include <vector>

namespace tessaro::LuxTtsTextLines {

// Hands each non-empty line of a LuxTTS text file to `visit`, in order. A line
// ends at a line feed that does not follow a carriage return: CR LF is one
// user-perceived character, so it stays inside its line.
template <typename Visit> void forEach(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    for (std::size_t index = text.find('\n'); index != std::string_view::npos; index = text.find('\n', index + 1)) {
        if (index > 0 && text[index - 1] == '\r') continue;
        if (index > start) visit(text.substr(start, index - start));
        start = index + 1;
    }
    if (start < text.size()) visit(text.substr(start));
}

// The non-empty lines, as forEach hands them.
std::vector<std::string_view> split(std::string_view text);

}  // namespace tessaro::LuxTtsTextLines
