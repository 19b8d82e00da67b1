#pragma once

#include "platform/text/RegularExpression.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaro {

// One supported element found in a text: its kind with its values, and the byte
// range from its opening "<" to just past its closing tag's ">".
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    platform::text::TextRange range;
    bool operator==(const SSMLParsedTag&) const = default;
};

// The pronunciation a phoneme element prescribes for one word.
struct TtsPhoneticOverride {
    // The number of words before the overridden word in the processed text.
    std::int64_t wordIndex = 0;
    // The pronunciation split into phoneme tokens at spaces.
    std::vector<std::string> tokens;
    // The pronunciation as one string per Unicode scalar.
    std::vector<std::string> scalarTokens;
    // The pronunciation exactly as written.
    std::string raw;
    // The element's text trimmed of whitespace.
    std::string word;
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    // In ascending order of word index.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
    bool operator==(const SSMLProcessingResult&) const = default;
};

}  // namespace tessaro
