#pragma once

#include <string_view>
#include <vector>

namespace tessaro::LuxTtsTextLines {

// The non-empty lines of a LuxTTS text file. A line ends at a line feed that
// does not follow a carriage return: CR LF is one user-perceived character,
// so it stays inside its line.
std::vector<std::string_view> split(std::string_view text);

}  // namespace tessaro::LuxTtsTextLines
