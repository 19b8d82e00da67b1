#pragma once

#include "engine/TTS/DudevaRer/G2P/DudevaRerLexicon.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessaro {

// The French front end of the Kokoro voices: the French rules over the lexicon,
// with a neural fallback asked once for each all-letter word the lexicon lacks.
// Calls may overlap: the lock guards only the cache, never a fallback call, so
// another call proceeds while one waits on the fallback.
class FrenchG2P {
public:
    // A word to its raw IPA, or nothing; may throw. Called from the thread of a
    // `phonemize` call.
    using Fallback = std::function<std::optional<std::string>(const std::string&)>;

    FrenchG2P(DudevaRerLexicon lexicon, Fallback fallback);

    // Throws only what the fallback throws; answers cached before it stay.
    std::string phonemize(std::string_view text);

private:
    // The fallback's answer for each word it was asked; "" for no answer. It only grows.
    std::optional<std::string> cachedAnswer(const std::string& word) const;

    const DudevaRerLexicon lexicon_;
    const Fallback fallback_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace tessaro
