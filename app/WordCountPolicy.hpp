#pragma once

#include <cstdint>
#include <string_view>

namespace quenly {

// The one rule by which a transcript's words are counted: every natural-language word
// token that holds a letter or a decimal digit outside an emoji counts once.
class TranscriptWordCount {
public:
    static std::int64_t count(std::string_view text);
};

}  // namespace quenly
