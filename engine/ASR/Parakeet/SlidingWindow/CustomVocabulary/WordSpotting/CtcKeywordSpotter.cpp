/*
 * Computes, for each vocabulary term, where it was likely spoken. It can start from audio,
 * computing log-probabilities with CtcLogProbInference, or from a matrix the caller already has.
 * Both entry points pass the matrix to spotTerms. spotTerms drops terms that are too short or have
 * no tokens, builds one class-major copy and one reusable workspace, and converts each term's
 * merged detections to times using the frame duration. ctcWordSpotConstrained instead fills a full
 * DP table over a clamped window and reports a single best end. applyLogSoftmax applies the same
 * normalisation used during inference to raw logits.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "engine/Shared/LoggerCategories.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <limits>

namespace tessaro {

namespace {

// Counts graphemes as the number of boundaries minus one, never below 0, so text with one or no
// boundary counts as 0 characters.
int characterCount(const std::string& text) {
    return std::max(0, static_cast<int>(platform::text::UnicodeText::graphemeBoundaries(text).size()) - 1);
}

// Present `ctcTokenIds` win even when empty.
const std::vector<int>* keywordTokens(const CustomVocabularyTerm& term) {
    // Returns a pointer into the term itself, so it is only valid while that term is; a term with
    // neither list yields null and is skipped by the caller.
    if (term.ctcTokenIds) return &*term.ctcTokenIds;
    if (term.tokenIds) return &*term.tokenIds;
    return nullptr;
}

// Longer keywords may score lower: one point per token beyond three.
float thresholdFor(std::optional<float> minScore, std::size_t tokenCount) {
    // Without a caller threshold the default applies unchanged, with no length adjustment.
    if (!minScore) return ContextBiasingConstants::defaultMinSpotterScore;
    // The count includes wildcards: minScore -5 with 6 tokens gives -5 - 3 = -8, while 3 or fewer
    // tokens keep -5.
    return *minScore - static_cast<float>(std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(tokenCount) - 3));
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, int blankId)
    : logger_(std::string(LoggerCategories::ctcKeywordSpotter)), models_(std::move(models)), blankId_(blankId) {}

CtcKeywordSpotter CtcKeywordSpotter::withDebugMode(bool on) const {
    CtcKeywordSpotter copy = *this;
    copy.debugMode_ = on;
    return copy;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (audioSamples.empty()) return {};
    // Diagnostics from inference reach the logger only in debug mode; a null logger silences them.
    const CtcLogProbInference inference(models_, blankId_, temperature, blankBias, debugMode_ ? &logger_ : nullptr);
    CtcLogProbResult computed = inference.compute(audioSamples);
    if (computed.logProbs.empty()) return {};
    SpotKeywordsResult result;
    // Detections must be computed before the matrix is moved into the result below.
    result.detections = spotTerms(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
    result.totalFrames = static_cast<int>(computed.logProbs.size());
    result.logProbs = std::move(computed.logProbs);
    result.frameDuration = computed.frameDuration;
    return result;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    CtcFrames logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {};
    SpotKeywordsResult result;
    result.detections = spotTerms(logProbs, frameDuration, customVocabulary, minScore);
    result.totalFrames = static_cast<int>(logProbs.size());
    result.logProbs = std::move(logProbs);
    result.frameDuration = frameDuration;
    return result;
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(
    const CtcFrames& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    const auto totalFrames = static_cast<int>(logProbs.size());
    // Made on the first term searched: one pass over the rows for all terms.
    std::optional<CtcDPAlgorithm::ClassMajorMatrix> byClass;
    CtcDPAlgorithm::Workspace workspace;
    std::vector<KeywordDetection> detections;
    for (const CustomVocabularyTerm& term : customVocabulary.terms) {
        const int characters = characterCount(term.text);
        if (characters < customVocabulary.minTermLength) {
            if (debugMode_) {
                logger_.debug("  Skipping '" + term.text + "': too short (" + std::to_string(characters) + " < " +
                              std::to_string(customVocabulary.minTermLength) + " chars)");
            }
            continue;
        }
        const std::vector<int>* tokens = keywordTokens(term);
        if (tokens == nullptr || tokens->empty()) continue;
        // Built only once a term survives the filters, so a vocabulary with no searchable terms
        // never pays for the copy.
        if (!byClass) byClass.emplace(logProbs);
        // Overlap merging is always on here, so each term's detections come back ordered by start
        // frame with touching spans joined.
        const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(*byClass, *tokens, thresholdFor(minScore, tokens->size()),
                                                               true, blankId_, workspace);
        for (const CtcDPAlgorithm::Detection& detection : found) {
            // Times are frame indices scaled by the frame duration; with 0.08 s frames, frames 10
            // to 15 become 0.8 s to 1.2 s.
            detections.push_back(KeywordDetection{term, detection.score, totalFrames, detection.startFrame,
                                                  detection.endFrame, frameDuration * detection.startFrame,
                                                  frameDuration * detection.endFrame});
        }
    }
    return detections;
}

CtcKeywordSpotter::ConstrainedScore CtcKeywordSpotter::ctcWordSpotConstrained(const CtcFrames& logProbs,
                                                                              const std::vector<int>& keywordTokens,
                                                                              int searchStartFrame,
                                                                              int searchEndFrame) const {
    const int lo = std::max(0, searchStartFrame);
    const int hi = std::min(searchEndFrame, static_cast<int>(logProbs.size()));
    const auto keywordLength = static_cast<int>(keywordTokens.size());
    // Returns negative infinity at the clamped start when there is nothing to align or the window
    // has fewer rows than the keyword has tokens.
    if (keywordLength == 0 || hi <= lo || hi - lo < keywordLength) {
        return {-std::numeric_limits<float>::infinity(), lo, lo};
    }
    const std::span<const std::vector<float>> window(logProbs.data() + lo, static_cast<std::size_t>(hi - lo));
    const CtcDPAlgorithm::DPTables tables = CtcDPAlgorithm::fillDPTable(window, keywordTokens, blankId_);
    int pick = 0;
    float best = CtcDPAlgorithm::unreachable;
    // Scans every end row that could hold all tokens; the strict comparison keeps the earliest row
    // among equal scores.
    for (int i = keywordLength; i <= hi - lo; ++i) {
        if (tables.dp(i, keywordLength) > best) {
            best = tables.dp(i, keywordLength);
            pick = i;
        }
    }
    const int tokens = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
    // Normalises by real tokens only, matching the per-token score of KeywordDetection; an
    // all-wildcard keyword keeps its raw score. Frame indices are shifted back from
    // window-relative to absolute.
    return {tokens > 0 ? best / static_cast<float>(tokens) : best, lo + tables.backtrack(pick, keywordLength),
            lo + tables.lastMatch(pick, keywordLength)};
}

CtcFrames CtcKeywordSpotter::applyLogSoftmax(const CtcFrames& rawLogits, int blankId, float temperature,
                                             float blankBias) {
    CtcFrames rows = rawLogits;
    for (std::vector<float>& row : rows) {
        CtcLogProbInference::logSoftmax(row, temperature);
        // The blank penalty is applied after normalisation, so the row no longer sums to one in
        // probability; an out-of-range blankId is ignored.
        if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<int>(row.size())) {
            row[static_cast<std::size_t>(blankId)] -= blankBias;
        }
    }
    return rows;
}

}  // namespace tessaro
