#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// Cleans a vocabulary text from a file and names what looks unusual about it.
class VocabularyTermSanitizer {
public:
    struct Result {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    // Removes whitespace other than " " only when the text holds a control
    // character; otherwise the text passes unchanged with its warnings.
    static Result sanitize(std::string_view text);
};

}  // namespace tessaro
