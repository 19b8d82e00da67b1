/*
 * Advances the streaming speaker state by one model step. update checks every size first, then
 * appends the chunk's valid embeddings to the FIFO with the model's fresh predictions and moves
 * the oldest FIFO rows into the speaker cache. Once the cache would overflow, it calls compress to
 * rebuild the cache at full capacity. compress ranks frame–speaker pairs by scores, a per-speaker
 * log-likelihood, boosts each speaker's strongest and most recent frames, reserves silence slots,
 * and keeps the spkcacheLen best pairs. The state arrays keep their capacity sizes throughout.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace tessaro {
namespace {

constexpr std::int64_t S = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
constexpr std::int64_t X = Nemotron3Config::upsampleFactor;
// Natural log of 2. scores adds it so that a speaker alone at probability 0.5 scores 0, and
// compress uses it as the weak boost, doubled for the strong one.
constexpr float ln2 = 0.6931472F;
constexpr float infinity = std::numeric_limits<float>::infinity();

// The `k` best of 0 ..< count, best first, kept in a small sorted list
// filled by insertion. `better` must be a strict total order.
template <class Better, class Eligible>
std::vector<std::int64_t> best(std::int64_t count, std::int64_t k, const Better& better, const Eligible& eligible) {
    // Insertion keeps `kept` ordered by `better`, so back() is the weakest kept index. Each
    // eligible index costs at most k comparisons plus a shift.
    std::vector<std::int64_t> kept;
    if (k <= 0) return kept;
    kept.reserve(static_cast<std::size_t>(k) + 1);
    for (std::int64_t i = 0; i < count; ++i) {
        if (!eligible(i)) continue;
        // A full list only admits an index that beats its weakest member.
        if (static_cast<std::int64_t>(kept.size()) == k && !better(i, kept.back())) continue;
        // upper_bound places i after every kept index that beats it; under a strict total order no
        // two indices tie.
        kept.insert(std::upper_bound(kept.begin(), kept.end(), i, better), i);
        // The extra reserved slot lets the insert happen before the weakest entry is dropped.
        if (static_cast<std::int64_t>(kept.size()) > k) kept.pop_back();
    }
    return kept;
}

// View of rows first ..< first+count of a row-major array that is `width` values wide.
std::span<const float> rows(std::span<const float> values, std::int64_t width, std::int64_t first, std::int64_t count) {
    return values.subspan(static_cast<std::size_t>(first * width), static_cast<std::size_t>(count * width));
}

void append(std::vector<float>& to, std::span<const float> values) { to.insert(to.end(), values.begin(), values.end()); }

// Writes `values` over the front of `target` and zeroes the rest.
void overwrite(std::vector<float>& target, std::span<const float> values) {
    std::copy(values.begin(), values.end(), target.begin());
    // Precondition: values fits in target. The zero tail keeps rows past the valid length at zero,
    // as the state requires.
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(values.size()), target.end(), 0.0F);
}

void requireAtLeast(const char* what, std::size_t have, std::int64_t need) {
    if (static_cast<std::int64_t>(have) < need) {
        throw Nemotron3Error::invalidState(std::string(what) + " hold " + std::to_string(have) +
                                           " values, fewer than the " + std::to_string(need) + " the update reads");
    }
}

}  // namespace

Nemotron3StateUpdater::Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding)
    : config_(std::move(config)), silenceEmbedding_(std::move(silenceEmbedding)) {
    // Silence rows pad every compressed cache, so their width must match the embedding rows.
    if (static_cast<std::int64_t>(silenceEmbedding_.size()) != D) {
        throw Nemotron3Error::invalidState("the silence embedding holds " + std::to_string(silenceEmbedding_.size()) +
                                           " values, not " + std::to_string(D));
    }
}

void Nemotron3StateUpdater::requireConsistent(const Nemotron3StreamingState& state,
                                              std::span<const float> chunkEmbeddings,
                                              std::span<const float> predictions,
                                              std::span<const float> highResPredictions, std::int64_t lc,
                                              std::int64_t rc, std::int64_t valid) const {
    const std::int64_t m = state.spkcacheLength;
    const std::int64_t f = state.fifoLength;
    // Contexts may be shorter than configured at stream edges, but together they must leave a
    // non-negative core.
    if (lc < 0 || rc < 0 || lc + rc > config_.chunkEncFrames()) {
        throw Nemotron3Error::invalidState("contexts of " + std::to_string(lc) + " and " + std::to_string(rc) +
                                           " frames do not fit a chunk of " +
                                           std::to_string(config_.chunkEncFrames()));
    }
    if (m < 0 || m > config_.spkcacheLen || f < 0 || f > config_.fifoLen) {
        throw Nemotron3Error::invalidState("cache length " + std::to_string(m) + " and FIFO length " +
                                           std::to_string(f) + " exceed their capacities " +
                                           std::to_string(config_.spkcacheLen) + " and " +
                                           std::to_string(config_.fifoLen));
    }
    // Each state array must sit exactly at capacity size, because update copies into them by
    // offset without resizing.
    const std::pair<const std::vector<float>*, std::int64_t> arrays[] = {
        {&state.spkcache, config_.spkcacheLen * D},
        {&state.spkcachePreds, config_.spkcacheLen * S},
        {&state.fifo, config_.fifoLen * D},
        {&state.fifoPreds, config_.fifoLen * S}};
    for (const auto& [array, capacity] : arrays) {
        if (static_cast<std::int64_t>(array->size()) != capacity) {
            throw Nemotron3Error::invalidState("a state array holds " + std::to_string(array->size()) +
                                               " values, not its capacity " + std::to_string(capacity));
        }
    }
    // The model outputs hold cache, FIFO, left-context and valid core rows, in that order.
    // Right-context rows are never read, so the sizes only have to cover these.
    const std::int64_t packedRows = m + f + lc + valid;
    requireAtLeast("predictions", predictions.size(), S * packedRows);
    requireAtLeast("10 ms predictions", highResPredictions.size(), X * S * packedRows);
    // Embeddings cover only the chunk itself: its left context, then its core.
    requireAtLeast("chunk embeddings", chunkEmbeddings.size(), D * (lc + valid));
}

Nemotron3ChunkResult Nemotron3StateUpdater::update(Nemotron3StreamingState& state,
                                                   std::span<const float> chunkEmbeddings,
                                                   std::int64_t chunkEncLength, std::span<const float> predictions,
                                                   std::span<const float> highResPredictions, std::int64_t lc,
                                                   std::int64_t rc) const {
    // Example: with 14 encoder frames per chunk and lc and rc both 1, the core is 12. A last chunk
    // with chunkEncLength 8 gives valid = min(8 − 1, 12) = 7, and any length at or below lc gives
    // 0.
    const std::int64_t core = config_.chunkEncFrames() - lc - rc;
    const std::int64_t valid = std::min(std::max<std::int64_t>(chunkEncLength - lc, 0), std::max<std::int64_t>(core, 0));
    // Validation runs before any write, so a throw leaves the state untouched.
    requireConsistent(state, chunkEmbeddings, predictions, highResPredictions, lc, rc, valid);
    const std::int64_t m = state.spkcacheLength;
    const std::int64_t f = state.fifoLength;

    // The result copies only the valid core rows of the 10 ms predictions, X rows per encoder
    // frame, skipping the packed cache, FIFO and left-context rows.
    const auto chunkRows = rows(highResPredictions, X * S, m + f + lc, valid);
    Nemotron3ChunkResult result{{chunkRows.begin(), chunkRows.end()}, X * valid, S};

    // The model's latest view of the FIFO frames replaces the stored one.
    Frames fifo;
    // Candidate FIFO rows are the stored FIFO then the chunk's valid core, skipping its left
    // context. Their predictions are taken from this step's output rows m ..< m+f and the chunk's
    // core rows.
    append(fifo.embeddings, rows(state.fifo, D, 0, f));
    append(fifo.embeddings, rows(chunkEmbeddings, D, lc, valid));
    append(fifo.predictions, rows(predictions, S, m, f));
    append(fifo.predictions, rows(predictions, S, m + f + lc, valid));
    const std::int64_t total = f + valid;
    // A chunk with no valid frames flushes the whole FIFO into the cache. Otherwise nothing moves
    // until the FIFO overflows, and then at least spkcacheUpdatePeriod rows move at once. Example:
    // fifoLen 40, period 10, f 38 and valid 6 give total 44 and overflow 4, so 10 rows are popped
    // and 34 stay.
    const std::int64_t popped = valid == 0           ? f
                                : total <= config_.fifoLen ? 0
                                                           : std::min(std::max(config_.spkcacheUpdatePeriod,
                                                                               total - config_.fifoLen),
                                                                      total);
    // Surviving rows slide to the front, oldest first, and the tail is zeroed.
    overwrite(state.fifo, rows(fifo.embeddings, D, popped, total - popped));
    overwrite(state.fifoPreds, rows(fifo.predictions, S, popped, total - popped));
    state.fifoLength = total - popped;

    // When the popped rows fit, they are appended after the m cached rows, and rows past the new
    // length are still zero. popped 0 also takes this path.
    if (m + popped <= config_.spkcacheLen) {
        std::copy_n(fifo.embeddings.begin(), popped * D, state.spkcache.begin() + m * D);
        std::copy_n(fifo.predictions.begin(), popped * S, state.spkcachePreds.begin() + m * S);
        state.spkcacheLength = m + popped;
        return result;
    }
    // Otherwise the candidates are every cached row followed by the popped rows, and compress
    // picks spkcacheLen of them.
    Frames cache;
    append(cache.embeddings, rows(state.spkcache, D, 0, m));
    append(cache.embeddings, rows(fifo.embeddings, D, 0, popped));
    // Before the first compression the cache holds raw frames, so this step's fresh predictions
    // for rows 0 ..< m are used. After it, the stored predictions are kept, including the zero
    // rows of silence padding.
    append(cache.predictions,
           state.spkcacheCompressed ? rows(state.spkcachePreds, S, 0, m) : rows(predictions, S, 0, m));
    append(cache.predictions, rows(fifo.predictions, S, 0, popped));
    const Frames compressed = compress(cache);
    // compress returns exactly spkcacheLen rows, so these copies overwrite both arrays whole and
    // leave the cache full.
    std::copy(compressed.embeddings.begin(), compressed.embeddings.end(), state.spkcache.begin());
    std::copy(compressed.predictions.begin(), compressed.predictions.end(), state.spkcachePreds.begin());
    state.spkcacheLength = config_.spkcacheLen;
    state.spkcacheCompressed = true;
    return result;
}

// The score for each frame and speaker is log p_s + Σ over the other speakers of log(1 − p), + ln
// 2, with every probability floored at predScoreThreshold; the log-odds term cancels the speaker's
// own absence term. Example with a threshold below 0.5: p_s 0.9 with all other speakers at 0 gives
// −0.105 + 0 + 0.693 ≈ 0.59, and p_s 0.5 gives exactly 0.
std::vector<float> Nemotron3StateUpdater::scores(std::span<const float> predictions, std::int64_t frames) const {
    const float threshold = config_.predScoreThreshold;
    std::vector<float> values(static_cast<std::size_t>(frames * S));
    for (std::int64_t t = 0; t < frames; ++t) {
        const auto row = rows(predictions, S, t, 1);
        float absent = 0.0F;
        for (const float p : row) absent += std::log(std::max(1.0F - p, threshold));
        for (std::int64_t s = 0; s < S; ++s) {
            const float p = row[static_cast<std::size_t>(s)];
            values[static_cast<std::size_t>(t * S + s)] =
                std::log(std::max(p, threshold)) - std::log(std::max(1.0F - p, threshold)) + absent + ln2;
        }
    }
    return values;
}

// share is each speaker's cache slots left after its silence rows, with the integer division done
// first. Example: capacity 190, 4 speakers and 3 silence rows give 47 − 3 = 44, and the three
// counts are truncated fractions of that.
Nemotron3StateUpdater::Frames Nemotron3StateUpdater::compress(const Frames& candidates) const {
    const auto frames = static_cast<std::int64_t>(candidates.predictions.size()) / S;
    const std::int64_t capacity = config_.spkcacheLen;
    const std::int64_t silenceRows = config_.spkcacheSilFramesPerSpk;
    const float share = static_cast<float>(capacity / S - silenceRows);
    const auto strongCount = static_cast<std::int64_t>(config_.strongBoostRate * share);
    const auto weakCount = static_cast<std::int64_t>(config_.weakBoostRate * share);
    const auto minPositive = static_cast<std::int64_t>(config_.minPosScoresRate * share);
    std::vector<float> score = scores(candidates.predictions, frames);
    const auto at = [&](std::int64_t t, std::int64_t s) -> float& { return score[static_cast<std::size_t>(t * S + s)]; };
    const auto probability = [&](std::int64_t t, std::int64_t s) {
        return candidates.predictions[static_cast<std::size_t>(t * S + s)];
    };

    // Pairs with p ≤ 0.5 are always excluded. Non-positive scores, where other speakers overlap,
    // are excluded too, unless the speaker has fewer than minPositive positive frames; such a
    // speaker keeps its overlapped frames.
    for (std::int64_t s = 0; s < S; ++s) {
        std::int64_t positive = 0;
        for (std::int64_t t = 0; t < frames; ++t) positive += probability(t, s) > 0.5F && at(t, s) > 0 ? 1 : 0;
        for (std::int64_t t = 0; t < frames; ++t) {
            if (probability(t, s) <= 0.5F || (at(t, s) <= 0 && positive >= minPositive)) at(t, s) = -infinity;
        }
    }
    // Rows at index capacity or beyond can only be popped FIFO rows, since m never exceeds
    // capacity. Raising their finite scores favours the newest speech.
    if (config_.scoresBoostLatest > 0) {
        for (std::int64_t t = capacity; t < frames; ++t) {
            for (std::int64_t s = 0; s < S; ++s) {
                if (std::isfinite(at(t, s))) at(t, s) += config_.scoresBoostLatest;
            }
        }
    }
    // Each speaker's top strongCount finite frames gain 2·ln2, then its top weakCount frames,
    // ranked after that boost, gain ln2. Ties go to the earlier frame, and excluded pairs stay at
    // −infinity.
    for (const auto& [count, boost] : {std::pair{strongCount, 2 * ln2}, std::pair{weakCount, ln2}}) {
        for (std::int64_t s = 0; s < S; ++s) {
            const auto higher = [&](std::int64_t a, std::int64_t b) {
                return at(a, s) > at(b, s) || (at(a, s) == at(b, s) && a < b);
            };
            const auto finite = [&](std::int64_t t) { return std::isfinite(at(t, s)); };
            for (const std::int64_t t : best(frames, std::min(count, frames), higher, finite)) at(t, s) += boost;
        }
    }

    // Speaker-major pairs over the frames and each speaker's silence frames.
    const std::int64_t span = frames + silenceRows;
    // The flat index is s·span + t. A t at or beyond frames is a silence slot scoring +infinity,
    // so every speaker's silenceRows slots outrank all of its frames.
    const auto pairScore = [&](std::int64_t flat) {
        const std::int64_t t = flat % span;
        return t >= frames ? infinity : at(t, flat / span);
    };
    const auto higher = [&](std::int64_t a, std::int64_t b) {
        const float sa = pairScore(a);
        const float sb = pairScore(b);
        return sa > sb || (sa == sb && a < b);
    };
    // Slots default to maxIndex, which is read below as a silence row. Short candidate lists and
    // pairs chosen at −infinity both end up as silence, so the output has exactly capacity rows.
    std::vector<std::int64_t> entries(static_cast<std::size_t>(capacity), Nemotron3Config::maxIndex);
    const auto chosen = best(span * S, std::min(span * S, capacity), higher, [](std::int64_t) { return true; });
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (pairScore(chosen[i]) != -infinity) entries[i] = chosen[i];
    }
    // Ascending flat order groups rows speaker by speaker, with frames in time order and then
    // silence slots. A frame chosen for two speakers appears twice.
    std::sort(entries.begin(), entries.end());

    Frames output;
    output.embeddings.reserve(static_cast<std::size_t>(capacity * D));
    output.predictions.reserve(static_cast<std::size_t>(capacity * S));
    for (const std::int64_t entry : entries) {
        // Each kept frame carries its full prediction row. Silence rows get the silence embedding
        // and all-zero predictions.
        const std::int64_t t = entry == Nemotron3Config::maxIndex ? frames : entry % span;
        if (t >= frames) {
            append(output.embeddings, silenceEmbedding_);
            output.predictions.insert(output.predictions.end(), S, 0.0F);
        } else {
            append(output.embeddings, rows(candidates.embeddings, D, t, 1));
            append(output.predictions, rows(candidates.predictions, S, t, 1));
        }
    }
    return output;
}

}  // namespace tessaro
