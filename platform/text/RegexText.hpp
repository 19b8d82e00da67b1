#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A text prepared for regular-expression matching: its UTF-16 form, which match
// ranges count in, and the UTF-8 byte offset of every UTF-16 position. Prepare a
// text once to run several patterns over it. Invalid UTF-8 reads as U+FFFD, and
// so does an unpaired surrogate in UTF-16 input.
class RegexText {
public:
    explicit RegexText(std::string_view utf8);
    explicit RegexText(std::u16string_view utf16);

    const std::u16string& utf16() const { return utf16_; }
    // The UTF-8 byte offset (in the text as given, or in its UTF-8 form for UTF-16
    // input) where the scalar at a UTF-16 offset, 0 to utf16().size(), starts. An
    // offset inside a surrogate pair maps to the pair's start.
    std::size_t utf8Offset(std::size_t utf16Offset) const { return utf8Offsets_.at(utf16Offset); }
    // Whether a user-perceived character (extended grapheme cluster) starts or ends
    // at this UTF-16 offset; 0 and the text's end always are.
    bool isGraphemeBoundary(std::size_t utf16Offset) const;

private:
    std::u16string utf16_;
    std::vector<std::size_t> utf8Offsets_;
};

}  // namespace platform::text
