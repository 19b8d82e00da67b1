/*
 * Turns English text into a space-separated phoneme string and, through `encode`, into token ids.
 * `phonemize` makes the text well formed, trims it, normalises it and splits it into words and
 * standalone characters. Punctuation passes through as written; each word goes to
 * `resolveSegment`. That tries a letter-name override first, then the lexicon, then initialism
 * spelling, and finally the fallback. A per-call Tally counts lexicon and fallback hits and
 * records whether anything resolved. If nothing did, the call throws. Lexicon and fallback tokens
 * are joined and their one-letter diphthong shorthand is written out.
 */
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/G2P/G2PModel.hpp"
#include "engine/TTS/Shared/EnglishInitialisms.hpp"
#include "engine/TTS/Shared/EnglishTextNormalizer.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "engine/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "engine/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <unordered_set>

namespace tessaro {
namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;
using rescorer_text::lengthOnly;

// At most 40 characters of the input are quoted in the phonemization error.
constexpr std::size_t quotedInputCharacters = 40;

const AppLogger& logger() {
    // A function-local static, created once on first use and shared by every phonemizer.
    static const AppLogger shared{std::string(LoggerCategories::styleTTS2Phonemizer)};
    return shared;
}

bool isPunctuation(std::string_view segment) {
    // Built once from the cleaner's punctuation string, split into grapheme clusters.
    static const std::unordered_set<std::string> marks = [] {
        const auto clusters = UnicodeText::graphemeClusters(StyleTTS2TextCleaner::punctuation);
        return std::unordered_set<std::string>(clusters.begin(), clusters.end());
    }();
    // A segment counts only if every character is a mark; an empty one would count too, but
    // splitWords never produces one.
    bool all = true;
    TextCharacters::forEachCharacter(segment, [&](std::string_view character) {
        all = all && marks.contains(std::string(character));
    });
    return all;
}

// Words keep letters, numbers, apostrophes and hyphens; every other character
// that is not white space stands alone.
std::vector<std::string> splitWords(std::string_view text) {
    // E.g. "well-known, don't!" splits into "well-known", ",", "don't" and "!".
    std::vector<std::string> segments;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) segments.push_back(std::move(current));
        // Clearing after the move leaves `current` empty, whatever state the move left it in.
        current.clear();
    };
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        const char32_t first = TextCharacters::firstScalar(character);
        if (UnicodeScalar::isWhiteSpace(first)) {
            flush();
        } else if (UnicodeText::isAlphabetic(first) || UnicodeScalar::hasNumericType(first) || character == "'" ||
                   character == "-") {
            current += character;
        } else {
            flush();
            segments.emplace_back(character);
        }
    });
    // Flushes the last word when the text ends without white space or a standalone character.
    flush();
    return segments;
}

// The lexicon's one-letter diphthongs written out as two IPA symbols.
std::string expandMisakiShorthand(std::string_view phonemes) {
    std::string expanded;
    // Each expansion grows the text, e.g. one-byte "A" becomes the three-byte "eɪ", so a little
    // slack is reserved.
    expanded.reserve(phonemes.size() + 8);
    TextCharacters::forEachCharacter(phonemes, [&](std::string_view character) {
        if (character == "A") expanded += "e\u026A";
        else if (character == "I") expanded += "a\u026A";
        else if (character == "O") expanded += "o\u028A";
        else if (character == "W") expanded += "a\u028A";
        else if (character == "Y") expanded += "\u0254\u026A";
        else expanded += character;
    });
    return expanded;
}

std::string expandedTokens(const std::vector<std::string>& tokens) {
    std::string joined;
    // Tokens are joined with no separator before expansion.
    for (const auto& token : tokens) joined += token;
    return expandMisakiShorthand(joined);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string prefix;
    std::size_t taken = 0;
    // Counts characters, not bytes, so a multi-byte character is never cut in half.
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (taken++ < count) prefix += character;
    });
    return prefix;
}

}  // namespace

StyleTTS2Phonemizer::Fallback StyleTTS2Phonemizer::sharedModel() {
    // The shared model is looked up at each call, not when the fallback is made.
    return [](const std::string& word) { return G2PModel::shared().phonemize(word); };
}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(PhonemeTable wordToPhonemes, PhonemeTable caseSensitiveWordToPhonemes,
                                         Fallback fallback)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      fallback_(std::move(fallback)) {}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const auto wellFormed = TextCharacters::wellFormed(text);
    const auto trimmed = UnicodeText::trimWhitespaceAndNewlines(wellFormed);
    // Blank text returns before any lookup, so it never throws.
    if (trimmed.empty()) return {};
    const auto segments = splitWords(EnglishTextNormalizer::normalize(trimmed));
    std::vector<std::string> output;
    output.reserve(segments.size());
    Tally tally;
    for (const auto& segment : segments) {
        // Punctuation sets resolved, so text made only of marks, such as "?!", gives "? !" instead
        // of throwing.
        if (isPunctuation(segment)) {
            output.push_back(segment);
            tally.resolved = true;
        } else {
            output.push_back(resolveSegment(segment, tally));
        }
    }
    if (!wordToPhonemes_.empty()) {
        logger().debug("Phonemized " + std::to_string(segments.size()) + " tokens \u2014 lexicon hits: " +
                       std::to_string(tally.lexiconHits) + ", G2P fallback: " + std::to_string(tally.fallbackHits));
    }
    // The quoted input is the well-formed text before normalisation.
    if (!tally.resolved) {
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  firstCharacters(wellFormed, quotedInputCharacters) + "')");
    }
    std::string joined;
    for (const auto& part : output) {
        if (!joined.empty()) joined += ' ';
        joined += part;
    }
    return joined;
}

std::vector<std::int32_t> StyleTTS2Phonemizer::encode(std::string_view text) const {
    // Passes true to the cleaner, which per the header puts the pad id in front.
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

std::string StyleTTS2Phonemizer::resolveSegment(const std::string& segment, Tally& tally) const {
    // An override that cannot be spelled is logged and falls through to the lexicon and the later
    // steps.
    if (EnglishInitialisms::letterNameOverrides().contains(segment)) {
        if (auto letters = spellAsLetterNames(segment)) {
            ++tally.lexiconHits;
            tally.resolved = true;
            return std::move(*letters);
        }
        logger().notice("Letter-name override '" + lengthOnly(segment) +
                        "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    // An empty entry counts as a miss here; since lookupLexicon stops at the first table holding
    // the word, an empty earlier entry also hides a later one.
    if (const auto* tokens = lookupLexicon(segment); tokens && !tokens->empty()) {
        ++tally.lexiconHits;
        tally.resolved = true;
        return expandedTokens(*tokens);
    }
    // Initialisms are spelled only after a lexicon miss.
    if (EnglishInitialisms::isCandidate(segment)) {
        if (auto letters = spellAsLetterNames(segment)) {
            ++tally.lexiconHits;
            tally.resolved = true;
            return std::move(*letters);
        }
    }
    return askFallback(segment, tally);
}

std::string StyleTTS2Phonemizer::askFallback(const std::string& segment, Tally& tally) const {
    std::optional<std::vector<std::string>> tokens;
    try {
        // Any exception from the fallback means the word is passed on as written.
        tokens = fallback_(segment);
    } catch (const std::exception& failure) {
        logger().warning("G2P failed for '" + lengthOnly(segment) + "': " + failure.what() + "; passing graphemes");
        return segment;
    }
    // A word passed on as written neither counts as a hit nor sets resolved.
    if (!tokens || tokens->empty()) {
        logger().notice("G2P returned nil for '" + lengthOnly(segment) + "'; passing graphemes");
        return segment;
    }
    ++tally.fallbackHits;
    tally.resolved = true;
    return expandedTokens(*tokens);
}

// The first table that holds the word wins, even with an empty entry.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    // Search order: the word exactly as written in the case-sensitive table, then its lookup key
    // in the case-sensitive table, then the key in the lower-case table.
    if (const auto found = caseSensitiveWordToPhonemes_.find(word); found != caseSensitiveWordToPhonemes_.end()) {
        return &found->second;
    }
    const auto key = LexiconAssetCache::lookupKey(word);
    // A word with an empty lookup key is not looked up further.
    if (key.empty()) return nullptr;
    if (const auto found = caseSensitiveWordToPhonemes_.find(key); found != caseSensitiveWordToPhonemes_.end()) {
        return &found->second;
    }
    if (const auto found = wordToPhonemes_.find(key); found != wordToPhonemes_.end()) return &found->second;
    return nullptr;
}

std::optional<std::string> StyleTTS2Phonemizer::spellAsLetterNames(std::string_view word) const {
    std::string spelled;
    // An empty word starts incomplete and so yields nothing.
    bool complete = !word.empty();
    TextCharacters::forEachCharacter(word, [&](std::string_view letter) {
        if (!complete) return;
        // Each letter is looked up as written, only in the case-sensitive table; e.g. "TV" joins
        // the entries for "T" and "V" with a space.
        const auto found = caseSensitiveWordToPhonemes_.find(std::string(letter));
        if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) {
            complete = false;
            return;
        }
        if (!spelled.empty()) spelled += ' ';
        spelled += expandedTokens(found->second);
    });
    // A single missing or empty letter entry rejects the whole spelling.
    if (!complete) return std::nullopt;
    return spelled;
}

}  // namespace tessaro
