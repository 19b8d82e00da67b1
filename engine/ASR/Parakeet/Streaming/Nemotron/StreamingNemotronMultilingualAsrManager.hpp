#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaro {

// The multilingual Nemotron cache-aware streaming recogniser.
class StreamingNemotronMultilingualAsrManager {
public:
    // The final text with its first character upper-cased and a full stop
    // added when it ends in none: "。" for Chinese and Japanese. A text of
    // white space alone comes back unchanged.
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

    // The repository's family folder of a language code: "latin" for the
    // codes beginning (in any case) with en, es, fr, it, pt or de, else
    // "multilingual".
    static std::string languageDirectory(std::string_view code);
};

}  // namespace tessaro
