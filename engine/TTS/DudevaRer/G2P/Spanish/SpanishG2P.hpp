#pragma once

#include "engine/TTS/DudevaRer/G2P/Spanish/SpanishWordPhonemizer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {
class DudevaRerLexicon;
}

// A Spanish text, its numbers already spelled out, to one phoneme string of the
// Kokoro Spanish voices. Pure functions over fixed tables, safe from any thread.
namespace tessaro::SpanishG2P {

struct Token {
    std::string text;
    bool isWord = false;
    bool operator==(const Token&) const = default;
};

// One piece of the result: a word's phonemes or a punctuation character.
struct OutputEntry {
    bool isWord = false;
    std::string text;
};

// Words weakly stressed or spelled, lexicon pronunciations where the word is
// stressed, the word rules otherwise; allophones and word-boundary assimilation
// across words; words joined by spaces with punctuation attached. Never fails:
// text without letters gives the empty string.
std::string phonemize(std::string_view text, const DudevaRerLexicon& lexicon);

// Runs of letters are words; white space, digits and "_" are dropped; any other
// character is a punctuation token of its own.
std::vector<Token> tokenize(std::string_view text);

// All capitals, only letters with Spanish names, and a single consonant or up to
// five letters without a vowel.
bool isAcronym(std::string_view word);

// The letter names, each stressed, all but the last one secondarily.
std::string spell(std::string_view word);

// Lenition of b d ɡ, nasal place assimilation and p before t, with the last phone
// of the word before (nothing at the start or after a pause). With
// `firstPhoneOnly` only the first phone adapts.
std::string applyAllophones(std::string_view phones, std::optional<char32_t> previous, bool firstPhoneOnly);

std::string stripStress(std::string_view phones);

// Words and loose punctuation followed by a space; closing punctuation pulled
// onto what precedes it, opening punctuation onto what follows it.
std::string join(const std::vector<OutputEntry>& entries);

}  // namespace tessaro::SpanishG2P
