/*
 * Gives each recognised token start and end times, then merges the tokens into words. The firing
 * weights are tripled in time resolution and integrated again to find token fire times. Each token
 * is then snapped to the nearest run of speech in a smoothed RMS energy envelope of 160-sample
 * windows. Tokens ending in "@@" are joined with the token after them, and a leading word-boundary
 * mark is stripped.
 */
#include "engine/ASR/Paraformer/ParaformerTimestamps.hpp"

#include "engine/ASR/Paraformer/ParaformerConfig.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tessaro {

namespace {

// The word-boundary mark, removed from the front of continuation tokens and of finished words.
constexpr std::string_view wordBoundary = "\u2581";
constexpr std::string_view continuation = "@@";
// Samples per energy window: 160 samples at 16 kHz is 10 ms.
constexpr std::int64_t hop = 160;
// In seconds: the lower bound on the last token's span, and the span used when there is a single
// token and so no gaps.
constexpr double minimumTokenLength = 0.4;
constexpr double singleTokenLength = 0.6;

struct Run {
    std::int64_t first;
    std::int64_t last;
};

// Maximal runs of at least 3 frames in first...last whose value exceeds the threshold.
std::vector<Run> speechRuns(const std::vector<float>& envelope, std::int64_t first, std::int64_t last, float threshold) {
    std::vector<Run> runs;
    std::int64_t start = -1;
    // The loop runs one frame past last, where loud is false, so a run reaching last is still
    // closed and recorded.
    for (std::int64_t frame = first; frame <= last + 1; ++frame) {
        const bool loud = frame <= last && envelope[static_cast<std::size_t>(frame)] > threshold;
        if (loud && start < 0) start = frame;
        if (!loud && start >= 0) {
            // For example, loud frames 5, 6 and 7 then a quiet frame 8 give 8 - 5 = 3 and the run
            // {5, 7}, while two loud frames are discarded.
            if (frame - start >= 3) runs.push_back({start, frame - 1});
            start = -1;
        }
    }
    return runs;
}

// The run whose middle lies nearest `target` (twice the wanted frame), the earlier on a tie.
Run nearestRun(const std::vector<Run>& runs, std::int64_t target) {
    // first + last is compared with twice the target so the midpoint stays an integer. The strict
    // < keeps the earlier run on a tie, and runs must not be empty.
    Run best = runs.front();
    for (const Run& run : runs) {
        if (std::llabs(run.first + run.last - target) < std::llabs(best.first + best.last - target)) best = run;
    }
    return best;
}

std::int64_t frameAt(double seconds) { return static_cast<std::int64_t>(seconds / ParaformerTimestamps::envelopeStep); }

void dropLeadingBoundary(std::string& text) {
    if (text.starts_with(wordBoundary)) text.erase(0, wordBoundary.size());
}

bool allFinite(std::span<const float> values) {
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

}  // namespace

std::vector<float> ParaformerTimestamps::upsampledWeights(std::span<const float> alphas) {
    std::vector<float> weights;
    // Each weight is repeated three times, then the tail weight is appended for the final fire.
    weights.reserve(alphas.size() * 3 + 1);
    for (const float alpha : alphas) weights.insert(weights.end(), 3, alpha);
    weights.push_back(ParaformerConfig::cifTailThreshold);
    return weights;
}

std::vector<std::int64_t> ParaformerTimestamps::fireIndices(std::vector<float> weights, std::size_t tokens) {
    const auto fire = [&weights] {
        std::vector<std::int64_t> indices;
        float integral = 0.0f;
        for (std::size_t i = 0; i < weights.size(); ++i) {
            integral += weights[i];
            // The 0.9999 bound lets a sum that should be exactly 1 fire despite float rounding;
            // subtracting 1 carries any excess to later frames.
            if (integral >= 0.9999f) {
                indices.push_back(static_cast<std::int64_t>(i));
                integral -= 1.0f;
            }
        }
        return indices;
    };
    auto indices = fire();
    // The first pass is accepted only with exactly tokens + 1 fires.
    if (indices.size() == tokens + 1) return indices;
    float total = 0.0f;
    for (const float weight : weights) total += weight;
    // Otherwise every weight is scaled so the total becomes tokens + 1. For example, 3 tokens with
    // a total of 3.2 scale by 4 / 3.2 = 1.25. The max prevents division by zero, and the second
    // pass is returned whatever its count.
    const float scale = static_cast<float>(tokens + 1) / std::max(total, 0.000001f);
    for (float& weight : weights) weight *= scale;
    return fire();
}

std::vector<float> ParaformerTimestamps::energyEnvelope(std::span<const float> audio) {
    // At most 160 samples gives an empty envelope, and samples past the last full window are
    // ignored.
    if (audio.size() <= static_cast<std::size_t>(hop)) return {};
    std::vector<float> envelope(audio.size() / hop);
    for (std::size_t window = 0; window < envelope.size(); ++window) {
        float squares = 0.0f;
        for (std::size_t i = window * hop; i < (window + 1) * hop; ++i) squares += audio[i] * audio[i];
        envelope[window] = std::sqrt(squares / static_cast<float>(hop));
    }
    return envelope;
}

std::vector<float> ParaformerTimestamps::smoothed(const std::vector<float>& envelope) {
    // A three-point moving average, where the two ends average only two values. Envelopes of up to
    // 3 frames come back unchanged.
    if (envelope.size() <= 3) return envelope;
    std::vector<float> result(envelope.size());
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const std::size_t first = i == 0 ? 0 : i - 1;
        const std::size_t last = std::min(i + 1, envelope.size() - 1);
        float sum = 0.0f;
        for (std::size_t j = first; j <= last; ++j) sum += envelope[j];
        result[i] = sum / static_cast<float>(last - first + 1);
    }
    return result;
}

float ParaformerTimestamps::speechThreshold(const std::vector<float>& smoothedEnvelope) {
    if (smoothedEnvelope.empty()) return 0.0001f;
    // The threshold is 2.5 times the envelope's 10th percentile, never below 0.0001, so silent
    // audio still has a positive threshold.
    return std::max(2.5f * percentile(smoothedEnvelope, 0.1), 0.0001f);
}

std::vector<TimestampedSegment> ParaformerTimestamps::segments(const std::vector<std::string>& tokens,
                                                               std::span<const float> alphas,
                                                               std::span<const float> audio) {
    // No tokens or any non-finite weight gives no segments at all.
    if (tokens.empty() || !allFinite(alphas)) return {};
    const auto indices = fireIndices(upsampledWeights(alphas), tokens.size());
    // Each token needs its own fire and the next one, so fewer than 2 fires times nothing.
    if (indices.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const std::int64_t index : indices) fireTimes.push_back(static_cast<double>(index) * fireStep);

    const std::vector<float> envelope = smoothed(energyEnvelope(audio));
    const float threshold = speechThreshold(envelope);
    // Tokens beyond the fire intervals get no time and are left out of the result.
    const std::size_t count = std::min(fireTimes.size() - 1, tokens.size());
    std::vector<double> gaps;
    for (std::size_t i = 0; i + 1 < count; ++i) gaps.push_back(fireTimes[i + 1] - fireTimes[i]);
    // The last token's span is twice the median gap, or 0.6 s when there is only one token.
    const double longest = gaps.empty() ? singleTokenLength : 2 * percentile(gaps, 0.5);
    const double duration = static_cast<double>(audio.size()) / static_cast<double>(ParaformerConfig::sampleRate);
    const auto frames = static_cast<std::int64_t>(envelope.size());

    std::vector<TimestampedSegment> timed;
    double cursor = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double start = fireTimes[i];
        // The last token reaches toward the end of the audio, but for no longer than max(longest,
        // 0.4) s.
        const double gap = i + 1 == count ? std::min(duration - start, std::max(longest, minimumTokenLength))
                                          : fireTimes[i + 1] - start;
        // The speech search reaches 1.5 gaps plus 0.15 s past the fire time, capped at the audio's
        // end.
        const double windowEnd = std::min(start + 1.5 * gap + 0.15, duration);
        // The fallback segment starts at cursor and lasts gap but at least 0.1 s, capped at
        // duration; a gap of 0.05 gives 0.1 s. It is replaced when a speech run is found.
        TimestampedSegment segment{cursor, std::min(cursor + (gap > 0.1 ? gap : 0.1), duration), tokens[i]};
        if (frames > 0 && cursor < windowEnd) {
            const std::int64_t first = std::max<std::int64_t>(frameAt(cursor), 0);
            const std::int64_t last = std::min(std::max(first, frameAt(windowEnd)), frames - 1);
            const auto runs = first < frames ? speechRuns(envelope, first, last, threshold) : std::vector<Run>{};
            if (!runs.empty()) {
                // The run whose middle is nearest the fire frame supplies the segment's bounds, in
                // envelope steps.
                const Run run = nearestRun(runs, 2 * frameAt(start));
                segment.startTime = static_cast<double>(run.first) * envelopeStep;
                segment.endTime = static_cast<double>(run.last) * envelopeStep;
            }
        }
        // The next token's search begins at this segment's end.
        cursor = segment.endTime;
        timed.push_back(std::move(segment));
    }
    return assembleWords(timed);
}

std::vector<TimestampedSegment> ParaformerTimestamps::assembleWords(const std::vector<TimestampedSegment>& tokens) {
    std::vector<TimestampedSegment> words;
    for (std::size_t i = 0; i < tokens.size();) {
        TimestampedSegment word = tokens[i++];
        // "ab@@" followed by "cd" becomes "abcd", ending where "cd" ends. A "@@" on the last token
        // is just removed.
        while (word.text.ends_with(continuation)) {
            word.text.erase(word.text.size() - continuation.size());
            if (i < tokens.size()) {
                std::string next = tokens[i].text;
                dropLeadingBoundary(next);
                word.text += next;
                word.endTime = tokens[i++].endTime;
            }
        }
        dropLeadingBoundary(word.text);
        // Tokens left empty after the mark is stripped are dropped.
        if (word.text.empty()) continue;
        // Start times are clamped at 0 before the word is kept.
        word.startTime = std::max(word.startTime, 0.0);
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace tessaro
