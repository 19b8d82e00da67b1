#pragma once

#include "engine/TTS/DudevaRer/G2P/French/FrenchPronunciation.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A French text, its numbers already spelled out, to one phoneme string of the
// Kokoro French voice: fixed phrases, spelled acronyms, elision, stress classes,
// hyphenated words and clitics, liaison. Pure functions, safe from any thread.
namespace tessaro::FrenchPhonology {

struct Token {
    std::string text;
    bool isWord = false;
    bool spaceBefore = false;
    bool operator==(const Token&) const = default;
};

struct OutputPart {
    bool isWord = false;
    std::string text;
    bool spaceBefore = false;
};

// Never fails: a word without a pronunciation gives nothing.
std::string phonemize(std::string_view text, const std::function<bool(const std::string&)>& isLexiconEntry,
                      const Lookup& lookup);

// Runs of letters, joined across "'" and "-" that stand between letters, with a
// trailing apostrophe kept; digits and "_" dropped; other characters on their own.
std::vector<Token> tokenize(std::string_view text);

// The number of tokens a fixed phrase takes from `start`, and its phonemes.
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start);

// Words apart by one space; punctuation where the text had space, or none.
std::string join(const std::vector<OutputPart>& parts);

}  // namespace tessaro::FrenchPhonology
