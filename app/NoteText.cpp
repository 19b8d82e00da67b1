/*
 * Implements the note line-break rules. normalisedLineBreaks rewrites CR LF and lone CR in one
 * pass, singleLine builds on it, and isBlank relies on WhiteSpaceText trimming.
 */
#include "app/NoteText.hpp"

#include "app/WhiteSpaceText.hpp"

#include <algorithm>

namespace quenly {

std::string NoteText::normalisedLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            result += text[i];
            continue;
        }
        result += '\n';
        // A CR followed by LF emits one LF and skips the LF, so "a\r\nb" becomes "a\nb" and not
        // "a\n\nb".
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return result;
}

std::string NoteText::singleLine(std::string_view text) {
    std::string line = normalisedLineBreaks(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

bool NoteText::isBlank(std::string_view text) { return WhiteSpaceText::trimmed(text).empty(); }

}  // namespace quenly
