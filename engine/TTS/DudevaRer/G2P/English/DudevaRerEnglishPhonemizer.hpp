#pragma once

#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro {

// Turns normalised English text into the phoneme string of the Kokoro voices:
// custom lexicon, letter-name overrides, lexicon, initialisms, compounds and
// possessives first, the fallback (the neural model) only for what they cannot
// resolve. An immutable value, usable from several threads at once.
class DudevaRerEnglishPhonemizer {
public:
    // A word's lookup key → phoneme tokens, or nothing; may throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

    DudevaRerEnglishPhonemizer(PhonemeTable wordToPhonemes, PhonemeTable caseSensitiveWordToPhonemes,
                               std::unordered_map<std::string, std::string> customLexicon,
                               std::set<std::string, std::less<>> allowedPunctuation);

    // Words joined by single spaces, kept punctuation glued to the word before it.
    // Throws DudevaRerError inputProcessingFailed for empty input or an empty
    // result, and whatever the fallback throws.
    std::string phonemize(std::string_view text, const Fallback& fallback) const;

private:
    std::optional<std::string> resolveWord(const std::string& word, bool allowFallback, const Fallback& fallback) const;
    // The routes before the possessive: custom lexicon, overrides, lexicon, initialism, compounds.
    std::optional<std::string> resolveBeforePossessive(const std::string& word, const std::string& key,
                                                       const std::string& lowered, bool allowFallback,
                                                       const Fallback& fallback) const;
    std::optional<std::string> customEntry(const std::string& word, const std::string& key) const;
    std::optional<std::string> lookupMisakiWord(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;
    std::optional<std::string> resolveWholeCompoundPossessive(const std::string& word, const std::string& lowered) const;
    std::optional<std::string> resolveHyphenatedCompound(const std::string& word, bool allowFallback,
                                                         const Fallback& fallback) const;
    std::optional<std::string> resolvePossessive(const std::string& word, const std::string& lowered,
                                                 const Fallback& fallback) const;
    std::optional<std::string> askFallback(const std::string& key, const Fallback& fallback) const;

    PhonemeTable wordToPhonemes_;
    PhonemeTable caseSensitiveWordToPhonemes_;
    std::unordered_map<std::string, std::string> customLexicon_;
    std::set<std::string, std::less<>> allowedPunctuation_;
};

}  // namespace tessaro
