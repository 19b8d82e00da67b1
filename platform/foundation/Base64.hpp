#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The standard Base64 alphabet with "=" padding.
class Base64 {
public:
    enum class Decoding {
        strict,                   // padded groups of four, "=" only as the final padding
        ignoreUnknownCharacters,  // every character outside the alphabet and "=" is skipped first
    };

    static std::string encode(std::string_view bytes);
    // Absent when the text is not valid Base64 under the chosen rule.
    static std::optional<std::string> decode(std::string_view text, Decoding decoding = Decoding::strict);
};

}  // namespace platform::foundation
