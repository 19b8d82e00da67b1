/*
 * Builds what a recogniser needs to boost a custom vocabulary, then corrects finished transcripts
 * with it. The constructor tokenizes terms that lack CTC ids and drops those that yield none. It
 * then builds a keyword spotter and a rescorer over the prepared terms and picks settings from how
 * many terms survived. `rescore` wraps `rescoreOrThrow`, which runs the spotter once over the
 * audio. The same log probs drive the rescorer, and the spotter's detections become the list of
 * heard terms. Every failure becomes an empty result, so the caller keeps its own text.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerText.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"

#include <algorithm>
#include <exception>
#include <unordered_set>

namespace tessaro {
namespace {

// The recognisers' margin around a span, wider than the rescorer's own default.
constexpr double marginSeconds = 0.5;

// A term needs tokenizing when its id list is absent or present but empty.
bool lacksCtcTokens(const CustomVocabularyTerm& term) { return !term.ctcTokenIds || term.ctcTokenIds->empty(); }

}  // namespace

// Any error from loading the tokenizer propagates out of this constructor, so no session exists
// without token ids.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
    // The tokenizer comes from the variant's default folder even when the models were loaded from elsewhere.
    : VocabularyBoostingSession(vocabulary, ctcModels, config,
                                CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcModels.variant))) {}

// Member order matters here. `logger_` is built first because `withCtcTokens` logs. `vocabulary_`
// must be built before `rescorer_`, which receives it, and `*tokenizer` is read there before the
// pointer is moved into the rescorer. `vocabSizeConfig_` counts the terms left after dropping, not
// the terms passed in.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config,
                                                     std::shared_ptr<const CtcTokenizer> tokenizer)
    : logger_("VocabBoosting"),
      vocabulary_(withCtcTokens(vocabulary, *tokenizer)),
      rescorer_(std::make_shared<const CtcKeywordSpotter>(ctcModels, static_cast<int>(ctcModels.vocabulary.size())),
                vocabulary_, std::move(tokenizer), config.value_or(VocabularyRescorer::Config::defaultConfig())),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<int>(vocabulary_.terms.size()))) {}

CustomVocabularyContext VocabularyBoostingSession::withCtcTokens(const CustomVocabularyContext& vocabulary,
                                                                 const CtcTokenizer& tokenizer) const {
    // Copy first, so a vocabulary whose terms all carry ids comes back unchanged without calling
    // the tokenizer.
    CustomVocabularyContext prepared = vocabulary;
    if (std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(), lacksCtcTokens)) {
        auto result = vocabulary.tokenizingMissingCtcTokens(
            [&tokenizer](const std::string& text) { return tokenizer.encode(text); });
        logger_.info("Tokenized " + std::to_string(result.tokenized) + " vocabulary term(s) with the CTC tokenizer");
        for (const auto& text : result.dropped) {
            logger_.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
        }
        prepared = std::move(result.context);
    }
    // An empty vocabulary is only a warning; construction still succeeds.
    if (prepared.terms.empty()) {
        logger_.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    return prepared;
}

// A function-local static, so it is built once on the first call and every later call returns the
// same object.
const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    static const VocabularyRescorer::Config config(
        true, ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(), 0.3f, 0.5f,
        ContextBiasingConstants::defaultSpotterRescueEnabled());
    return config;
}

float VocabularyBoostingSession::minSimilarity() const {
    return std::max(vocabSizeConfig_.minSimilarity, vocabulary_.minSimilarity);
}

bool VocabularyBoostingSession::hasCTCRescoringCandidates(const std::string& text,
                                                          const std::vector<TokenTiming>& tokenTimings) const {
    return rescorer_.hasCTCRescoringCandidates(text, tokenTimings, minSimilarity());
}

// `noexcept`: every exception from `rescoreOrThrow` is caught here and turned into `std::nullopt`.
// Logging is wrapped in its own `try` because building the message can throw, and an exception
// escaping a `noexcept` function terminates the program.
std::optional<RescoreOutput> VocabularyBoostingSession::rescore(const std::string& text,
                                                                const std::vector<TokenTiming>& tokenTimings,
                                                                std::span<const float> audioSamples) const noexcept {
    try {
        return rescoreOrThrow(text, tokenTimings, audioSamples);
    } catch (const std::exception& error) {
        try {
            logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            logger_.warning("Vocabulary rescoring failed: unknown error");
        } catch (...) {
        }
    }
    return std::nullopt;
}

std::optional<RescoreOutput> VocabularyBoostingSession::rescoreOrThrow(const std::string& text,
                                                                       const std::vector<TokenTiming>& tokenTimings,
                                                                       std::span<const float> audioSamples) const {
    // With no timings or no audio, the CTC model is never run.
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
    // The CTC model runs once here; its log probs feed the rescorer and its detections feed
    // `detectedTermTexts`.
    auto spotted = rescorer_.spotter().spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // The boosting weight comes from the size-based config, the span margin from the file's
    // constant.
    auto output = rescorer_.ctcTokenRescore(text, tokenTimings, spotted.logProbs, spotted.frameDuration,
                                            vocabSizeConfig_.cbw, marginSeconds, minSimilarity());
    auto detected = detectedTermTexts(spotted.detections);
    // Only replacements with `shouldReplace` are logged in detail; the original word goes through
    // `rescorer_text::lengthOnly` first.
    if (output.wasModified) {
        logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                     " replacement(s)");
        for (const auto& replacement : output.replacements) {
            if (!replacement.shouldReplace) continue;
            logger_.debug("  '" + rescorer_text::lengthOnly(replacement.originalWord) + "' \u2192 '" +
                          replacement.replacementWord.value_or("") + "'");
        }
        output.detectedTerms = std::move(detected);
        return output;
    }
    // An unchanged transcript with no heard terms yields nothing. Otherwise the result carries the
    // original text, the replacements and the detected terms.
    if (detected.empty()) return std::nullopt;
    RescoreOutput unchanged(text, std::move(output.replacements));
    unchanged.detectedTerms = std::move(detected);
    return unchanged;
}

// A stable sort by start time keeps input order among equal starts, and dedup uses the lower-cased
// text. For example, "Kubectl" at 2.0 s and "kubectl" at 1.0 s give just ["kubectl"].
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
    std::vector<const CtcKeywordSpotter::KeywordDetection*> byStart;
    for (const auto& detection : detections) byStart.push_back(&detection);
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const auto* a, const auto* b) { return a->startTime < b->startTime; });
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const auto* detection : byStart) {
        if (seen.insert(detection->term.textLowercased).second) texts.push_back(detection->term.text);
    }
    return texts;
}

}  // namespace tessaro
