#include "engine/TTS/Chatterbox/Tokenizer/AddedTokenCutter.hpp"

#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstddef>

namespace tessaro {

using platform::text::UnicodeText;

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// ASCII is its own canonical form; only the rest needs the normaliser.
std::string canonical(std::string_view character) {
    return isAscii(character) ? std::string(character) : UnicodeText::normalizeNfc(character);
}

}  // namespace

std::vector<AddedTokenCutter::Token> AddedTokenCutter::sortedLongestFirst(std::vector<Token> tokens) {
    std::vector<std::pair<std::size_t, Token>> counted;
    counted.reserve(tokens.size());
    for (Token& token : tokens) {
        const std::size_t characters = UnicodeText::graphemeBoundaries(token.content).size() - 1;
        counted.emplace_back(characters, std::move(token));
    }
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& left, const auto& right) { return left.first > right.first; });
    std::vector<Token> sorted;
    sorted.reserve(counted.size());
    for (auto& entry : counted) sorted.push_back(std::move(entry.second));
    return sorted;
}

AddedTokenCutter::AddedTokenCutter(const std::vector<Token>& tokens, std::string_view requiredFirst) {
    for (const Token& token : sortedLongestFirst(tokens)) {
        std::vector<std::string> characters = UnicodeText::graphemeClusters(token.content);
        if (characters.empty()) continue;
        if (!requiredFirst.empty() && characters.front() != canonical(requiredFirst)) continue;
        std::string first = characters.front();
        byFirstCharacter_[std::move(first)].push_back({std::move(characters), token.id});
    }
}

std::vector<AddedTokenCutter::Segment> AddedTokenCutter::cut(std::string_view text) const {
    std::vector<Segment> segments;
    if (byFirstCharacter_.empty()) {
        if (!text.empty()) segments.push_back({false, 0, text});
        return segments;
    }
    const std::vector<std::size_t> bounds = UnicodeText::graphemeBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    // Texts repeat their characters: each distinct one is normalised once.
    TextTable<std::string> canonicalOf;
    auto character = [&](std::size_t index) -> std::string_view {
        const std::string_view raw = text.substr(bounds[index], bounds[index + 1] - bounds[index]);
        if (isAscii(raw)) return raw;
        auto found = canonicalOf.find(raw);
        if (found == canonicalOf.end()) found = canonicalOf.emplace(raw, UnicodeText::normalizeNfc(raw)).first;
        return found->second;
    };
    auto matches = [&](const Candidate& candidate, std::size_t at) {
        if (at + candidate.characters.size() > count) return false;
        for (std::size_t k = 1; k < candidate.characters.size(); ++k) {
            if (character(at + k) != candidate.characters[k]) return false;
        }
        return true;
    };
    std::size_t bufferStart = 0;
    std::size_t index = 0;
    while (index < count) {
        const auto found = byFirstCharacter_.find(character(index));
        const Candidate* match = nullptr;
        if (found != byFirstCharacter_.end()) {
            for (const Candidate& candidate : found->second) {
                if (matches(candidate, index)) {
                    match = &candidate;
                    break;
                }
            }
        }
        if (!match) {
            ++index;
            continue;
        }
        if (bounds[index] > bufferStart) {
            segments.push_back({false, 0, text.substr(bufferStart, bounds[index] - bufferStart)});
        }
        segments.push_back({true, match->id, {}});
        index += match->characters.size();
        bufferStart = bounds[index];
    }
    if (text.size() > bufferStart) segments.push_back({false, 0, text.substr(bufferStart)});
    return segments;
}

}  // namespace tessaro
