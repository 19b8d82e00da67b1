#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// A SenseVoice transcript: the text without its "<|...|>" tags, the tags in
// order and the language they name.
struct SenseVoiceTranscription {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> tags;

    // Splits a raw transcript: the language is the first tag naming one the
    // model knows, else the first tag, else none.
    static SenseVoiceTranscription fromRawText(std::string_view raw);

    bool operator==(const SenseVoiceTranscription&) const = default;
};

}  // namespace tessaro
