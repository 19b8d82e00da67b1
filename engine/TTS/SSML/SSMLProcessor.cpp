#include "engine/TTS/SSML/SSMLProcessor.hpp"

#include "engine/TTS/SSML/SSMLTagParser.hpp"
#include "engine/TTS/SSML/SayAsInterpreter.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/EmojiProperties.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <array>

namespace tessaro::SSMLProcessor {
namespace {

using platform::text::EmojiProperties;
using platform::text::UnicodeText;

// Apostrophes and primes that stand inside words: ' ʼ ‛ ‵ ′.
constexpr std::array<std::string_view, 5> phoneticApostropheCharacters{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};

bool isEmoji(std::string_view character) {
    for (char32_t scalar : UnicodeText::scalars(character)) {
        if (EmojiProperties::hasEmojiPresentation(scalar) || EmojiProperties::hasEmoji(scalar)) return true;
    }
    return false;
}

bool isWordCharacter(std::string_view character) {
    if (character.size() == 1) {
        // ASCII: letters, digits, the apostrophe and the emoji signs "#" and "*".
        const char byte = character[0];
        return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
               byte == '\'' || byte == '#' || byte == '*';
    }
    const char32_t first = TextCharacters::firstScalar(character);
    return EmojiProperties::isAlphabetic(first) || platform::text::UnicodeScalar::hasNumericType(first) ||
           std::ranges::find(phoneticApostropheCharacters, character) != phoneticApostropheCharacters.end() ||
           isEmoji(character);
}

// Counts the words that a later non-word character closes.
struct WordCounter {
    std::int64_t count = 0;
    bool inWord = false;

    void feed(std::string_view character) {
        if (isWordCharacter(character)) {
            inWord = true;
            return;
        }
        if (inWord) ++count;
        inWord = false;
    }
};

// The number of words before each of the ascending byte offsets, each counted over
// the text's prefix up to it, in one walk over the text.
std::vector<std::int64_t> countWordsBeforeOffsets(std::string_view text, const std::vector<std::size_t>& offsets) {
    std::vector<std::int64_t> counts;
    counts.reserve(offsets.size());
    WordCounter counter;
    std::size_t start = 0;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        while (counts.size() < offsets.size() && offsets[counts.size()] <= start) counts.push_back(counter.count);
        // An offset inside this character: the prefix ends with the part before it.
        while (counts.size() < offsets.size() && offsets[counts.size()] < start + character.size()) {
            WordCounter prefix = counter;
            prefix.feed(character.substr(0, offsets[counts.size()] - start));
            counts.push_back(prefix.count);
        }
        counter.feed(character);
        start += character.size();
    });
    while (counts.size() < offsets.size()) counts.push_back(counter.count);
    return counts;
}

std::vector<std::string> tokenizePhonemes(std::string_view ph) {
    const std::string_view trimmed = UnicodeText::trimHorizontalWhitespace(ph);
    if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const std::size_t end = std::min(trimmed.find(' ', start), trimmed.size());
        if (end > start) tokens.emplace_back(trimmed.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

std::vector<std::string> scalarTokens(std::string_view ph) {
    std::vector<std::string> tokens;
    for (char32_t scalar : UnicodeText::scalars(ph)) {
        std::string token;
        UnicodeText::appendUtf8(token, scalar);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

TtsPhoneticOverride makeOverride(std::int64_t wordIndex, const SSMLParsedTag::Phoneme& phoneme) {
    return TtsPhoneticOverride{wordIndex, tokenizePhonemes(phoneme.ph), scalarTokens(phoneme.ph), phoneme.ph,
                               std::string(UnicodeText::trimHorizontalWhitespace(phoneme.content))};
}

// What an element reads as in the returned text.
std::string replacement(const SSMLParsedTag::TagType& type) {
    if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&type)) return phoneme->content;
    if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&type)) return sub->alias;
    const auto& sayAs = std::get<SSMLParsedTag::SayAs>(type);
    const auto format = sayAs.format ? std::optional<std::string_view>(*sayAs.format) : std::nullopt;
    return SayAsInterpreter::interpret(sayAs.content, sayAs.interpretAs, format);
}

}  // namespace

SSMLProcessingResult process(std::string_view input) {
    std::string text = TextCharacters::wellFormed(input);
    if (text.find('<') == std::string::npos) return {std::move(text), {}};
    const auto tags = SSMLTagParser::parse(text);

    // The text is rebuilt front to back; elements never overlap, so each one's
    // place in the returned text is known when it is reached.
    std::string output;
    output.reserve(text.size());
    std::vector<std::size_t> phonemeOffsets;
    std::vector<const SSMLParsedTag::Phoneme*> phonemes;
    std::size_t cursor = 0;
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        if (tag->range.location < cursor) continue;
        output.append(text, cursor, tag->range.location - cursor);
        if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag->type)) {
            phonemeOffsets.push_back(output.size());
            phonemes.push_back(phoneme);
        }
        output += replacement(tag->type);
        cursor = tag->range.end();
    }
    output.append(text, cursor);

    const auto wordIndexes = countWordsBeforeOffsets(output, phonemeOffsets);
    // Made from the last element to the first, so equal indexes keep the later element first.
    std::vector<TtsPhoneticOverride> overrides;
    for (std::size_t index = phonemes.size(); index-- > 0;) {
        overrides.push_back(makeOverride(wordIndexes[index], *phonemes[index]));
    }
    std::ranges::stable_sort(overrides, std::less<>(), &TtsPhoneticOverride::wordIndex);
    return {std::move(output), std::move(overrides)};
}

}  // namespace tessaro::SSMLProcessor
