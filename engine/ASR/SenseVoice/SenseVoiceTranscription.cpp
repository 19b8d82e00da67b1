/*
 * Removes "<|...|>" tags from a raw SenseVoice transcript in one left-to-right scan. Each tag's
 * inner text is kept in order, and the language is then chosen from those tags by checking them
 * against a fixed list of codes.
 */
#include "engine/ASR/SenseVoice/SenseVoiceTranscription.hpp"

#include <algorithm>
#include <array>

namespace tessaro {

namespace {

// These are the codes a tag is checked against. A tag that matches none of them is still kept, and
// it becomes the language when it is first and no tag matches.
constexpr std::array<std::string_view, 6> languages{"zh", "en", "yue", "ja", "ko", "nospeech"};

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Empty text, or text made only of spaces and tabs, gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

SenseVoiceTranscription SenseVoiceTranscription::fromRawText(std::string_view raw) {
    SenseVoiceTranscription transcription;
    std::string text;
    std::size_t position = 0;
    // A tag is "<|" then anything but "|" up to "|>"; a "|" inside means the
    // "<|" opens no tag, and the scan goes on after it.
    while (position < raw.size()) {
        const auto open = raw.find("<|", position);
        if (open == std::string_view::npos) break;
        const auto close = raw.find('|', open + 2);
        if (close == std::string_view::npos) break;
        // For "<|en|>hi", open is 0 and close is 4, and raw[5] is '>'. So "en" becomes a tag and
        // the scan resumes at 6.
        if (close + 1 < raw.size() && raw[close + 1] == '>') {
            text.append(raw.substr(position, open - position));
            transcription.tags.emplace_back(raw.substr(open + 2, close - open - 2));
            position = close + 2;
        } else {
            // Keeps the '<' as text and resumes one past it, so a later "<|" can still open a tag.
            text.append(raw.substr(position, open + 1 - position));
            position = open + 1;
        }
    }
    // Adds whatever follows the last tag, including an unmatched "<|" left behind by either break.
    text.append(raw.substr(std::min(position, raw.size())));
    transcription.text = trimmed(text);
    // A known code wins even when an unknown tag comes before it: the tags "Speech", "en" give the
    // language "en".
    const auto known = std::find_if(transcription.tags.begin(), transcription.tags.end(), [](const std::string& tag) {
        return std::find(languages.begin(), languages.end(), tag) != languages.end();
    });
    if (known != transcription.tags.end()) {
        transcription.language = *known;
    } else if (!transcription.tags.empty()) {
        transcription.language = transcription.tags.front();
    }
    return transcription;
}

}  // namespace tessaro
