#include "engine/TTS/Chatterbox/Tokenizer/AddedTokenCutter.hpp"

#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cstddef>

namespace tessaro {

using platform::text::UnicodeText;

namespace {

// ASCII is its own canonical form; only the rest needs the normaliser.
std::string canonical(std::string_view character) {
    return TextCharacters::isAscii(character) ? std::string(character) : UnicodeText::normalizeNfc(character);
}

// Segments long texts in windows so that their character boundaries stay small
// and reused. Between two ASCII bytes other than CR LF the characters always
// break, whatever surrounds them, so a window may end there; and segmenting
// again from any boundary finds the same boundaries after it.
constexpr std::size_t initialWindowBytes = 64 * 1024;

std::size_t safeBreakFrom(std::string_view text, std::size_t from) {
    for (std::size_t end = std::max<std::size_t>(from, 1); end < text.size(); ++end) {
        if (TextCharacters::detail::isAsciiBoundary(text, end)) return end;
    }
    return text.size();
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

// Texts repeat their characters: each distinct one is normalised once.
class AddedTokenCutter::CanonicalCharacters {
public:
    std::string_view operator()(std::string_view raw) {
        if (TextCharacters::isAscii(raw)) return raw;
        auto found = canonicalOf_.find(raw);
        if (found == canonicalOf_.end()) found = canonicalOf_.emplace(raw, UnicodeText::normalizeNfc(raw)).first;
        return found->second;
    }

private:
    TextTable<std::string> canonicalOf_;
};

void AddedTokenCutter::cut(std::string_view text, const Visit& visit) const {
    if (byFirstCharacter_.empty()) {
        if (!text.empty()) visit({false, 0, text});
        return;
    }
    CanonicalCharacters canonical;
    std::size_t bufferStart = 0;
    std::size_t windowStart = 0;
    std::size_t windowBytes = initialWindowBytes;
    while (windowStart < text.size()) {
        const std::size_t windowEnd = safeBreakFrom(text, windowStart + windowBytes);
        std::vector<std::size_t> bounds =
            UnicodeText::graphemeBoundaries(text.substr(windowStart, windowEnd - windowStart));
        for (std::size_t& bound : bounds) bound += windowStart;
        const std::size_t stop = cutWindow(text, bounds, windowEnd == text.size(), canonical, bufferStart, visit);
        // A window too short for the token at its start grows; otherwise the next starts where this one stopped.
        windowBytes = stop == 0 ? windowBytes * 2 : initialWindowBytes;
        windowStart = bounds[stop];
    }
    if (text.size() > bufferStart) visit({false, 0, text.substr(bufferStart)});
}

std::size_t AddedTokenCutter::cutWindow(std::string_view text, const std::vector<std::size_t>& bounds, bool lastWindow,
                                        CanonicalCharacters& canonical, std::size_t& bufferStart,
                                        const Visit& visit) const {
    const std::size_t count = bounds.size() - 1;
    auto at = [&](std::size_t index) {
        return canonical(text.substr(bounds[index], bounds[index + 1] - bounds[index]));
    };
    auto matches = [&](const Candidate& candidate, std::size_t index) {
        if (index + candidate.characters.size() > count) return false;
        for (std::size_t k = 1; k < candidate.characters.size(); ++k) {
            if (at(index + k) != candidate.characters[k]) return false;
        }
        return true;
    };
    std::size_t index = 0;
    while (index < count) {
        const auto found = byFirstCharacter_.find(at(index));
        if (found == byFirstCharacter_.end()) {
            ++index;
            continue;
        }
        // The longest token must see all of its characters before any is judged.
        if (!lastWindow && index + found->second.front().characters.size() > count) return index;
        const auto match = std::find_if(found->second.begin(), found->second.end(),
                                        [&](const Candidate& candidate) { return matches(candidate, index); });
        if (match == found->second.end()) {
            ++index;
            continue;
        }
        if (bounds[index] > bufferStart) visit({false, 0, text.substr(bufferStart, bounds[index] - bufferStart)});
        visit({true, match->id, {}});
        index += match->characters.size();
        bufferStart = bounds[index];
    }
    return index;
}

}  // namespace tessaro
