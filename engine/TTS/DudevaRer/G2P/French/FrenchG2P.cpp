/*
 * Phonemizes French text by running the shared French rules twice over it. The first pass only
 * records the words the lexicon lookup misses. Each missed all-letter word not yet cached is then
 * sent to the fallback outside the lock, and the answer is stored with "" standing for none. The
 * second pass reruns the rules and answers those misses from the cache as raw IPA. A word the
 * fallback could not answer stays unresolved in both passes.
 */
#include "engine/TTS/DudevaRer/G2P/French/FrenchG2P.hpp"

#include "engine/TTS/DudevaRer/G2P/French/FrenchPhonology.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeText.hpp"

#include <vector>

namespace tessaro {
namespace {

using FrenchPhonology::Pronunciation;

// True for an empty word, since no character is visited. Any non-alphabetic character, such as an
// apostrophe or hyphen kept inside a token, makes it false and keeps the word away from the
// fallback.
bool isAllLetters(std::string_view word) {
    bool allLetters = true;
    TextCharacters::forEachCharacter(word, [&](std::string_view character) {
        allLetters = allLetters && platform::text::UnicodeText::isAlphabetic(TextCharacters::firstScalar(character));
    });
    return allLetters;
}

}  // namespace

FrenchG2P::FrenchG2P(DudevaRerLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

// Returns a copy of the cached string, so the caller can keep using it after the lock is released.
std::optional<std::string> FrenchG2P::cachedAnswer(const std::string& word) const {
    std::lock_guard lock(mutex_);
    const auto found = fallbackCache_.find(word);
    if (found == fallbackCache_.end()) return std::nullopt;
    return found->second;
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const auto isLexiconEntry = [&](const std::string& word) { return lexicon_.lookup(word).has_value(); };
    std::vector<std::string> misses;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) misses.push_back(word);
        return found;
    });
    // A word missed twice in the text appears twice here, but its second turn finds the first
    // answer in the cache and is skipped.
    for (const auto& word : misses) {
        if (cachedAnswer(word) || !isAllLetters(word)) continue;
        // The fallback runs without the lock held. If it throws, the loop stops there, and the
        // answers cached by earlier turns stay in the cache.
        auto answer = fallback_(word).value_or("");
        std::lock_guard lock(mutex_);
        fallbackCache_[word] = std::move(answer);
    }
    // This pass must repeat the whole rule run, because the first pass gave misses no
    // pronunciation and its output was discarded.
    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) -> std::optional<Pronunciation> {
        if (auto found = FrenchPhonology::lookup(word, lexicon_)) return found;
        auto answer = cachedAnswer(word);
        if (!answer || answer->empty()) return std::nullopt;
        return Pronunciation{Pronunciation::Kind::ipa, std::move(*answer)};
    });
}

}  // namespace tessaro
