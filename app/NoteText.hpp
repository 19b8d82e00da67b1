#pragma once

#include <string>
#include <string_view>

namespace quenly {

// The line-break rules that daily notes store and show their texts by.
struct NoteText {
    // CR LF and lone CR become LF.
    static std::string normalisedLineBreaks(std::string_view text);
    // One line: the normalised line breaks become spaces.
    static std::string singleLine(std::string_view text);
    // Only white space and line breaks, or nothing.
    static bool isBlank(std::string_view text);
};

}  // namespace quenly
