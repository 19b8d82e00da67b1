/*
 * Converts English text into one phoneme string. phonemize trims the text, turns curly apostrophes
 * into plain ones and splits it into word tokens and single-character tokens. It drops punctuation
 * outside the allowed set and glues the rest onto the previous output. Each word goes through
 * resolveWord, which tries the routes before the possessive, then peels possessive endings, then
 * asks the caller's fallback. Words that resolve to nothing are skipped silently, while fallback
 * exceptions propagate.
 */
#include "engine/TTS/DudevaRer/G2P/English/DudevaRerEnglishPhonemizer.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/Shared/EnglishInitialisms.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

namespace tessaro {

namespace {

using platform::text::UnicodeScalar;
using platform::text::UnicodeText;
using rescorer_text::lengthOnly;

const AppLogger& logger() {
    // The logger is built once on first use and shared by all phonemizers.
    static const AppLogger shared{std::string(LoggerCategories::dudevaRerEnglishPhonemizer)};
    return shared;
}

// A multi-scalar character is classified by its first scalar.
bool isLetter(std::string_view character) { return UnicodeText::isAlphabetic(TextCharacters::firstScalar(character)); }

bool isNumber(std::string_view character) {
    return UnicodeScalar::hasNumericType(TextCharacters::firstScalar(character));
}

bool isLetterOrNumber(std::string_view character) { return isLetter(character) || isNumber(character); }

std::string normalizeApostrophes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char32_t scalar : UnicodeText::scalars(text)) {
        // Right and left single quotes and the modifier-letter apostrophe become ASCII
        // apostrophes. Splitting and the possessive tests then only need to handle '\''.
        const bool smart = scalar == U'\u2019' || scalar == U'\u2018' || scalar == U'\u02BC';
        UnicodeText::appendUtf8(result, smart ? U'\'' : scalar);
    }
    return result;
}

bool startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters, std::size_t position) {
    static const std::set<std::string, std::less<>> known{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    std::string run;
    // This collects the letters after the apostrophe. For example, "'Tis" gives the run "Tis",
    // which is checked as "'tis" and found.
    for (std::size_t index = position + 1; index < characters.size() && isLetter(characters[index]); ++index) {
        run += characters[index];
    }
    return !run.empty() && known.contains("'" + UnicodeText::lowercased(run));
}

std::vector<std::string> splitWords(std::string_view text) {
    const auto characters = TextCharacters::characters(text);
    std::vector<std::string> tokens;
    std::string current;
    const auto flush = [&] {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
    };
    // Letters, numbers and hyphens accumulate into a word, and white space ends it. Any other
    // character becomes a one-character token of its own.
    for (std::size_t index = 0; index < characters.size(); ++index) {
        const auto character = characters[index];
        if (UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(character))) {
            flush();
        } else if (character == "'") {
            const bool beforeLetterOrNumber = index + 1 < characters.size() && isLetterOrNumber(characters[index + 1]);
            // An apostrophe stays inside a word only when a letter or number follows. So "don't"
            // stays one token, while "dogs'" splits into "dogs" and "'".
            if (!current.empty() && beforeLetterOrNumber) {
                current += character;
            } else if (current.empty() && startsKnownLeadingApostropheWord(characters, index)) {
                current += character;
            } else {
                flush();
                tokens.emplace_back(character);
            }
        } else if (character == "-" || isLetterOrNumber(character)) {
            current += character;
        } else {
            flush();
            tokens.emplace_back(character);
        }
    }
    flush();
    return tokens;
}

std::string concatenated(const std::vector<std::string>& tokens) {
    std::string joined;
    for (const auto& token : tokens) joined += token;
    return joined;
}

std::string possessiveSuffix(std::string_view phonemes) {
    const auto characters = TextCharacters::characters(phonemes);
    // Empty phonemes give an empty view, which matches neither set and so gets "z".
    const std::string_view last = characters.empty() ? std::string_view() : characters.back();
    static const std::set<std::string, std::less<>> voicelessNonSibilants{"p", "t", "k", "f", "\u03B8"};
    static const std::set<std::string, std::less<>> sibilants{"s", "z", "\u0283", "\u0292", "\u02A7", "\u02A4"};
    // An ending in voicelessNonSibilants takes "s", an ending in sibilants takes the two-character
    // suffix, and any other ending takes "z".
    if (voicelessNonSibilants.contains(last)) return "s";
    if (sibilants.contains(last)) return "\u1D7Bz";
    return "z";
}

// The word without its last two characters (the "'s").
std::string possessiveStem(std::string_view word) {
    const auto characters = TextCharacters::characters(word);
    // A word of fewer than two characters has no stem.
    if (characters.size() < 2) return {};
    // The byte offset comes from the second-to-last character, so multibyte characters are cut on
    // their boundaries. For example, "cat's" splits into c,a,t,',s, and the cut at byte 3 gives
    // "cat". Callers check hasPossessiveEnding first.
    return std::string(word.substr(0, static_cast<std::size_t>(characters[characters.size() - 2].data() - word.data())));
}

bool hasPossessiveEnding(std::string_view lowered) { return lowered.ends_with("'s"); }

}  // namespace

DudevaRerEnglishPhonemizer::DudevaRerEnglishPhonemizer(PhonemeTable wordToPhonemes,
                                                       PhonemeTable caseSensitiveWordToPhonemes,
                                                       std::unordered_map<std::string, std::string> customLexicon,
                                                       std::set<std::string, std::less<>> allowedPunctuation)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      customLexicon_(std::move(customLexicon)),
      allowedPunctuation_(std::move(allowedPunctuation)) {}

std::string DudevaRerEnglishPhonemizer::phonemize(std::string_view text, const Fallback& fallback) const {
    const std::string trimmed(UnicodeText::trimWhitespaceAndNewlines(TextCharacters::wellFormed(text)));
    // Input that is empty or only white space is rejected before splitting.
    if (trimmed.empty()) throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed, "(empty input)");
    std::vector<std::string> output;
    for (const auto& token : splitWords(normalizeApostrophes(trimmed))) {
        // Any one-character token that is not a letter or number is treated as punctuation,
        // including a lone "-".
        if (TextCharacters::characters(token).size() == 1 && !isLetterOrNumber(token)) {
            if (!allowedPunctuation_.contains(token)) continue;
            // Punctuation before any word has nothing to glue onto, so it becomes an entry of its
            // own. Otherwise "Hi, there" becomes "<hi>, <there>".
            if (output.empty()) {
                output.push_back(token);
            } else {
                output.back() += token;
            }
        } else if (auto phonemes = resolveWord(token, true, fallback)) {
            output.push_back(std::move(*phonemes));
        }
    }
    std::string joined;
    for (std::size_t index = 0; index < output.size(); ++index) {
        if (index > 0) joined += ' ';
        joined += output[index];
    }
    // For example, input made only of disallowed punctuation ends up here.
    if (joined.empty()) {
        throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed,
                             "produced no phonemes for input '" + trimmed + "'");
    }
    return joined;
}

std::optional<std::string> DudevaRerEnglishPhonemizer::resolveWord(const std::string& word, bool allowFallback,
                                                                   const Fallback& fallback) const {
    const auto key = LexiconAssetCache::lookupKey(word);
    const auto lowered = UnicodeText::lowercased(word);
    // The direct routes go first, so a word with its own entry is never treated as a possessive.
    if (auto direct = resolveBeforePossessive(word, key, lowered, allowFallback, fallback)) return direct;
    if (auto possessive = resolvePossessive(word, lowered, fallback)) return possessive;
    // An empty lookup key never reaches the fallback.
    if (!allowFallback || key.empty()) return std::nullopt;
    return askFallback(key, fallback);
}

std::optional<std::string> DudevaRerEnglishPhonemizer::resolveBeforePossessive(const std::string& word,
                                                                               const std::string& key,
                                                                               const std::string& lowered,
                                                                               bool allowFallback,
                                                                               const Fallback& fallback) const {
    // The custom lexicon is tried first, with the exact word and then the key, so user entries
    // override every other route.
    if (auto custom = customEntry(word, key)) return custom;
    // Overrides come before the lexicon so that letter-name spelling beats the bundled entry. If
    // any letter lacks an entry, the warning is logged and the lexicon is tried instead.
    if (EnglishInitialisms::letterNameOverrides().contains(word)) {
        if (auto letters = spellAsLetterNames(word)) return letters;
        logger().warning("Letter-name override '" + lengthOnly(word) +
                         "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto lexicon = lookupMisakiWord(word)) return lexicon;
    // Initialism spelling is tried only after the lexicon misses.
    if (EnglishInitialisms::isCandidate(word)) {
        if (auto letters = spellAsLetterNames(word)) return letters;
    }
    if (auto compound = resolveWholeCompoundPossessive(word, lowered)) return compound;
    // The hyphen split's result is returned as is, even nullopt. resolveWord then still tries the
    // possessive route and the fallback.
    if (word.find('-') != std::string::npos) return resolveHyphenatedCompound(word, allowFallback, fallback);
    return std::nullopt;
}

std::optional<std::string> DudevaRerEnglishPhonemizer::customEntry(const std::string& word, const std::string& key) const {
    if (const auto found = customLexicon_.find(word); found != customLexicon_.end()) return found->second;
    if (const auto found = customLexicon_.find(key); found != customLexicon_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string> DudevaRerEnglishPhonemizer::askFallback(const std::string& key, const Fallback& fallback) const {
    std::optional<std::vector<std::string>> tokens;
    try {
        tokens = fallback(key);
    } catch (const std::exception& failure) {
        logger().warning("G2P failed on word '" + lengthOnly(key) + "': " + failure.what());
        // The failure is logged and rethrown unchanged, so phonemize aborts.
        throw;
    }
    // An empty token list is treated like nullopt: the word is dropped.
    if (!tokens || tokens->empty()) {
        logger().warning("G2P returned nil for word '" + lengthOnly(key) + "' \u2014 skipping");
        return std::nullopt;
    }
    return concatenated(*tokens);
}

std::optional<std::string> DudevaRerEnglishPhonemizer::lookupMisakiWord(const std::string& word) const {
    const auto lookup = [](const PhonemeTable& table, const std::string& first,
                           const std::string& second) -> const std::vector<std::string>* {
        if (const auto found = table.find(first); found != table.end()) return &found->second;
        if (const auto found = table.find(second); found != table.end()) return &found->second;
        return nullptr;
    };
    const auto key = LexiconAssetCache::lookupKey(word);
    // The case-sensitive table is tried with the exact word, then the key. The lower-case table is
    // tried with the lowercased word, then the key.
    const auto* tokens = lookup(caseSensitiveWordToPhonemes_, word, key);
    if (!tokens) tokens = lookup(wordToPhonemes_, UnicodeText::lowercased(word), key);
    // An empty token vector counts as a miss.
    if (!tokens || tokens->empty()) return std::nullopt;
    return concatenated(*tokens);
}

std::optional<std::string> DudevaRerEnglishPhonemizer::spellAsLetterNames(std::string_view word) const {
    std::string spelled;
    // An empty word never spells. One missing letter makes the whole result nullopt, although the
    // remaining letters are still visited.
    bool complete = !word.empty();
    TextCharacters::forEachCharacter(word, [&](std::string_view letter) {
        // Each character is looked up as given, so "FBI" joins three entries with spaces between
        // them.
        const auto found = caseSensitiveWordToPhonemes_.find(std::string(letter));
        if (found == caseSensitiveWordToPhonemes_.end() || found->second.empty()) {
            complete = false;
            return;
        }
        if (!spelled.empty()) spelled += ' ';
        spelled += concatenated(found->second);
    });
    if (!complete) return std::nullopt;
    return spelled;
}

std::optional<std::string> DudevaRerEnglishPhonemizer::resolveWholeCompoundPossessive(const std::string& word,
                                                                                      const std::string& lowered) const {
    // Only hyphenated words ending in "'s" qualify. For example, "mother-in-law's" looks up the
    // stem "mother-in-law" whole before any hyphen split.
    if (word.find('-') == std::string::npos || !hasPossessiveEnding(lowered)) return std::nullopt;
    const auto stem = possessiveStem(word);
    // A stem ending in an apostrophe, as from "x''s", is rejected.
    if (stem.empty() || stem.ends_with('\'')) return std::nullopt;
    auto phonemes = customEntry(stem, LexiconAssetCache::lookupKey(stem));
    if (!phonemes) phonemes = lookupMisakiWord(stem);
    if (!phonemes || phonemes->empty()) return std::nullopt;
    return *phonemes + possessiveSuffix(*phonemes);
}

std::optional<std::string> DudevaRerEnglishPhonemizer::resolveHyphenatedCompound(const std::string& word,
                                                                                 bool allowFallback,
                                                                                 const Fallback& fallback) const {
    std::vector<std::string> parts;
    // Splitting on hyphens skips the empty pieces left by leading, trailing or doubled hyphens.
    // For example, "a--b" gives a and b.
    for (std::size_t start = 0; start <= word.size();) {
        const auto hyphen = std::min(word.find('-', start), word.size());
        if (hyphen > start) parts.push_back(word.substr(start, hyphen - start));
        start = hyphen + 1;
    }
    // Fewer than two parts, as from "-a", is not a compound.
    if (parts.size() < 2) return std::nullopt;
    std::string joined;
    for (const auto& part : parts) {
        // Each part is resolved recursively with the same fallback permission. One unresolved part
        // fails the whole compound.
        const auto phonemes = resolveWord(part, allowFallback, fallback);
        if (!phonemes || phonemes->empty()) return std::nullopt;
        if (!joined.empty()) joined += ' ';
        joined += *phonemes;
    }
    return joined;
}

// A stem is resolved like a word without the fallback, so "X's's" peels one "'s"
// after another. The peeling is a loop rather than a recursion: a long chain in
// the user's text must not exhaust the stack.
std::optional<std::string> DudevaRerEnglishPhonemizer::resolvePossessive(const std::string& word,
                                                                         const std::string& lowered,
                                                                         const Fallback& fallback) const {
    std::string current = word;
    std::string currentLowered = lowered;
    std::size_t suffixes = 0;
    std::optional<std::string> phonemes;
    while (!phonemes) {
        // At least three characters are needed, so a bare "'s" is rejected and every stem is
        // non-empty.
        if (TextCharacters::characters(currentLowered).size() < 3 || !hasPossessiveEnding(currentLowered)) return std::nullopt;
        current = possessiveStem(current);
        if (current.empty() || current.ends_with('\'')) return std::nullopt;
        ++suffixes;
        currentLowered = UnicodeText::lowercased(current);
        // Stems never reach the fallback, including hyphen parts inside a stem.
        phonemes = resolveBeforePossessive(current, LexiconAssetCache::lookupKey(current), currentLowered, false, fallback);
    }
    if (phonemes->empty()) return std::nullopt;
    // Each peeled "'s" adds a suffix chosen from the phonemes so far. For example, a stem ending
    // in "t" first gets "s", and the next suffix then sees that "s" and takes the sibilant form.
    for (; suffixes > 0; --suffixes) *phonemes += possessiveSuffix(*phonemes);
    return phonemes;
}

}  // namespace tessaro
