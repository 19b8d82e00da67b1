/*
 * Converts Mandarin text to the voice's phoneme string in a fixed order: phonemize spells out
 * numbers, normalises white space and punctuation, splits the text into grapheme clusters and lets
 * a Segmenter turn them into typed segments plus polyphone targets. When a g2pW model is present
 * and targets exist, choosePolyphoneReadings replaces those targets' segments with model-chosen
 * overrides, and an Assembler then encodes the segments stretch by stretch. The Segmenter keeps
 * references to the G2P and the character list, and the Assembler keeps views into the segments'
 * words, so both must finish while those still exist.
 */
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2P.hpp"

#include "engine/Shared/LoggerCategories.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinErhua.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "engine/TTS/DudevaRer/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "engine/TTS/Shared/TextCharacters.hpp"
#include "platform/text/UnicodeScalar.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace tessaro {
namespace {

using MandarinPinyinNormalizer::Syllable;
using platform::text::UnicodeScalar;
using platform::text::UnicodeText;

// Built on first use and shared by every call.
const AppLogger& logger() {
    static const AppLogger shared{std::string(LoggerCategories::mandarinG2P)};
    return shared;
}

[[noreturn]] void fail(std::string message) {
    throw DudevaRerError(DudevaRerError::Case::inputProcessingFailed, std::move(message));
}

// Full-width and CJK punctuation → the forms the voice knows.
const std::unordered_map<std::string_view, std::string_view>& punctuationForms() {
    // Keys are single characters, matched against whole clusters in normalizeText.
    static const std::unordered_map<std::string_view, std::string_view> forms{
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"},          {"；", ";"},          {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"},
    };
    return forms;
}

// Only the cluster's first scalar decides.
bool isWhiteSpace(std::string_view character) {
    return UnicodeScalar::isWhiteSpace(TextCharacters::firstScalar(character));
}

}  // namespace

// One pass over the characters: punctuation and ASCII first, then the custom
// lexicon, then dictionary phrases; what none claims gathers into a run that the
// word split and the single-character readings resolve.
class MandarinG2P::Segmenter {
public:
    // offsets_ holds each character's byte start plus one end offset so text() can slice by
    // character index: for 你, 好, a the joined text is 7 bytes and offsets_ is [0, 3, 6, 7].
    Segmenter(const MandarinG2P& g2p, const std::vector<std::string>& chars) : g2p_(g2p), chars_(chars) {
        offsets_.reserve(chars.size() + 1);
        for (const auto& character : chars) {
            offsets_.push_back(joined_.size());
            joined_ += character;
        }
        offsets_.push_back(joined_.size());
    }

    SegmentResult run() {
        // At least two, the shortest phrase phraseAt accepts, even if the dictionary reports less.
        const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(g2p_.dict_.maxPhraseCharCount(), 2));
        for (std::size_t index = 0; index < chars_.size();) {
            const std::string& character = chars_[index];
            // Listed punctuation is tested before the ASCII check, so ASCII punctuation in the
            // list gets its own segment while other ASCII, spaces included, gathers into one
            // literal.
            const bool isPunctuation = MandarinBopomofoMap::allowedPunctuation().contains(character);
            if (isPunctuation || TextCharacters::firstScalar(character) < 0x80) {
                flushHanziRun();
                if (isPunctuation) {
                    flushLiteral();
                    result_.segments.emplace_back(Punctuation{character});
                } else {
                    literal_ += character;
                }
                index += 1;
            } else if (const auto hit = g2p_.customLexicon_.longestMatch(chars_, index)) {
                flushHanziRun();
                flushLiteral();
                emitLexiconHit(hit->tokens);
                index += static_cast<std::size_t>(hit->length);
            } else if (const auto phrase = phraseAt(index, window)) {
                flushHanziRun();
                flushLiteral();
                result_.segments.emplace_back(Pinyin{*phrase->readings, std::string(text(index, phrase->length))});
                index += phrase->length;
            } else {
                // A literal gathered before the run started stays queued; flushHanziRun writes it
                // first, keeping text order.
                if (runLength_ == 0) runStart_ = index;
                runLength_ += 1;
                index += 1;
            }
        }
        flushHanziRun();
        flushLiteral();
        return std::move(result_);
    }

private:
    std::string_view text(std::size_t start, std::size_t length) const {
        // start + length may equal the character count, which is why offsets_ has the extra end
        // entry.
        return std::string_view(joined_).substr(offsets_[start], offsets_[start + length] - offsets_[start]);
    }

    // The longest phrase that starts here, trying only the lengths of the phrases
    // that begin with these two characters.
    struct PhraseHit {
        std::size_t length;
        const std::vector<std::string>* readings;
    };
    std::optional<PhraseHit> phraseAt(std::size_t index, std::size_t window) const {
        const std::size_t remaining = chars_.size() - index;
        // A phrase has at least two characters, and phraseLengths is keyed on the first two.
        if (remaining < 2) return std::nullopt;
        const std::size_t longest = std::min(remaining, window);
        const auto lengths = g2p_.dict_.phraseLengths(TextCharacters::firstScalar(chars_[index]),
                                                      TextCharacters::firstScalar(chars_[index + 1]));
        // Lengths are tried in the order phraseLengths gives and the first found in the phrase
        // table wins; lengths past the text or the window are skipped.
        for (const std::size_t length : lengths) {
            if (length > longest) continue;
            const auto found = g2p_.dict_.phrases().find(text(index, length));
            if (found != g2p_.dict_.phrases().end()) return PhraseHit{length, &found->second};
        }
        return std::nullopt;
    }

    void flushLiteral() {
        if (literal_.empty()) return;
        // Cleared after the move because a moved-from string's contents are unspecified.
        result_.segments.emplace_back(Literal{std::move(literal_)});
        literal_.clear();
    }

    void flushHanziRun() {
        if (runLength_ == 0) return;
        flushLiteral();
        std::vector<std::size_t> words;
        // With the HMM the run is split into word lengths; without it each character is a word.
        if (g2p_.jiebaHmm_) {
            std::vector<std::string_view> characters;
            characters.reserve(runLength_);
            for (std::size_t index = runStart_; index < runStart_ + runLength_; ++index) characters.push_back(chars_[index]);
            words = g2p_.jiebaHmm_->wordLengths(characters);
        } else {
            words.assign(runLength_, 1);
        }
        std::size_t offset = 0;
        for (const std::size_t length : words) {
            emitWord(runStart_ + offset, length);
            offset += length;
        }
        runLength_ = 0;
    }

    void emitWord(std::size_t start, std::size_t length) {
        const auto word = text(start, length);
        // Only multi-character words try the phrase table; otherwise each character takes its own
        // reading.
        if (length > 1) {
            if (const auto phrase = g2p_.dict_.phrases().find(word); phrase != g2p_.dict_.phrases().end()) {
                result_.segments.emplace_back(Pinyin{phrase->second, std::string(word)});
                return;
            }
        }
        for (std::size_t index = start; index < start + length; ++index) {
            const std::string& character = chars_[index];
            const auto readings = g2p_.dict_.singles().find(TextCharacters::firstScalar(character));
            // No entry, or an empty one, passes the character through as a literal.
            if (readings == g2p_.dict_.singles().end() || readings->second.empty()) {
                result_.segments.emplace_back(Literal{character});
                continue;
            }
            // The segment index is read before the emplace below, so it names this character's own
            // Pinyin segment, which holds the first reading unless the model replaces it.
            if (readings->second.size() >= 2) {
                result_.targets.push_back({static_cast<std::int64_t>(result_.segments.size()),
                                           static_cast<std::int64_t>(index)});
            }
            result_.segments.emplace_back(Pinyin{{readings->second.front()}, character});
        }
    }

    // Neighbouring tokens of one kind form one segment: pinyin as Syllables, raw symbols as one Literal.
    void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        std::vector<Syllable> syllables;
        std::string symbols;
        // Cleared after the move so a closer can run again, or with nothing to close.
        const auto closeSyllables = [&] {
            if (!syllables.empty()) result_.segments.emplace_back(Syllables{std::move(syllables)});
            syllables.clear();
        };
        const auto closeSymbols = [&] {
            if (!symbols.empty()) result_.segments.emplace_back(Literal{std::move(symbols)});
            symbols.clear();
        };
        // Switching kind closes the other group first: pinyin, pinyin, raw, pinyin give
        // Syllables(2), Literal, Syllables(1).
        for (const auto& token : tokens) {
            if (const auto* syllable = std::get_if<Syllable>(&token)) {
                closeSymbols();
                syllables.push_back(*syllable);
            } else {
                closeSyllables();
                symbols += std::get<MandarinCustomLexicon::Bopomofo>(token).symbols;
            }
        }
        closeSyllables();
        closeSymbols();
    }

    const MandarinG2P& g2p_;
    const std::vector<std::string>& chars_;
    std::string joined_;
    std::vector<std::size_t> offsets_;
    SegmentResult result_;
    std::string literal_;
    std::size_t runStart_ = 0;
    std::size_t runLength_ = 0;
};

// Writes the segments: syllables queue up until punctuation, a literal or an
// override, and each queued stretch gets erhua merged, tone sandhi and encoding.
class MandarinG2P::Assembler {
public:
    // Pinyin and Syllables join the pending stretch; every other kind flushes it and is copied
    // verbatim, which is what splits tone sandhi.
    std::string run(const std::vector<Segment>& segments) {
        for (const auto& segment : segments) {
            if (const auto* pinyin = std::get_if<Pinyin>(&segment)) {
                queue(*pinyin);
            } else if (const auto* syllables = std::get_if<Syllables>(&segment)) {
                pending_.insert(pending_.end(), syllables->syllables.begin(), syllables->syllables.end());
                // Lexicon syllables carry no word text, so the erhua context restarts after them.
                pendingWords_.clear();
            } else {
                flushPending();
                output_ += copiedText(segment);
            }
        }
        flushPending();
        return std::move(output_);
    }

private:
    static const std::string& copiedText(const Segment& segment) {
        if (const auto* punctuation = std::get_if<Punctuation>(&segment)) return punctuation->text;
        if (const auto* literal = std::get_if<Literal>(&segment)) return literal->text;
        // Only reached for segments that are neither Pinyin nor Syllables, so an override is all
        // that is left.
        return std::get<BopomofoOverride>(segment).text;
    }

    void queue(const Pinyin& pinyin) {
        const std::size_t first = pending_.size();
        for (const auto& reading : pinyin.readings) pending_.push_back(MandarinPinyinNormalizer::normalize(reading));
        const std::size_t count = pending_.size() - first;
        // Only a word read with a final "er" needs its characters and their context.
        if (count > 0 && pending_.back().base == "er") {
            const auto word = charactersOf(pinyin.word);
            // The test needs one syllable per character; the preceding characters are read before
            // this word is recorded below, so they exclude it.
            if (count == word.size() && MandarinErhua::isSuffix(word, precedingCharacters())) {
                pending_.back().isErhuaSuffix = true;
            }
        }
        pendingWords_.push_back(pinyin.word);
    }

    static std::vector<std::string> charactersOf(std::string_view text) {
        std::vector<std::string> characters;
        TextCharacters::forEachCharacter(text, [&characters](std::string_view character) { characters.emplace_back(character); });
        return characters;
    }

    // The characters of the words queued so far; the suffix test looks at the last two only.
    std::vector<std::string> precedingCharacters() const {
        std::string text;
        // With queued words 小, 女, 的 only 女 and 的 are joined and split.
        const std::size_t from = pendingWords_.size() > 2 ? pendingWords_.size() - 2 : 0;
        for (std::size_t index = from; index < pendingWords_.size(); ++index) text.append(pendingWords_[index]);
        return charactersOf(text);
    }

    void flushPending() {
        if (!pending_.empty()) {
            // Merge runs before sandhi so sandhi sees each r-coloured syllable as one.
            MandarinErhua::merge(pending_);
            MandarinToneSandhi::apply(pending_);
            for (const auto& syllable : pending_) {
                // A syllable that cannot be encoded is dropped with a warning; if nothing remains,
                // phonemize reports empty output.
                if (!MandarinBopomofoMap::appendEncoded(output_, syllable.base, syllable.tone, syllable.erhua)) {
                    logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                     std::to_string(syllable.tone) + "'");
                }
            }
            pending_.clear();
        }
        // Cleared even when nothing was pending, so erhua context never crosses punctuation,
        // literals or overrides.
        pendingWords_.clear();
    }

    std::string output_;
    std::vector<Syllable> pending_;
    // The words whose syllables are queued, pointing into the segments.
    std::vector<std::string_view> pendingWords_;
};

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(MandarinCustomLexicon::empty()) {}

// No word splitter and no g2pW model: unclaimed runs split per character and each polyphone keeps
// its first dictionary reading.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(customLexicon)) {}

std::string MandarinG2P::phonemize(std::string_view text) const {
    // Numbers are spelled out before white space and punctuation are normalised; text blank after
    // that fails here.
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) fail("(empty input)");
    const auto chars = UnicodeText::graphemeClusters(normalized);
    auto segmented = segment(chars);
    if (g2pw_ && !segmented.targets.empty()) choosePolyphoneReadings(chars, segmented);
    std::string phonemes = Assembler().run(segmented.segments);
    // Non-empty input can still give nothing, e.g. when every syllable fails to encode; that is an
    // error too.
    if (phonemes.empty()) {
        fail("Mandarin G2P produced no phonemes for input '" + TextCharacters::wellFormed(text) + "'");
    }
    return phonemes;
}

// A label the model chose is copied as it stands, so it ends the sandhi stretch;
// a failing model leaves every dictionary pick in place.
void MandarinG2P::choosePolyphoneReadings(const std::vector<std::string>& chars, SegmentResult& segmented) const {
    std::vector<std::int64_t> positions;
    positions.reserve(segmented.targets.size());
    for (const auto& target : segmented.targets) positions.push_back(target.charPos);
    std::map<std::int64_t, std::string> labels;
    try {
        labels = g2pw_->disambiguate(chars, positions);
    } catch (const std::exception& error) {
        logger().warning("g2pW disambiguation failed (" + std::string(error.what()) + ") — falling back to dict pick");
        return;
    }
    for (const auto& target : segmented.targets) {
        const auto label = labels.find(target.charPos);
        // A target without a label keeps the dictionary's first reading.
        if (label == labels.end()) continue;
        segmented.segments[static_cast<std::size_t>(target.segmentIdx)] =
            BopomofoOverride{MandarinPolyphoneCatalog::toneDigitForm(label->second)};
    }
}

std::string MandarinG2P::normalizeText(std::string_view input) {
    const std::string text = TextCharacters::wellFormed(input);
    std::string out;
    out.reserve(text.size());
    // Leading white space is dropped because out is still empty, each run becomes one space and
    // the trim drops a trailing one: two spaces, 你好，, two newlines, 世界, a space give "你好, 世界".
    bool afterWhiteSpace = false;
    TextCharacters::forEachCharacter(text, [&](std::string_view character) {
        if (isWhiteSpace(character)) {
            if (!afterWhiteSpace && !out.empty()) out += ' ';
            afterWhiteSpace = true;
            return;
        }
        afterWhiteSpace = false;
        const auto form = punctuationForms().find(character);
        out.append(form == punctuationForms().end() ? character : form->second);
    });
    return std::string(UnicodeText::trimWhitespaceAndNewlines(out));
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    // A fresh Segmenter per call, so no segmentation state survives between calls.
    return Segmenter(*this, chars).run();
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    // The ranges are the main CJK ideograph block, extension A, the compatibility block and ranges
    // on planes 2 and 3; one match anywhere is enough, so "abc中" counts.
    const auto scalars = UnicodeText::scalars(text);
    return std::ranges::any_of(scalars, [](char32_t scalar) {
        return (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
               (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
               (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007;
    });
}

}  // namespace tessaro
