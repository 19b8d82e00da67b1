/*
 * Turns CTC keyword detections into edits of a finished transcript. boost gives terms token ids
 * from the tokenizer where they have none, runs the spotter over the audio and passes the
 * detections to apply. apply keeps the best finite detection per lower-cased term and orders
 * longer terms first, then higher scores. Each term the text does not already contain either
 * replaces the most similar run of as many words or, when allowed, is inserted at the word
 * position matching its start time. Each edit changes the words later terms are matched against,
 * so the order matters.
 */
#include "engine/ASR/Canary/CanaryKeywordBooster.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tessaro {

using platform::text::UnicodeText;

namespace {

// The blank follows the model's 1,024 token ids, 0 to 1023.
constexpr int ctc110mBlankId = 1024;

// A kept detection: the best of its term's.
struct Spotted {
    // Points into the detections passed to apply, so it lives only as long as they do.
    const CustomVocabularyTerm* term;
    float score;
    double startTime;
    // Word count of the term text; apply uses it as its first sort key.
    std::size_t words;
};

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // Splits on single spaces only and skips empty pieces, so "a  b " gives a and b, while tabs
    // stay inside words. The loop ends when start passes the end.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string joined(std::vector<std::string>::const_iterator first, std::vector<std::string>::const_iterator last) {
    std::string text;
    for (auto word = first; word != last; ++word) {
        if (word != first) text += ' ';
        text += *word;
    }
    return text;
}

// Lower-cased, without punctuation.
std::string normalize(std::string_view text) {
    std::string normalized;
    for (const char32_t scalar : UnicodeText::scalars(UnicodeText::lowercased(text))) {
        if (!UnicodeText::isPunctuation(scalar)) UnicodeText::appendUtf8(normalized, scalar);
    }
    return normalized;
}

// Per lower-cased term the highest-scoring detection at or above `minScore`,
// in the order the terms were first met. Non-finite scores and times are dropped.
std::vector<Spotted> bestPerTerm(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections, float minScore) {
    std::vector<Spotted> kept;
    // Keys view the detections' own lower-cased texts, which stay valid while the detections live.
    std::unordered_map<std::string_view, std::size_t> indexOf;
    for (const auto& detection : detections) {
        if (!std::isfinite(detection.score) || !std::isfinite(detection.startTime) || detection.score < minScore) {
            continue;
        }
        const Spotted spotted{&detection.term, detection.score, detection.startTime,
                              splitWords(detection.term.text).size()};
        // The first detection of a term fixes its slot. A later one replaces it only with a
        // strictly higher score, so ties keep the earlier detection.
        const auto [found, inserted] = indexOf.try_emplace(detection.term.textLowercased, kept.size());
        if (inserted) {
            kept.push_back(spotted);
        } else if (spotted.score > kept[found->second].score) {
            kept[found->second] = spotted;
        }
    }
    return kept;
}

// The first start of the `count`-word run most similar to the term; none when nothing is above 0.
std::optional<std::pair<std::size_t, float>> closestRun(const std::vector<std::string>& words, std::size_t count,
                                                        const std::string& termLowercased) {
    std::optional<std::pair<std::size_t, float>> best;
    // Starting at 0 with a strict comparison rejects runs of similarity 0 and keeps the earliest
    // of equal runs. Fewer words than count gives no run.
    float bestSimilarity = 0.0f;
    for (std::size_t start = 0; start + count <= words.size(); ++start) {
        const auto first = words.begin() + static_cast<std::ptrdiff_t>(start);
        const float similarity =
            VocabularyRescorer::stringSimilarity(normalize(joined(first, first + static_cast<std::ptrdiff_t>(count))),
                                                 termLowercased);
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = std::pair{start, similarity};
        }
    }
    return best;
}

// Where a term spoken at `startTime` falls among `wordCount` words.
std::size_t insertionIndex(double startTime, std::size_t sampleCount, std::size_t wordCount) {
    // Audio length at 16 kHz, at least 1 ms so an empty sample count never divides by zero. For
    // example, 7.5 s into 240,000 samples with 40 words gives index 20.
    const double seconds = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
    const double relative = std::clamp(startTime / seconds, 0.0, 1.0);
    return std::min(static_cast<std::size_t>(std::round(relative * static_cast<double>(wordCount))), wordCount);
}

}  // namespace

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor, const HubTask& task) {
    constexpr auto variant = CtcModelVariant::ctc110m;
    // Fetches the model when it is missing, then loads it; the 0.97 below becomes maxSimilarity.
    CtcModels models = CtcModels::load(CtcModels::download(std::nullopt, variant, false, task), variant, task);
    auto tokenizer = CtcTokenizer::load(CtcTokenizer::getCtcModelDirectory());
    return {CtcKeywordSpotter(std::move(models), ctc110mBlankId),
            std::move(tokenizer),
            minScore,
            minSimilarity,
            0.97f,
            insertOnMiss,
            insertScoreFloor};
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(std::string_view transcript,
                                                         std::span<const float> audioSamples,
                                                         const CustomVocabularyContext& vocabulary) const {
    // Terms that encode to nothing would be skipped by the spotter anyway.
    const CustomVocabularyContext tokenized =
        vocabulary.tokenizingMissingCtcTokens([this](const std::string& text) { return tokenizer->encode(text); })
            .context;
    const auto spotted = spotter.spotKeywordsWithLogProbs(audioSamples, tokenized, minScore);
    return apply(transcript, spotted.detections, audioSamples.size());
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(
    std::string_view transcript, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
    std::size_t sampleCount) const {
    std::vector<Spotted> kept = bestPerTerm(detections, minScore);
    Result result;
    for (const auto& spotted : kept) result.detected.push_back(spotted.term->text);
    // Filled and sorted before the early return, so detected names every kept term even when the
    // text is left alone.
    std::ranges::sort(result.detected);
    if (kept.empty()) {
        // Only here is the transcript returned as given; every other path rebuilds it from split
        // words, which collapses runs of spaces.
        result.text = std::string(transcript);
        return result;
    }
    // Longer terms come first, then higher scores, with first-met order on ties. Each edit changes
    // the words the next term is matched against.
    std::ranges::stable_sort(kept, [](const Spotted& a, const Spotted& b) {
        return a.words != b.words ? a.words > b.words : a.score > b.score;
    });
    std::vector<std::string> words = splitWords(transcript);
    for (const auto& spotted : kept) {
        const CustomVocabularyTerm& term = *spotted.term;
        // A plain substring test on the lower-cased text, so a term inside a longer word also
        // counts as present and is skipped.
        if (UnicodeText::lowercased(joined(words.begin(), words.end())).find(term.textLowercased) != std::string::npos) {
            continue;
        }
        const std::vector<std::string> termWords = splitWords(term.text);
        // At least one word, so a term whose text splits into nothing still compares against
        // single words.
        const std::size_t count = std::max<std::size_t>(termWords.size(), 1);
        const auto run = closestRun(words, count, term.textLowercased);
        // A run is replaced only when its similarity lies in [minSimilarity, maxSimilarity).
        if (run && minSimilarity <= run->second && run->second < maxSimilarity) {
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(run->first);
            // erase returns the position of the removed run, and the term's words go there: [a, b,
            // c] with run 1, count 1 and term "x y" gives [a, x, y, c].
            words.insert(words.erase(first, first + static_cast<std::ptrdiff_t>(count)), termWords.begin(),
                         termWords.end());
            result.applied.push_back(term.text);
            continue;
        }
        // Insertion needs insertOnMiss, a score at or above insertScoreFloor and at least one
        // word.
        if (!insertOnMiss || spotted.score < insertScoreFloor || words.empty()) continue;
        const std::size_t index = insertionIndex(spotted.startTime, sampleCount, words.size());
        words.insert(words.begin() + static_cast<std::ptrdiff_t>(index), termWords.begin(), termWords.end());
        result.applied.push_back(term.text);
    }
    result.text = joined(words.begin(), words.end());
    return result;
}

}  // namespace tessaro
