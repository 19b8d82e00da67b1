/*
 * Builds the rescorer from a keyword spotter, a vocabulary and a CTC tokenizer, and turns
 * per-token timings into per-word timings. The constructor works out the normalised forms of every
 * term once and gathers them all into one lookup set, so later passes don't recompute them.
 * `buildWordTimings` groups subword tokens into words, each with its start and end time and, when
 * it can be known, its half-open token range.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "platform/text/UnicodeText.hpp"

#include <utility>

namespace tessaro {
namespace {

using platform::text::UnicodeText;

// Tokens dropped from words entirely. They don't update `lastKept`, so a continuation token that
// follows one of them marks its word as non-contiguous.
bool isPassedOver(const std::string& token) { return token.empty() || token == "<blank>" || token == "<pad>"; }

// Accumulates one word. `contiguous` turns false when a passed-over token fell inside the word,
// because then the word's token range would cover tokens that are not in its text.
struct WordInProgress {
    std::string text;
    double startTime = 0;
    double endTime = 0;
    std::size_t firstToken = 0;
    bool contiguous = true;

    // `tokenEnd` is exclusive, so the range is [firstToken, tokenEnd). A word whose text is only
    // horizontal whitespace is dropped, and a non-contiguous word gets no range.
    void emitInto(std::vector<VocabularyRescorer::WordTiming>& words, std::size_t tokenEnd) const {
        const auto trimmed = UnicodeText::trimHorizontalWhitespace(text);
        if (trimmed.empty()) return;
        std::optional<IndexRange> range;
        if (contiguous) range = IndexRange{firstToken, tokenEnd};
        words.push_back({std::string(trimmed), startTime, endTime, range});
    }
};

}  // namespace

// `prepareNormalizedForms(vocabulary_)` reads the member that was already moved in. This works
// because `vocabulary_` is declared before `normalizedTermForms_`, so reordering those members
// would break it.
VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const CtcKeywordSpotter> spotter,
                                       CustomVocabularyContext vocabulary,
                                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      normalizedTermForms_(prepareNormalizedForms(vocabulary_)),
      bkTreeMaxDistance_(ContextBiasingConstants::bkTreeMaxDistance),
      config_(config) {
    // Flattens every form of every term into one set, so a normalised word can be tested against
    // the vocabulary in a single lookup.
    for (const auto& [key, forms] : normalizedTermForms_) {
        for (const auto& form : forms) vocabularyNormalizedSet_.insert(form.normalized);
    }
}

VocabularyRescorer VocabularyRescorer::create(const CtcKeywordSpotter& spotter, CustomVocabularyContext vocabulary,
                                              Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
    // The spotter is copied into a new shared object. Errors from loading the tokenizer propagate
    // to the caller.
    auto tokenizer = CtcTokenizer::load(ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::getCtcModelDirectory());
    return VocabularyRescorer(std::make_shared<const CtcKeywordSpotter>(spotter), std::move(vocabulary),
                              std::move(tokenizer), config);
}

// The copy shares the spotter and the tokenizer through their shared pointers; only the debug flag
// differs.
VocabularyRescorer VocabularyRescorer::withDebugMode(bool debugMode) const {
    VocabularyRescorer copy = *this;
    copy.debugMode_ = debugMode;
    return copy;
}

void VocabularyRescorer::debug(const std::string& line) const {
    if (debugMode_) logger_.debug(line);
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(
    const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordInProgress current;
    std::optional<std::size_t> lastKept;
    for (std::size_t index = 0; index < tokenTimings.size(); ++index) {
        const auto& token = tokenTimings[index];
        if (isPassedOver(token.token)) continue;
        if (isWordBoundary(token.token) || current.text.empty()) {
            if (!current.text.empty()) current.emitInto(words, index);
            // A word starts at a boundary token, or at any kept token when nothing is accumulated
            // yet. For example, "▁Hel", "lo", "▁world" give "Hello" over tokens [0,2) and "world"
            // over [2,3). The earlier word's range ends at this token's index, so passed-over
            // tokens between two words fall into the earlier word's range.
            current = {stripWordBoundaryPrefix(token.token), token.startTime, 0, index, true};
        } else {
            current.text += token.token;
            if (lastKept && *lastKept + 1 != index) current.contiguous = false;
        }
        current.endTime = token.endTime;
        lastKept = index;
    }
    // The last word ends just after the last kept token. With no kept tokens, no word is emitted.
    if (lastKept) current.emitInto(words, *lastKept + 1);
    return words;
}

}  // namespace tessaro
