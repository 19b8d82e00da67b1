#pragma once

#include <string_view>
#include <vector>

namespace quenly {

// Splitting and trimming UTF-8 text at Unicode White_Space (spaces, tabs, line breaks and
// the other separators).
class WhiteSpaceText {
public:
    // The non-empty pieces between white space, in order.
    static std::vector<std::string_view> split(std::string_view text);
    static std::string_view trimmed(std::string_view text);
};

}  // namespace quenly
