#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A stretch of text with one style.
struct InlineRun {
    std::string text;
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    std::optional<std::string> link = std::nullopt;  // the destination, exactly as written

    bool operator==(const InlineRun&) const = default;
};

// Inline Markdown only: emphasis, strong emphasis, code spans, inline links and backslash
// escapes. Block syntax, white space and line breaks stay as typed; an image shows its alt
// text and nothing is loaded. Time and memory are linear in the text's length.
struct InlineMarkdown {
    // Neighbouring runs never share a style. Throws std::invalid_argument for text that is
    // not UTF-8.
    static std::vector<InlineRun> runs(std::string_view text);
};

}  // namespace platform::text
