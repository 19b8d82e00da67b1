// Sentence splitting lives apart from the rest of the manager so that it
// builds alone (the fuzz target compiles only this file).
#include "engine/TTS/Duravuv/DuravuvManager.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;

// A sentence ends after one of these characters only when whitespace follows it, so "3.5" stays
// whole.
bool isSentenceEnd(std::string_view character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

// Only spaces and tabs are cut; a string made of nothing else yields an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<std::string> DuravuvManager::sentences(std::string_view text) {
    std::vector<std::string> raw;
    std::string current;
    std::string_view last;
    // After a break, any further whitespace is dropped, so the next sentence does not start with
    // it.
    bool skippingWhitespace = false;
    const std::string wellFormed = TextCharacters::wellFormed(text);
    TextCharacters::forEachCharacter(wellFormed, [&](std::string_view character) {
        const char32_t first = TextCharacters::firstScalar(character);
        const bool whitespace = UnicodeScalar::isWhiteSpace(first);
        if (skippingWhitespace && whitespace) return;
        skippingWhitespace = false;
        // A newline always breaks, and other whitespace breaks only right after a sentence end.
        // For example, "Hi. Yes!\nNo" gives "Hi.", "Yes!" and "No".
        if (UnicodeScalar::isNewline(first) || (whitespace && isSentenceEnd(last))) {
            raw.push_back(std::move(current));
            current.clear();
            last = {};
            skippingWhitespace = true;
            return;
        }
        current += character;
        last = character;
    });
    // The final piece has no break after it and is added here. Pieces that are empty after
    // trimming are dropped below.
    raw.push_back(std::move(current));
    std::vector<std::string> result;
    for (const auto& sentence : raw) {
        const auto trimmed = trimSpacesAndTabs(sentence);
        if (!trimmed.empty()) result.emplace_back(trimmed);
    }
    return result;
}

}  // namespace tessaro
