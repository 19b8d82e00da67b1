/*
 * Runs the streaming memory update after each model step: the chunk's core embeddings join the
 * FIFO, the oldest FIFO frames spill into the speaker cache, and a cache over spkcacheLen rows is
 * cut back to exactly that many. Compression scores every cached frame per speaker, disables weak
 * ones, boosts the newest and the strongest, then keeps the top spkcacheLen speaker-frame pairs,
 * with spkcacheSilFramesPerSpk slots per speaker filled from the running mean of silent
 * embeddings. Embedding rows hold D floats and probability rows N floats, both frame-major, and
 * each vector is changed together with its frame count.
 */
#include "engine/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/Shared/LoggerCategories.hpp"

namespace tessaro {
namespace {

constexpr std::int64_t N = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;
// Marks a disabled score; adding a boost to it leaves it at minus infinity, so disabled frames
// stay disabled.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
// The boost unit: the weak boost adds it once, the strong boost twice.
constexpr float ln2 = 0.6931472F;

// Builds the "needed > available" tail of the length errors.
std::string exceeds(std::int64_t needed, std::size_t available) {
    return std::to_string(needed) + " > " + std::to_string(available);
}

template <class T>
void append(std::vector<T>& target, std::span<const T> values) {
    target.insert(target.end(), values.begin(), values.end());
}

// The quota share of a rate, truncated as the 32-bit product is.
std::int64_t share(float rate, std::int64_t quota) {
    // For example rate 0.75 and quota 44 give 33 frames; a product just under an integer drops to
    // the one below.
    return static_cast<std::int64_t>(rate * static_cast<float>(quota));
}

// NaN counts as disabled, so rankings stay well ordered.
float rankKey(float score) { return std::isnan(score) ? minusInfinity : score; }

}  // namespace

// The config is copied, so later changes to the caller's copy do not reach the updater.
SortformerStateUpdater::SortformerStateUpdater(const SortformerConfig& config_)
    : logger(std::string(LoggerCategories::sortformerStateUpdater)), config(config_) {}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> chunk,
                                                              std::span<const float> preds, std::int64_t lc,
                                                              std::int64_t rc) const {
    // preds holds S cache rows, F FIFO rows, then the chunk's lc left, chunkLen core and rc right
    // rows, in that order.
    const std::int64_t S = state.spkcacheLength;
    const std::int64_t F = state.fifoLength;
    if (F > 0) {
        if (static_cast<std::int64_t>(preds.size()) < (S + F) * N) {
            throw SortformerError::insufficientPredsLength("Not enough predictions for FIFO in streaming update: " +
                                                           exceeds((S + F) * N, preds.size()));
        }
        // Replaces the stored FIFO probabilities with the model's current ones for those frames,
        // rows S through S+F-1.
        state.fifoPreds.emplace(preds.begin() + S * N, preds.begin() + (S + F) * N);
    }
    const std::int64_t embeddingFrames = static_cast<std::int64_t>(chunk.size()) / D;
    // Example: 14 embedding rows with lc 1 and rc 7 leave chunkLen 6.
    const std::int64_t chunkLen = embeddingFrames - lc - rc;
    if (chunkLen < 0 || static_cast<std::int64_t>(chunk.size()) < (lc + chunkLen) * D) {
        throw SortformerError::insufficientChunkLength("Not enough chunk embeddings for streaming update: " +
                                                       exceeds((lc + rc) * D, chunk.size()));
    }
    // The preds row of the first core frame: with S 10, F 20 and lc 1 it is 31, so confirmed takes
    // rows 31 to 36, tentative rows 37 to 43, and preds needs at least 44 rows.
    const std::int64_t base = S + F + lc;
    if (static_cast<std::int64_t>(preds.size()) < (base + chunkLen) * N) {
        throw SortformerError::insufficientPredsLength("Not enough predictions for chunk in streaming update: " +
                                                       exceeds((base + chunkLen) * N, preds.size()));
    }
    if (static_cast<std::int64_t>(preds.size()) < (base + chunkLen + rc) * N) {
        throw SortformerError::insufficientPredsLength(
            "Not enough predictions for tentative predictions in streaming update: " +
            exceeds((base + chunkLen + rc) * N, preds.size()));
    }
    StreamingUpdateResult result{{preds.begin() + base * N, preds.begin() + (base + chunkLen) * N},
                                 {preds.begin() + (base + chunkLen) * N, preds.begin() + (base + chunkLen + rc) * N},
                                 SortformerConfig::numSpeakers};

    // Only the core frames enter the FIFO; the context rows are dropped.
    append(state.fifo, chunk.subspan(static_cast<std::size_t>(lc * D), static_cast<std::size_t>(chunkLen * D)));
    state.fifoLength = F + chunkLen;
    // F was 0, so the refresh above did not create the optional.
    if (!state.fifoPreds) state.fifoPreds.emplace();
    append(*state.fifoPreds, std::span<const float>(result.confirmed));

    if (state.fifoLength > config.fifoLen) {
        // At least spkcacheUpdatePeriod frames leave at once, more if the FIFO is further over,
        // never more than it holds: fifoLen 20, period 8 and 26 frames pop 8, while 30 frames pop
        // 10.
        const std::int64_t popLen = std::min(
            std::max<std::int64_t>(config.spkcacheUpdatePeriod, state.fifoLength - config.fifoLen), state.fifoLength);
        const std::span<const float> popEmbs(state.fifo.data(), static_cast<std::size_t>(popLen * D));
        const std::span<const float> popPreds(state.fifoPreds->data(), static_cast<std::size_t>(popLen * N));
        updateSilenceProfile(state, popEmbs, popPreds, popLen);
        append(state.spkcache, popEmbs);
        state.spkcacheLength += popLen;
        // Cache probabilities are tracked only once the cache has overflowed; before that only
        // embeddings are appended.
        if (state.spkcachePreds) {
            append(*state.spkcachePreds, popPreds);
        } else if (state.spkcacheLength > config.spkcacheLen) {
            // The first overflow: the model's current view of the old cache frames.
            std::vector<float> cached(preds.begin(), preds.begin() + S * N);
            append(cached, popPreds);
            state.spkcachePreds = std::move(cached);
        }
        // Erasing comes last because popEmbs and popPreds point into these vectors.
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + popLen * D);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + popLen * N);
        state.fifoLength -= popLen;
        if (state.spkcacheLength > config.spkcacheLen) compressSpkcache(state);
    }
    return result;
}

// Elementwise logistic, touching no state: 0 maps to 0.5.
std::vector<float> SortformerStateUpdater::applySigmoid(std::span<const float> values) {
    std::vector<float> result(values.size());
    std::transform(values.begin(), values.end(), result.begin(),
                   [](float x) { return 1.0F / (1.0F + std::exp(-x)); });
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                                                  std::span<const float> preds, std::int64_t frameCount) const {
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        const auto row = preds.subspan(static_cast<std::size_t>(frame * N), N);
        // A frame counts as silent when its speaker probabilities sum below silenceThreshold; the
        // negated test also skips a NaN sum.
        if (!(std::accumulate(row.begin(), row.end(), 0.0F) < config.silenceThreshold)) continue;
        const auto n = static_cast<float>(state.silenceFrameCount);
        for (std::int64_t d = 0; d < D; ++d) {
            float& mean = state.meanSilenceEmbedding[static_cast<std::size_t>(d)];
            // Running mean: with 3 earlier silent frames, mean 0.2 and a new value 0.6 give (0.6 +
            // 0.6) / 4 = 0.3.
            mean = (mean * n + embs[static_cast<std::size_t>(frame * D + d)]) / (n + 1.0F);
        }
        ++state.silenceFrameCount;
    }
}

void SortformerStateUpdater::compressSpkcache(SortformerStreamingState& state) const {
    // Without tracked probabilities there is nothing to rank, so the cache is left as it is.
    if (!state.spkcachePreds) return;
    const std::int64_t n = state.spkcacheLength;
    const std::int64_t C = config.spkcacheLen;
    const std::int64_t sil = config.spkcacheSilFramesPerSpk;
    // The per-speaker share left after the silence rows: spkcacheLen 188 with N 4 and 3 silence
    // frames gives 47 - 3 = 44.
    const std::int64_t quota = C / N - sil;
    const std::vector<float>& preds = *state.spkcachePreds;

    std::vector<float> scores = getLogPredScores(preds, n);
    disableLowScores(preds, scores, n, share(config.minPosScoresRate, quota));
    // Rows from C on are the newest frames, appended since the cache last held C rows.
    for (std::int64_t frame = C; frame < n; ++frame) {
        for (std::int64_t s = 0; s < N; ++s) scores[static_cast<std::size_t>(frame * N + s)] += config.scoresBoostLatest;
    }
    if (n > 0) {
        const std::int64_t strong = share(config.strongBoostRate, quota);
        const std::int64_t weak = share(config.weakBoostRate, quota);
        // Strong then weak: a frame in both top sets gains 3·ln2 in all, one only in the weak set
        // gains ln2.
        if (strong > 0) boostTopKScores(scores, n, std::min(n, strong), 2 * ln2);
        if (weak > 0) boostTopKScores(scores, n, std::min(n, weak), ln2);
    }
    // sil padding frames per speaker scored +infinity outrank every real frame, so each speaker is
    // sure of sil slots; getTopKIndices marks them disabled and they become mean-silence rows.
    scores.resize(static_cast<std::size_t>((n + sil) * N), std::numeric_limits<float>::infinity());
    const TopK chosen = getTopKIndices(scores, n + sil, C);

    std::vector<float> cache(static_cast<std::size_t>(C * D), 0.0F);
    std::vector<float> cachePreds(static_cast<std::size_t>(C * N), 0.0F);
    for (std::int64_t j = 0; j < C; ++j) {
        const auto row = static_cast<std::size_t>(j);
        // A disabled row takes the mean silent embedding and keeps zero probabilities.
        if (chosen.isDisabled[row]) {
            std::copy(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), cache.begin() + j * D);
            continue;
        }
        // An index into the uncompressed cache; a frame picked for two speakers is copied into two
        // rows.
        const std::int64_t from = chosen.indices[row];
        std::copy_n(state.spkcache.begin() + from * D, D, cache.begin() + j * D);
        std::copy_n(preds.begin() + from * N, N, cachePreds.begin() + j * N);
    }
    state.spkcache = std::move(cache);
    state.spkcachePreds = std::move(cachePreds);
    state.spkcacheLength = C;
}

std::vector<float> SortformerStateUpdater::getLogPredScores(std::span<const float> preds,
                                                            std::int64_t frameCount) const {
    // t is the lower clip for the log of p and sets the upper clip 1 - t for the log(1-p) terms.
    const float t = config.predScoreThreshold;
    std::vector<float> scores(static_cast<std::size_t>(frameCount * N));
    float logOneMinus[N];
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        float sum = 0.0F;
        for (std::int64_t s = 0; s < N; ++s) {
            const float clipped = std::min(std::max(preds[static_cast<std::size_t>(frame * N + s)], 0.0F), 1.0F - t);
            logOneMinus[s] = std::log1p(-clipped);
            sum += logOneMinus[s];
        }
        for (std::int64_t s = 0; s < N; ++s) {
            const float p = preds[static_cast<std::size_t>(frame * N + s)];
            // The own log(1-p) cancels, leaving log p for this speaker plus log(1-p) of every
            // other speaker plus ln2, high only when one speaker is active alone. With t 0.25 and
            // probabilities 0.9, 0, 0, 0, speaker 0 scores log 0.9 + ln2 ≈ 0.59 and speaker 1
            // scores log 0.25 + log 0.25 + ln2 ≈ -2.08.
            scores[static_cast<std::size_t>(frame * N + s)] = std::log(std::max(p, t)) - logOneMinus[s] + sum + ln2;
        }
    }
    return scores;
}

void SortformerStateUpdater::disableLowScores(std::span<const float> preds, std::vector<float>& scores,
                                              std::int64_t frameCount, std::int64_t minPosScores) const {
    // Per speaker, the frames above 0.5 that also score above zero; i % N is the speaker since
    // rows are frame-major.
    std::int64_t positive[N] = {};
    for (std::int64_t i = 0; i < frameCount * N; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (preds[at] > 0.5F && scores[at] > 0.0F) ++positive[i % N];
    }
    for (std::int64_t i = 0; i < frameCount * N; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // Frames at or under 0.5 are always disabled; a non-positive score is disabled only once
        // its speaker has minPosScores positive frames, so a speaker with few keeps its weaker
        // active frames as candidates.
        if (preds[at] <= 0.5F || (scores[at] <= 0.0F && positive[i % N] >= minPosScores)) scores[at] = minusInfinity;
    }
}

void SortformerStateUpdater::boostTopKScores(std::vector<float>& scores, std::int64_t frameCount, std::int64_t k,
                                             float scaleFactor) const {
    std::vector<std::int64_t> frames;
    frames.reserve(static_cast<std::size_t>(frameCount));
    for (std::int64_t s = 0; s < N; ++s) {
        frames.clear();
        const auto score = [&](std::int64_t frame) { return scores[static_cast<std::size_t>(frame * N + s)]; };
        for (std::int64_t frame = 0; frame < frameCount; ++frame) {
            // Disabled and NaN scores are never boosted.
            if (rankKey(score(frame)) != minusInfinity) frames.push_back(frame);
        }
        // Stable: among equal scores the earlier frame wins.
        const auto picked = std::min<std::size_t>(frames.size(), static_cast<std::size_t>(k));
        std::stable_sort(frames.begin(), frames.end(),
                         [&](std::int64_t a, std::int64_t b) { return score(a) > score(b); });
        for (std::size_t i = 0; i < picked; ++i) scores[static_cast<std::size_t>(frames[i] * N + s)] += scaleFactor;
    }
}

SortformerStateUpdater::TopK SortformerStateUpdater::getTopKIndices(const std::vector<float>& scores,
                                                                    std::int64_t frameCount, std::int64_t k) const {
    // Pairs by speaker-major index speaker * frameCount + frame.
    const std::int64_t total = N * frameCount;
    const auto key = [&](std::int64_t index) {
        // Speaker-major index i is frame i % frameCount of speaker i / frameCount: with frameCount
        // 5, index 12 is speaker 2, frame 2.
        return rankKey(scores[static_cast<std::size_t>((index % frameCount) * N + index / frameCount)]);
    };
    std::vector<std::int64_t> order(static_cast<std::size_t>(total));
    std::iota(order.begin(), order.end(), 0);
    const auto kept = static_cast<std::size_t>(std::min(k, total));
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [&](std::int64_t a, std::int64_t b) {
                          const float ka = key(a), kb = key(b);
                          // Ties go to the lower index, so the earlier speaker and then the
                          // earlier frame.
                          return ka > kb || (ka == kb && a < b);
                      });
    const std::int64_t maxIndex = SortformerConfig::maxIndex;
    // Slots past the candidates or held by disabled pairs keep maxIndex and come out disabled.
    std::vector<std::int64_t> list(static_cast<std::size_t>(k), maxIndex);
    for (std::size_t rank = 0; rank < kept; ++rank) {
        if (key(order[rank]) != minusInfinity) list[rank] = order[rank];
    }
    // The kept pairs end up in speaker-major order, so each speaker's frames follow in time order.
    std::sort(list.begin(), list.end());
    TopK result{std::vector<std::int64_t>(list.size(), 0), std::vector<bool>(list.size(), true)};
    // Frames from here on are the padding compressSpkcache appended, so their slots stay disabled.
    const std::int64_t silenceFrom = frameCount - config.spkcacheSilFramesPerSpk;
    for (std::size_t j = 0; j < list.size(); ++j) {
        if (list[j] == maxIndex) continue;
        const std::int64_t frame = list[j] % frameCount;
        if (frame >= silenceFrom) continue;
        result.indices[j] = frame;
        result.isDisabled[j] = false;
    }
    return result;
}

}  // namespace tessaro
