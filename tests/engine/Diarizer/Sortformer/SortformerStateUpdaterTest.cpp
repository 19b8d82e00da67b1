/*
 * Tests the streaming state updater, which takes each chunk's encoder embeddings and the model's
 * predictions over cache, FIFO and chunk frames. It refreshes the FIFO's probabilities, appends
 * the chunk's core frames to the FIFO, and moves a block into the speaker cache when the FIFO
 * would overflow. Along the way it counts silent frames into a mean silence embedding and
 * compresses the cache when it grows past its size. Reference restates the compression with full
 * sorts, so random memories can be compared exactly, and the error tests check what the updater
 * leaves behind when it refuses short inputs.
 */
#include "engine/Diarizer/Sortformer/SortformerStateUpdater.hpp"

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

using namespace tessaro;
using sortformertest::errorText;

namespace {

// N is the number of speaker columns per prediction row; D is the number of floats per embedding
// row.
constexpr std::int64_t N = 4;
constexpr std::int64_t D = 512;
const SortformerConfig& config = SortformerConfig::defaultPreset();

// Rows whose first value is their label, the rest a constant.
std::vector<float> rows(std::int64_t count, float label = 0.0F) {
    // Row r gets label + r as its first value, so tests can tell which source frame ended up in
    // which slot.
    std::vector<float> values(static_cast<std::size_t>(count * D), 0.25F);
    for (std::int64_t row = 0; row < count; ++row) values[static_cast<std::size_t>(row * D)] = label + row;
    return values;
}

// Probability rows of one speaker at `p`, the others 0.
std::vector<float> speakerRows(std::int64_t count, int speaker, float p = 0.9F) {
    // One row per frame, N values per row, with only the given speaker's column set.
    std::vector<float> values(static_cast<std::size_t>(count * N), 0.0F);
    for (std::int64_t row = 0; row < count; ++row) values[static_cast<std::size_t>(row * N + speaker)] = p;
    return values;
}

// Predictions for the cache, FIFO and a chunk of 1 + 6 + 7 frames.
std::vector<float> modelPreds(const SortformerStreamingState& state, std::int64_t chunkFrames = 14, float p = 0.9F) {
    // Covers the cache, then the FIFO, then the chunk frames, all assigned to speaker 0.
    return speakerRows(state.spkcacheLength + state.fifoLength + chunkFrames, 0, p);
}

StreamingUpdateResult step(const SortformerStateUpdater& updater, SortformerStreamingState& state, float p = 0.9F) {
    // With left context 1 and right context 7, a 14-row chunk has 6 core frames.
    return updater.streamingUpdate(state, rows(14), modelPreds(state, 14, p), 1, 7);
}

// The compression written plainly: full sorts for every ranking.
struct Reference {
    // Compressed cache embeddings, D floats per slot.
    std::vector<float> embs;
    // Compressed cache predictions, N floats per slot; silence slots stay zero.
    std::vector<float> preds;

    static Reference compress(const std::vector<float>& embs, const std::vector<float>& preds, std::int64_t n,
                              const std::vector<float>& silence) {
        // Each speaker owns C / N slots, sil of them reserved for silence, so its frame quota is
        // the rest.
        const std::int64_t C = config.spkcacheLen, sil = config.spkcacheSilFramesPerSpk, quota = C / N - sil;
        const float t = config.predScoreThreshold;
        const float ninf = -std::numeric_limits<float>::infinity();
        // Scores for the sil padding rows after the n real frames stay at +infinity, so each
        // speaker's silence rows always rank first.
        std::vector<float> score(static_cast<std::size_t>((n + sil) * N), std::numeric_limits<float>::infinity());
        for (std::int64_t f = 0; f < n; ++f) {
            float logs[N], sum = 0;
            for (std::int64_t s = 0; s < N; ++s) {
                // Each log1p(-p) term caps p at 1 - t, which keeps the logarithm finite.
                logs[s] = std::log1p(-std::min(std::max(preds[f * N + s], 0.0F), 1.0F - t));
                sum += logs[s];
            }
            for (std::int64_t s = 0; s < N; ++s) {
                // Subtracting the speaker's own term leaves log of max(p, t), plus the other
                // speakers' log(1 - p) terms, plus ln 2.
                score[f * N + s] = std::log(std::max(preds[f * N + s], t)) - logs[s] + sum + 0.6931472F;
            }
        }
        for (std::int64_t s = 0; s < N; ++s) {
            std::int64_t positive = 0;
            for (std::int64_t f = 0; f < n; ++f) positive += preds[f * N + s] > 0.5F && score[f * N + s] > 0;
            for (std::int64_t f = 0; f < n; ++f) {
                float& v = score[f * N + s];
                // Frames at or below 0.5 are dropped. Non-positive scores are dropped too, but
                // only once the speaker has at least half its quota of positive frames.
                if (preds[f * N + s] <= 0.5F || (v <= 0 && positive >= static_cast<std::int64_t>(0.5F * quota))) v = ninf;
                // Frames at index C and beyond are the block just moved from the FIFO; they get
                // the boost. A dropped frame stays at -infinity.
                if (f >= C) v += config.scoresBoostLatest;
            }
        }
        // Two boost rounds: the top three quarters of the quota gain ln 4, then the top one and a
        // half quotas gain ln 2. The second ranking is recomputed after the first boost.
        for (const auto& [k, amount] : {std::pair{static_cast<std::int64_t>(0.75F * quota), 1.3862944F},
                                        std::pair{static_cast<std::int64_t>(1.5F * quota), 0.6931472F}}) {
            for (std::int64_t s = 0; s < N; ++s) {
                std::vector<std::pair<float, std::int64_t>> ranked;
                for (std::int64_t f = 0; f < n; ++f) {
                    if (score[f * N + s] != ninf) ranked.push_back({score[f * N + s], f});
                }
                std::sort(ranked.begin(), ranked.end(),
                          [](auto a, auto b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
                for (std::size_t i = 0; i < ranked.size() && static_cast<std::int64_t>(i) < std::min(n, k); ++i) {
                    score[ranked[i].second * N + s] += amount;
                }
            }
        }
        const std::int64_t m = n + sil;
        std::vector<std::pair<float, std::int64_t>> pairs;
        for (std::int64_t s = 0; s < N; ++s) {
            // Key s * m + f makes the final ascending sort place speakers in order, each with its
            // frames in time order and its silence rows last.
            for (std::int64_t f = 0; f < m; ++f) pairs.push_back({score[f * N + s], s * m + f});
        }
        std::sort(pairs.begin(), pairs.end(),
                  [](auto a, auto b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
        // Slots not filled by a finite score keep maxIndex. Sorting pushes them to the end, where
        // they become silence.
        std::vector<std::int64_t> list(static_cast<std::size_t>(C), SortformerConfig::maxIndex);
        for (std::int64_t r = 0; r < C; ++r) {
            if (pairs[r].first != ninf) list[r] = pairs[r].second;
        }
        std::sort(list.begin(), list.end());
        Reference out{std::vector<float>(static_cast<std::size_t>(C * D)), std::vector<float>(static_cast<std::size_t>(C * N))};
        for (std::int64_t j = 0; j < C; ++j) {
            // An index past the speaker's n real frames is one of its silence rows.
            const bool disabled = list[j] == SortformerConfig::maxIndex || list[j] % m >= n;
            if (disabled) {
                std::copy(silence.begin(), silence.end(), out.embs.begin() + j * D);
                continue;
            }
            std::copy_n(embs.begin() + (list[j] % m) * D, D, out.embs.begin() + j * D);
            std::copy_n(preds.begin() + (list[j] % m) * N, N, out.preds.begin() + j * N);
        }
        return out;
    }
};

}  // namespace

TEST(SortformerStateUpdaterTest, TheFifoFillsForSixChunksAndTheSeventhMovesABlock) {
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    for (int chunk = 0; chunk < 6; ++chunk) {
        const auto result = step(updater, state, 0.1F);
        // Each step confirms the chunk's 6 core frames and holds back its 7 right-context frames
        // as tentative.
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 7);
    }
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
    step(updater, state, 0.1F);
    // The seventh chunk would bring the FIFO to 42, past 40, so its oldest 31 frames move to the
    // cache: 36 + 6 - 31 = 11.
    EXPECT_EQ(state.fifoLength, 11);
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_EQ(state.fifo.size(), 11u * D);
    EXPECT_EQ(state.fifoPreds->size(), 11u * N);
    // Cache predictions stay absent until the first compression.
    EXPECT_FALSE(state.spkcachePreds.has_value());
    // Every moved frame sums to 0.1: all of them are silence, their mean the rows' constant.
    EXPECT_EQ(state.silenceFrameCount, 31);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[1], 0.25F);
}

TEST(SortformerStateUpdaterTest, AFrameSummingExactlyToTheThresholdIsNotSilent) {
    const SortformerStateUpdater updater(config);
    // Silence requires a frame's probabilities to sum below the threshold, so 0.2 counts as speech
    // and 0.19 as silence.
    for (const auto& [p, silent] : {std::pair{0.2F, 0}, std::pair{0.19F, 31}}) {
        SortformerStreamingState state(config);
        for (int chunk = 0; chunk < 7; ++chunk) step(updater, state, p);
        EXPECT_EQ(state.silenceFrameCount, silent) << p;
    }
}

TEST(SortformerStateUpdaterTest, TheFirstOverflowTakesTheModelsViewOfTheCacheAndCompressesAtOnce) {
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Six blocks of 31 fill the cache to 186; the next chunk moves a seventh.
    while (state.spkcacheLength < 186 || state.fifoLength + 6 <= 40) step(updater, state);
    EXPECT_EQ(state.spkcacheLength, 186);
    EXPECT_FALSE(state.spkcachePreds.has_value());
    // The model now sees the cache as speaker 1's, the new frames as speaker 0's.
    auto preds = speakerRows(state.spkcacheLength, 1);
    const auto rest = speakerRows(state.fifoLength + 14, 0);
    preds.insert(preds.end(), rest.begin(), rest.end());
    updater.streamingUpdate(state, rows(14), preds, 1, 7);
    // 186 + 31 = 217 frames exceed the cache size, so they are compressed down to 188 in the same
    // call.
    EXPECT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    ASSERT_EQ(state.spkcachePreds->size(), 188u * N);
    ASSERT_EQ(state.spkcache.size(), 188u * D);
    // Speaker 0 first (the moved block, 31 frames), then speaker 1's best frames.
    EXPECT_FLOAT_EQ((*state.spkcachePreds)[0], 0.9F);
    // Row 34 starts speaker 1's frames, after speaker 0's 31 moved frames and its silence rows.
    EXPECT_FLOAT_EQ((*state.spkcachePreds)[34 * N + 1], 0.9F);
}

TEST(SortformerStateUpdaterTest, ACompressedCacheHoldsEachSpeakersFramesThenItsSilenceRows) {
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.meanSilenceEmbedding.assign(D, -1.0F);
    // 200 cached frames: 30 for each of speakers 0, 1 and 2, the rest nobody's; speaker 3 never above 0.5.
    state.spkcacheLength = 200;
    state.spkcache = rows(200, 1000.0F);
    std::vector<float> cached(200 * N, 0.0F);
    // Frames 0 to 89 go to speakers 0, 1 and 2 in runs of 30.
    for (int f = 0; f < 90; ++f) cached[f * N + f / 30] = 0.9F;
    // A probability of 0.4 is below 0.5, so speaker 3 never gets a frame kept.
    for (int f = 90; f < 200; ++f) cached[f * N + 3] = 0.4F;
    state.spkcachePreds = cached;
    state.fifoLength = 40;
    state.fifo = rows(40, 5000.0F);
    state.fifoPreds = std::vector<float>(40 * N, 0.0F);
    // The FIFO frames are nobody's but not silent, so the silence profile stays put.
    auto preds = cached;
    const auto fifoPreds = speakerRows(40, 3, 0.4F);
    preds.insert(preds.end(), fifoPreds.begin(), fifoPreds.end());
    preds.resize((200 + 40 + 14) * N, 0.0F);
    updater.streamingUpdate(state, rows(14), preds, 1, 7);

    EXPECT_EQ(state.spkcacheLength, 188);
    const auto label = [&](int row) { return state.spkcache[static_cast<std::size_t>(row * D)]; };
    for (int speaker = 0; speaker < 3; ++speaker) {
        // Each speaker occupies 33 slots: its 30 frames in time order, then its silence rows.
        const int start = speaker * 33;
        for (int i = 0; i < 30; ++i) EXPECT_EQ(label(start + i), 1000.0F + speaker * 30 + i);
        for (int i = 30; i < 33; ++i) EXPECT_EQ(label(start + i), -1.0F) << speaker;
    }
    // Speaker 3 has only its silence rows; every slot left over is mean silence too.
    for (int row = 99; row < 188; ++row) EXPECT_EQ(label(row), -1.0F) << row;
    EXPECT_EQ((*state.spkcachePreds)[99 * N + 3], 0.0F);
}

TEST(SortformerStateUpdaterTest, CompressionAgreesWithPlainFullSortsOnRandomMemories) {
    const SortformerStateUpdater updater(config);
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<float> unit(0.0F, 1.0F);
        SortformerStreamingState state(config);
        state.spkcacheLength = 188;
        state.spkcache.resize(188 * D);
        for (auto& value : state.spkcache) value = unit(random);
        state.spkcachePreds = std::vector<float>(188 * N);
        for (auto& value : *state.spkcachePreds) value = unit(random) < 0.3F ? 0.5F + unit(random) / 2 : unit(random) / 2;
        state.fifoLength = 40;
        state.fifo.resize(40 * D);
        for (auto& value : state.fifo) value = unit(random);
        state.fifoPreds = std::vector<float>(40 * N, 0.0F);
        for (auto& value : state.meanSilenceEmbedding) value = unit(random);
        std::vector<float> preds((188 + 40 + 14) * N);
        for (auto& value : preds) value = unit(random) < 0.3F ? 0.5F + unit(random) / 2 : unit(random) / 2;
        // Every fourth seed gives all refreshed FIFO and chunk predictions the same value, so
        // rankings tie everywhere.
        if (seed % 4 == 0) std::fill(preds.begin() + 188 * N, preds.end(), 0.75F);  // ties everywhere

        // What the update compresses: the cache and the first 31 FIFO frames, refreshed.
        std::vector<float> embs = state.spkcache;
        embs.insert(embs.end(), state.fifo.begin(), state.fifo.begin() + 31 * D);
        std::vector<float> cachePreds = *state.spkcachePreds;
        // The FIFO frames use the model's fresh predictions, while the cache frames keep their
        // stored ones.
        cachePreds.insert(cachePreds.end(), preds.begin() + 188 * N, preds.begin() + (188 + 31) * N);
        const Reference expected = Reference::compress(embs, cachePreds, 219, state.meanSilenceEmbedding);

        std::vector<float> chunk(14 * D);
        for (auto& value : chunk) value = unit(random);
        updater.streamingUpdate(state, chunk, preds, 1, 7);
        // Exact equality holds only if the updater computes in the same order as the reference.
        EXPECT_EQ(state.spkcache, expected.embs) << seed;
        EXPECT_EQ(*state.spkcachePreds, expected.preds) << seed;
    }
}

TEST(SortformerStateUpdaterTest, ShortInputsAreRefusedAfterOnlyTheFifoRefresh) {
    const SortformerStateUpdater updater(config);
    SortformerStreamingState full(config);
    full.spkcacheLength = 188;
    full.spkcache = rows(188);
    full.fifoLength = 40;
    full.fifo = rows(40);
    // Refreshing the FIFO needs (188 + 40) * 4 = 912 predictions; this check fails before anything
    // else runs.
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(full, rows(14), std::vector<float>(900), 1, 7); }),
              "Insufficient preds length: Not enough predictions for FIFO in streaming update: 912 > 900");

    SortformerStreamingState state(config);
    for (int chunk = 0; chunk < 2; ++chunk) step(updater, state);
    const auto before = state;
    // After two steps the FIFO holds 12 frames. The predictions must also cover the chunk's left
    // context, core and right context.
    const std::int64_t needed = (12 + 1 + 6 + 7) * N;
    auto preds = speakerRows(needed / N, 2);
    preds.pop_back();
    // One value short of the tentative rows fails only on that check.
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, rows(14), preds, 1, 7); }),
              "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: " +
                  std::to_string(needed) + " > " + std::to_string(needed - 1));
    // The chunk check comes before the tentative one, so input too short for both reports the
    // chunk.
    preds.resize((12 + 1 + 6) * N - 1);
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, rows(14), preds, 1, 7); }),
              "Insufficient preds length: Not enough predictions for chunk in streaming update: " +
                  std::to_string((12 + 1 + 6) * N) + " > " + std::to_string((12 + 1 + 6) * N - 1));
    // The chunk needs 4096 floats (8 rows of 512), and 5 rows give only 2560; the predictions here
    // are long enough for every earlier check.
    EXPECT_EQ(errorText([&] { updater.streamingUpdate(state, rows(5), speakerRows(12 + 14, 2), 1, 7); }),
              "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 2560");
    // Only the FIFO's probabilities were refreshed (to speaker 2's).
    EXPECT_EQ(state.fifo, before.fifo);
    EXPECT_EQ(state.fifoLength, before.fifoLength);
    // Each refused call has already rewritten the FIFO probabilities from the model's rows, so
    // they now belong to speaker 2.
    EXPECT_EQ(*state.fifoPreds, speakerRows(12, 2));
}

TEST(SortformerStateUpdaterTest, SigmoidOfZeroIsOneHalf) {
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0F}), std::vector<float>{0.5F});
}
