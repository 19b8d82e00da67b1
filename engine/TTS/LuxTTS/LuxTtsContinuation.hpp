#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

// The pure functions of continuation synthesis: how long a span may be, where
// to cut the text, how many pauses each span may hold, where speech lies in
// generated audio, how to size the next prompt and how to join the spans.
namespace tessaro::LuxTtsContinuation {

using TokenIds = std::vector<std::int64_t>;
using TokenSet = std::unordered_set<std::int64_t>;

// [start, end) in analysis windows.
struct Run {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const Run&) const = default;
};

struct SpeechRuns {
    // Ascending, not overlapping.
    std::vector<Run> runs;
    std::int64_t windowSize = 1;
};

// At least 1: the slots left beside the prompt, at most 102, and the tokens
// whose predicted frames fit the span budget at the prompt's frames per token.
std::int64_t maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokenCount, double speed);

// Balanced spans of 1 … maxTokens tokens that join back to the list, cut
// after a boundary token near each ideal cut when one is close. Throws
// std::invalid_argument for a limit below 1.
std::vector<TokenIds> chunks(const TokenIds& tokenIds, std::int64_t maxTokens, const TokenSet& boundaryTokenIds);

// The pause tokens of the span, not counting the punctuation it ends with.
std::int64_t expectedPauseCount(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                                const TokenSet& boundaryTokenIds);

// Relative positions (character index ÷ character count) of the ellipses,
// brackets and quotes of the text; three dots in a row count once.
std::vector<double> textPausePositions(std::string_view text);

// One extra pause per position for the span that holds it.
std::vector<std::int64_t> spanPauseAllowances(const std::vector<std::int64_t>& spanLengths,
                                              const std::vector<double>& positions);

// Cut or zero-padded to frames × 256 samples; nothing for frames ≤ 0.
void fitPromptLength(std::vector<float>& samples, std::int64_t frames);

// Whether the last token before the trailing spaces is a pause token.
bool endsWithPausePunctuation(std::span<const std::int64_t> span, const TokenSet& pauseTokenIds,
                              const TokenSet& boundaryTokenIds);

// Runs of at least 50 ms of 10 ms windows louder than the peak less 45 dB;
// a partial last window is ignored.
SpeechRuns speechRuns(std::span<const float> samples, std::int64_t sampleRate);

// Gaps of at least 80 ms between neighbouring runs.
std::int64_t innerPauseCount(const SpeechRuns& speech, std::int64_t sampleRate);

// Appends the segment, blending its first samples linearly into the output's
// last ones over min(crossfadeSamples, both lengths) samples.
void appendWithCrossfade(std::span<const float> segment, std::vector<float>& output, std::int64_t crossfadeSamples);

}  // namespace tessaro::LuxTtsContinuation
