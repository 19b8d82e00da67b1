#pragma once

#include "engine/TTS/Shared/LexiconAssetCache.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro {

// English text to the IPA string of the StyleTTS2 voices: the text is
// normalised and split into words and punctuation; each word is read from the
// lexicon (as written, then by its key in the case-sensitive and the lower-case
// table), letter-name overrides and initialisms are spelled letter by letter,
// and the rest goes to the fallback (the neural model). An immutable value,
// usable from several threads at once.
class StyleTTS2Phonemizer {
public:
    // A word as written → phoneme tokens, or nothing; may throw.
    using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

    // The shared English neural model.
    static Fallback sharedModel();

    StyleTTS2Phonemizer(PhonemeTable wordToPhonemes, PhonemeTable caseSensitiveWordToPhonemes,
                        Fallback fallback = sharedModel());

    // Words and punctuation separated by single spaces; "" for blank text.
    // Throws StyleTTS2Error phonemizationFailed when nothing was resolved; a
    // failing fallback is logged and its word passed on as written.
    std::string phonemize(std::string_view text) const;
    // The ids of the phonemized text after the pad id.
    std::vector<std::int32_t> encode(std::string_view text) const;

private:
    struct Tally {
        int lexiconHits = 0;
        int fallbackHits = 0;
        bool resolved = false;
    };

    std::string resolveSegment(const std::string& segment, Tally& tally) const;
    std::string askFallback(const std::string& segment, Tally& tally) const;
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;
    std::optional<std::string> spellAsLetterNames(std::string_view word) const;

    PhonemeTable wordToPhonemes_;
    PhonemeTable caseSensitiveWordToPhonemes_;
    Fallback fallback_;
};

}  // namespace tessaro
