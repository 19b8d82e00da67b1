#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/text/UnicodeText.hpp"

#include <array>

namespace tessaro {

using platform::text::UnicodeText;

std::string StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(
    std::string_view text, const std::optional<std::string>& language) {
    const auto trimmed = UnicodeText::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::string(text);
    const auto first = UnicodeText::firstGraphemeCluster(trimmed);
    std::string tidy = UnicodeText::uppercased(first) + std::string(trimmed.substr(first.size()));
    static constexpr std::array<std::string_view, 7> terminals{".", "!", "?", "。", "！", "？", "…"};
    for (const auto terminal : terminals) {
        if (tidy.ends_with(terminal)) return tidy;
    }
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return tidy + (cjk ? "。" : ".");
}

std::string StreamingNemotronMultilingualAsrManager::languageDirectory(std::string_view code) {
    const auto lower = UnicodeText::lowercased(code);
    static constexpr std::array<std::string_view, 6> latin{"en", "es", "fr", "it", "pt", "de"};
    for (const auto prefix : latin) {
        if (lower.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

}  // namespace tessaro
