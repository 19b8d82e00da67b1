// The Nano token sampler: temperature, top-k, top-p, repetition penalty, one draw.
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

namespace tessaro {
namespace {

// Marks a token as cut: weights gives it 0, so it can never be drawn.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

// Descending, with NaN after every number, so that the order stays strict and weak.
bool descending(float a, float b) { return a > b || (!std::isnan(a) && std::isnan(b)); }

// e^(logit − max) for every logit that is neither −∞ nor NaN, else 0; and their sum in index order.
float weights(const std::vector<float>& logits, std::vector<float>& weight) {
    // m is the largest logit. Subtracting it keeps exp from overflowing and gives the top token a
    // weight of 1. If every logit is −∞ or NaN, m stays −∞ and every weight and the sum are 0.
    float m = minusInfinity;
    for (const float x : logits) {
        if (x > m) m = x;
    }
    weight.resize(logits.size());
    float sum = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float x = logits[i];
        weight[i] = (x == minusInfinity || std::isnan(x)) ? 0.0F : std::exp(x - m);
        sum += weight[i];
    }
    return sum;
}

void applyTopK(std::vector<float>& logits, std::int64_t topK) {
    std::vector<float> sorted(logits);
    std::stable_sort(sorted.begin(), sorted.end(), descending);
    // The k-th largest value is the threshold, and only values below it are cut, so ties survive:
    // [3, 2, 2, 1] with k = 2 gives threshold 2 and keeps three tokens.
    const float threshold = sorted[static_cast<std::size_t>(topK - 1)];
    for (float& x : logits) {
        if (x < threshold) x = minusInfinity;
    }
}

void applyTopP(std::vector<float>& logits, float topP, std::vector<float>& weight) {
    const float sum = weights(logits, weight);
    std::vector<std::int32_t> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    // Tokens are sorted by falling weight, with ties in index order. Tokens already cut by top-k
    // weigh 0 and come last.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return descending(weight[static_cast<std::size_t>(a)], weight[static_cast<std::size_t>(b)]);
    });
    float share = 0;
    bool reached = false;
    for (const auto index : order) {
        if (reached) {
            logits[static_cast<std::size_t>(index)] = minusInfinity;
            continue;
        }
        share += weight[static_cast<std::size_t>(index)] / sum;
        // The token that brings the share up to topP is kept and every later one is cut, so at
        // least one token survives: shares 0.5, 0.3, 0.2 with topP 0.7 keep the first two.
        reached = share >= topP;
    }
}

void applyRepetitionPenalty(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float penalty) {
    // The set counts each drawn token once, however often it repeats.
    const std::unordered_set<std::int64_t> drawn(generated.begin(), generated.end());
    for (const auto token : drawn) {
        if (token < 0 || token >= static_cast<std::int64_t>(logits.size())) continue;
        float& x = logits[static_cast<std::size_t>(token)];
        // A token already cut to −∞ stays cut, so the penalty never revives it.
        if (!std::isfinite(x)) continue;
        // A penalty above 1 lowers both signs: with 1.2, 2.4 becomes 2.0 and −1 becomes −1.2.
        x = x < 0 ? x * penalty : x / penalty;
    }
}

}  // namespace

std::int64_t ChatterboxNanoSynthesizer::sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                                               float temperature, std::int64_t topK, float topP,
                                               float repetitionPenalty, SplitMix64& rng) {
    // A temperature of 0, below 0 or exactly 1 leaves the logits unchanged; 0.5 doubles them.
    if (temperature > 0 && temperature != 1) {
        const float scale = 1.0F / temperature;
        for (float& x : logits) x *= scale;
    }
    const auto count = static_cast<std::int64_t>(logits.size());
    // A top-k outside 1..count−1 cuts nothing.
    if (topK >= 1 && topK < count) applyTopK(logits, topK);
    std::vector<float> weight;
    if (topP < 1) applyTopP(logits, topP, weight);
    if (repetitionPenalty != 1) applyRepetitionPenalty(logits, generated, repetitionPenalty);

    // The weights are recomputed after the penalty, reusing the buffer that top-p filled.
    const float sum = weights(logits, weight);
    float target = static_cast<float>(rng.uniform()) * sum;
    std::int64_t lastPositive = 0;
    // Walks the weights in index order, subtracting each from the target: weights [0.5, 0, 1] have
    // a sum of 1.5, so a draw of 0.6 gives a target of 0.9. That becomes 0.4 after index 0 and
    // −0.6 at index 2, which is returned.
    for (std::size_t i = 0; i < weight.size(); ++i) {
        if (!(weight[i] > 0)) continue;
        lastPositive = static_cast<std::int64_t>(i);
        target -= weight[i];
        if (target <= 0) return lastPositive;
    }
    // Reached when rounding leaves the target above 0 after the last weight: the result is the
    // last positive index, or 0 when no weight is positive.
    return lastPositive;
}

}  // namespace tessaro
