#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tessaro {

// The steps both Chatterbox normalisers share, with their own replacement
// table and sentence ends.
class ChatterboxTextCleanup {
public:
    using Replacement = std::pair<std::string_view, std::string_view>;

    // What an empty text is spoken as.
    static constexpr std::string_view emptyTextSentence = "You need to add some text for me to talk.";

    // A lower-case first character upper-cased, white-space runs (and the ends)
    // collapsed to single spaces, the replacements applied in order, trailing
    // spaces removed, then "." appended unless the text is empty or ends with
    // one of `sentenceEnds`. An empty text gives `emptyTextSentence`; invalid
    // UTF-8 reads as U+FFFD.
    static std::string clean(std::string_view text, std::span<const Replacement> replacements,
                             std::span<const std::string_view> sentenceEnds);
};

}  // namespace tessaro
