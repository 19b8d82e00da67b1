/*
 * Pure helpers for synthesizing long text in spans: they bound and cut the token list, estimate
 * how many pauses each span's text calls for, find pauses in generated audio by windowed loudness,
 * and join span audio with a linear crossfade. No state is shared; each function reads only its
 * arguments and LuxTtsConstants. innerPauseCount takes the runs speechRuns returns and uses their
 * window size, so both should be given the same sample rate.
 */
#include "engine/TTS/LuxTTS/LuxTtsContinuation.hpp"

#include "engine/TTS/LuxTTS/LuxTtsConstants.hpp"
#include "platform/text/UnicodeText.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tessaro::LuxTtsContinuation {
namespace {

namespace C = LuxTtsConstants;

// The shortest stretch of loud windows that counts as speech.
constexpr double shortestRunSeconds = 0.05;

// At least one window: ⌈seconds × rate ÷ window⌉.
std::int64_t windowsFor(double seconds, std::int64_t sampleRate, std::int64_t windowSize) {
    // Example: 0.05 s at 48000 Hz with 480-sample windows is 2400 ÷ 480 = 5 windows; zero or tiny
    // durations still give 1.
    const double windows = std::ceil(static_cast<double>(sampleRate) * seconds / static_cast<double>(windowSize));
    return windows > 1.0 ? static_cast<std::int64_t>(windows) : 1;
}

// The boundary position within [from, to] nearest to ideal, the lowest on a tie; -1 without one.
std::int64_t boundaryCut(const TokenIds& tokenIds, std::int64_t from, std::int64_t to, std::int64_t ideal,
                         const TokenSet& boundaryTokenIds) {
    // Position j means a cut after token j − 1, hence tokenIds[j − 1]; the strict < keeps the
    // lowest of tied positions, and an empty range gives -1.
    std::int64_t best = -1;
    for (std::int64_t j = from; j <= to; ++j) {
        if (!boundaryTokenIds.contains(tokenIds[j - 1])) continue;
        if (best < 0 || std::abs(j - ideal) < std::abs(best - ideal)) best = j;
    }
    return best;
}

}  // namespace

std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed) {
    double limit = static_cast<double>(std::min(C::maxTokens - 1 - promptTokenCount, C::continuationSpanTokens));
    if (promptFrames > 0 && promptTokenCount > 0 && speed > 0.0) {
        const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
        const double budget = static_cast<double>(C::continuationSpanFrameBudget);
        // Example: 500 prompt frames over 50 tokens is 10 frames per token, so at speed 1 the
        // 468-frame budget allows floor(46.8) = 46 tokens; faster speech allows more.
        limit = std::min(limit, std::floor(speed * budget / framesPerToken));
    }
    return limit > 1.0 ? static_cast<std::int64_t>(limit) : 1;
}

std::vector<TokenIds> chunks(const TokenIds& tokenIds, std::int64_t maxTokens, const TokenSet& boundaryTokenIds) {
    if (maxTokens < 1) throw std::invalid_argument("span limit below 1");
    const auto n = static_cast<std::int64_t>(tokenIds.size());
    // A list that fits passes whole, and an empty list gives no spans.
    if (n <= maxTokens) return n == 0 ? std::vector<TokenIds>{} : std::vector<TokenIds>{tokenIds};
    const std::int64_t count = (n + maxTokens - 1) / maxTokens;
    const std::int64_t window = std::max<std::int64_t>(maxTokens, 4) / 4;
    std::vector<TokenIds> spans;
    spans.reserve(static_cast<std::size_t>(count));
    std::int64_t start = 0;
    for (std::int64_t i = 0; i + 1 < count; ++i) {
        const std::int64_t remaining = count - i;
        // The ideal cut shares the rest equally. Example n = 250, limit 102: three spans, ideals 0
        // + round(83.33) = 83, then 83 + round(83.5) = 167, giving 83, 84 and 83 tokens when no
        // boundary is near.
        const std::int64_t ideal =
            start + std::llround(static_cast<double>(n - start) / static_cast<double>(remaining));
        const std::int64_t after = remaining - 1;
        // lo keeps each later span within the limit and this one at least one token long; hi keeps
        // this span within the limit and leaves each later span at least one token.
        const std::int64_t lo = std::max(n - after * maxTokens, start + 1);
        const std::int64_t hi = std::min(start + maxTokens, n - after);
        std::int64_t cut = boundaryCut(tokenIds, std::max(ideal - window, lo), std::min(ideal + window, hi), ideal,
                                       boundaryTokenIds);
        if (cut < 0) cut = std::min(std::max(lo, ideal), hi);
        spans.emplace_back(tokenIds.begin() + start, tokenIds.begin() + cut);
        start = cut;
    }
    spans.emplace_back(tokenIds.begin() + start, tokenIds.end());
    return spans;
}

std::int64_t expectedPauseCount(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                                const TokenSet& boundaryTokenIds) {
    // Trailing boundary tokens are dropped first, so a pause token among them is not counted.
    auto end = span.size();
    while (end > 0 && boundaryTokenIds.contains(span[end - 1])) --end;
    return std::count_if(span.begin(), span.begin() + static_cast<std::ptrdiff_t>(end),
                         [&pauseTokenIds](std::int64_t id) { return pauseTokenIds.contains(id); });
}

std::vector<double> textPausePositions(std::string_view text) {
    static const std::unordered_set<std::string> marks = {"\u2026", "(", ")", "[", "]", "\u00ab", "\u00bb", "\""};
    const auto characters = platform::text::UnicodeText::graphemeClusters(text);
    const std::size_t n = characters.size();
    std::vector<double> positions;
    std::size_t i = 0;
    while (i < n) {
        const auto position = static_cast<double>(i) / static_cast<double>(n);
        // Three dots count once, at the first dot's position, and are skipped together; two dots,
        // or a fourth dot, count nothing. In "a (b)" the brackets give 2 ÷ 5 = 0.4 and 4 ÷ 5 =
        // 0.8.
        if (characters[i] == "." && i + 2 < n && characters[i + 1] == "." && characters[i + 2] == ".") {
            positions.push_back(position);
            i += 3;
            continue;
        }
        if (marks.contains(characters[i])) positions.push_back(position);
        ++i;
    }
    return positions;
}

std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions) {
    std::vector<std::int64_t> allowances(spanLengths.size(), 0);
    const std::int64_t total = std::accumulate(spanLengths.begin(), spanLengths.end(), std::int64_t{0});
    if (spanLengths.empty() || total < 1) return allowances;
    for (const double position : positions) {
        // target is the token index of the position; the walk stops at the first span whose
        // running end passes it, and positions past the end go to the last span. Example: lengths
        // 83, 84, 83 with position 0.4 give target 100, so span 1.
        const double target = std::trunc(position * static_cast<double>(total));
        std::size_t span = 0;
        std::int64_t end = spanLengths[0];
        while (span + 1 < spanLengths.size() && !(static_cast<double>(end) > target)) end += spanLengths[++span];
        ++allowances[span];
    }
    return allowances;
}

void fitPromptLength(std::vector<float>& samples, std::int64_t frames) {
    samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0) * C::hopLength), 0.0f);
}

bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                              const TokenSet& boundaryTokenIds) {
    for (auto token = span.rbegin(); token != span.rend(); ++token) {
        const bool pause = pauseTokenIds.contains(*token);
        // Scanning back, boundary tokens that are not pause tokens are skipped; the first other
        // token decides, and an empty or all-boundary span gives false.
        if (pause || !boundaryTokenIds.contains(*token)) return pause;
    }
    return false;
}

SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate) {
    if (sampleRate < 1 || samples.empty()) return {};
    // 10 ms windows, 480 samples at 48 kHz; below 100 Hz each sample is its own window.
    const std::int64_t w = sampleRate >= 100 ? sampleRate / 100 : 1;
    const auto count = static_cast<std::int64_t>(samples.size());
    if (w > count) return {{}, w};

    // One read of the samples: the mean squares of the whole windows (summed
    // in index order) and the largest square, which is the squared peak as
    // float rounding keeps the order of squares.
    const std::int64_t windows = count / w;
    std::vector<float> meanSquares(static_cast<std::size_t>(windows));
    float peakSquare = 0.0f;
    for (std::int64_t i = 0; i < windows; ++i) {
        const float* window = samples.data() + i * w;
        float sum = 0.0f;
        for (std::int64_t j = 0; j < w; ++j) {
            const float square = window[j] * window[j];
            sum += square;
            peakSquare = std::max(peakSquare, square);
        }
        meanSquares[static_cast<std::size_t>(i)] = sum / static_cast<float>(w);
    }
    for (const float sample : samples.subspan(static_cast<std::size_t>(windows * w))) {
        peakSquare = std::max(peakSquare, sample * sample);
    }
    // All-zero audio gives no runs.
    if (!(peakSquare > 0.0f)) return {{}, w};

    const std::int64_t shortestRun = windowsFor(shortestRunSeconds, sampleRate, w);
    const float floor = peakSquare * C::pauseFloorMeanSquareRatio;
    SpeechRuns speech{{}, w};
    std::int64_t open = -1;
    // One step past the last window counts as quiet, so a run still open at the end is closed; at
    // 48 kHz, runs under 5 windows (50 ms) are dropped.
    for (std::int64_t i = 0; i <= windows; ++i) {
        const bool loud = i < windows && meanSquares[static_cast<std::size_t>(i)] > floor;
        if (loud && open < 0) {
            open = i;
        } else if (!loud && open >= 0) {
            if (i - open >= shortestRun) speech.runs.push_back({open, i});
            open = -1;
        }
    }
    return speech;
}

std::int64_t innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate) {
    if (speech.runs.size() < 2) return 0;
    // At 48 kHz a pause needs ⌈0.08 × 48000 ÷ 480⌉ = 8 quiet windows between one run's end and the
    // next run's start.
    const std::int64_t shortestPause = windowsFor(C::pauseMinimumSeconds, sampleRate, speech.windowSize);
    std::int64_t pauses = 0;
    for (std::size_t i = 1; i < speech.runs.size(); ++i) {
        if (speech.runs[i].start - speech.runs[i - 1].end >= shortestPause) ++pauses;
    }
    return pauses;
}

void appendWithCrossfade(std::span<const float> segment, std::vector<float>& output, std::int64_t crossfadeSamples) {
    if (output.empty()) {
        output.assign(segment.begin(), segment.end());
        return;
    }
    if (segment.empty()) return;
    // Example: at 48 kHz, 1440 crossfade samples overlap 30 ms; a shorter output or segment
    // shortens the overlap, and a non-positive length means a plain append.
    const std::int64_t k = std::min({crossfadeSamples, static_cast<std::int64_t>(output.size()),
                                     static_cast<std::int64_t>(segment.size())});
    if (k < 1) {
        output.insert(output.end(), segment.begin(), segment.end());
        return;
    }
    float* tail = output.data() + output.size() - static_cast<std::size_t>(k);
    if (k == 1) {
        // A single sample is averaged, which avoids dividing by k − 1 = 0.
        tail[0] = (tail[0] + segment[0]) / 2.0f;
    } else {
        const auto last = static_cast<float>(k - 1);
        for (std::int64_t i = 0; i < k; ++i) {
            // The weight runs from 0 to 1, so the first blended sample is all old output and the
            // last is all segment.
            const float a = static_cast<float>(i) / last;
            tail[i] = (1.0f - a) * tail[i] + a * segment[static_cast<std::size_t>(i)];
        }
    }
    // The blended samples of the segment are not appended again, so the output grows by the
    // segment's length minus k.
    output.insert(output.end(), segment.begin() + k, segment.end());
}

}  // namespace tessaro::LuxTtsContinuation
