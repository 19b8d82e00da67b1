/*
 * Drives Nemotron3StateUpdater::update with hand-built model outputs and checks three things: how
 * frames flow from the chunk into the FIFO, how they flow from the FIFO into the speaker cache,
 * and how a full cache is compressed. Every value of an embedding row is its frame name
 * (namedRows), and the silence embedding is all -1, so one value of a row shows where that row
 * came from. Each test builds a config and state, calls update directly or through feed, then
 * inspects lengths, row names and stored predictions. Compression is checked against
 * referenceSelection, a restatement that uses full sorts. The last test checks the exact error
 * text for short inputs and over-capacity states.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <functional>
#include <random>
#include <span>

namespace {

using tessaro::Nemotron3Config;
using tessaro::Nemotron3StateUpdater;
using tessaro::Nemotron3StreamingState;

// silenceMark fills every value of the silence embedding, so a cache row reading -1 is a silence
// row and not a frame.
constexpr std::int64_t S = 8;
constexpr std::int64_t D = 512;
constexpr float silenceMark = -1.0F;

std::vector<float> silence() { return std::vector<float>(D, silenceMark); }

// Embedding rows that name their frame: every value of row t is `first + t`.
std::vector<float> namedRows(std::int64_t count, float first) {
    std::vector<float> values(static_cast<std::size_t>(count * D));
    for (std::int64_t t = 0; t < count; ++t) {
        std::fill_n(values.begin() + t * D, D, first + static_cast<float>(t));
    }
    return values;
}

// One model step's outputs for a state: every packed row's predictions are `row`.
struct Step {
    std::vector<float> embeddings;
    std::vector<float> predictions;
    std::vector<float> highRes;
};

// The packed row count mirrors the update's input: cache rows, then FIFO rows, then all chunk
// encoder frames. Each packed row gets row as its predictions, and the 10 ms output repeats row
// eight times per packed row.
Step step(const Nemotron3Config& config, const Nemotron3StreamingState& state, float firstName,
          const std::vector<float>& row) {
    const std::int64_t packed = state.spkcacheLength + state.fifoLength + config.chunkEncFrames();
    Step result{namedRows(config.chunkEncFrames(), firstName), {}, {}};
    for (std::int64_t r = 0; r < packed; ++r) result.predictions.insert(result.predictions.end(), row.begin(), row.end());
    for (std::int64_t r = 0; r < packed * 8; ++r) result.highRes.insert(result.highRes.end(), row.begin(), row.end());
    return result;
}

// The given speaker gets probability p and every other speaker 0.05, which lies below the 0.5 cut
// the compression applies.
std::vector<float> speaking(std::int64_t speaker, float p = 0.9F) {
    std::vector<float> row(S, 0.05F);
    row[static_cast<std::size_t>(speaker)] = p;
    return row;
}

// Feeds one chunk with no left context and the config's right context; chunk embedding names start
// at name.
tessaro::Nemotron3ChunkResult feed(const Nemotron3StateUpdater& updater, Nemotron3StreamingState& state,
                                   std::int64_t validFrames, float name, const std::vector<float>& row) {
    const auto& config = updater.config();
    const Step outputs = step(config, state, name, row);
    return updater.update(state, outputs.embeddings, validFrames, outputs.predictions, outputs.highRes, 0,
                          config.chunkRightContext);
}

// Each fast chunk adds 9 valid encoder frames, which the result reports as 9 * 8 = 72 frames on
// the 10 ms grid.
TEST(Nemotron3StateUpdaterTest, FastChunksFillTheFifoThenMoveFortyFramesAtATime) {
    const Nemotron3StateUpdater updater(Nemotron3Config::fast(), silence());
    Nemotron3StreamingState state(Nemotron3Config::fast());
    for (int chunk = 1; chunk <= 4; ++chunk) {
        const auto result = feed(updater, state, 9, static_cast<float>(chunk * 100), speaking(0));
        EXPECT_EQ(result.frameCount, 72);
        EXPECT_EQ(result.probabilities.size(), 72U * 8U);
    }
    // Four chunks give 36 FIFO rows, still within the FIFO capacity of 40, so nothing has moved.
    EXPECT_EQ(state.fifoLength, 36);
    EXPECT_EQ(state.spkcacheLength, 0);
    // The fifth chunk makes 45 rows, over 40, so the oldest 40 go to the cache and 5 stay. This
    // chunk's frames are named 500 to 508, so the five that stay are 504 to 508.
    feed(updater, state, 9, 500, speaking(0));
    EXPECT_EQ(state.spkcacheLength, 40);
    EXPECT_EQ(state.fifoLength, 5);
    EXPECT_EQ(state.spkcache[0], 100.0F);      // the oldest frame moved first
    EXPECT_EQ(state.fifo[0], 504.0F);          // the newest five stay
    EXPECT_EQ(state.fifo[5 * D], 0.0F);        // rows after the FIFO are zero

    int moves = 1;
    // Counting the chunks that grow the cache or set compressed: six moves of 40 reach 240 rows,
    // and the seventh, which would pass 264, compresses instead and leaves the cache full.
    while (!state.spkcacheCompressed) {
        const auto before = state.spkcacheLength;
        feed(updater, state, 9, 0, speaking(moves % 3));
        if (state.spkcacheLength != before || state.spkcacheCompressed) ++moves;
    }
    EXPECT_EQ(moves, 7);
    EXPECT_EQ(state.spkcacheLength, 264);
}

// Low config: 29 chunks of 9 fill 261 FIFO rows. The thirtieth chunk makes 270, of which 222 move
// and 48 stay.
TEST(Nemotron3StateUpdaterTest, LowMovesTwoHundredTwentyTwoFramesOnTheThirtiethChunk) {
    const Nemotron3StateUpdater updater(Nemotron3Config::low(), silence());
    Nemotron3StreamingState state(Nemotron3Config::low());
    for (int chunk = 1; chunk <= 29; ++chunk) feed(updater, state, 9, 0, speaking(1));
    EXPECT_EQ(state.fifoLength, 261);
    EXPECT_EQ(state.spkcacheLength, 0);
    feed(updater, state, 9, 0, speaking(1));
    EXPECT_EQ(state.spkcacheLength, 222);
    EXPECT_EQ(state.fifoLength, 48);
}

// Two fed chunks leave 18 FIFO rows named 0 to 17. The third call passes 2 valid frames, and all
// of them fall in a left context of 2, so no frame is reported and the whole FIFO moves to the
// cache, its last row named 17.
TEST(Nemotron3StateUpdaterTest, AChunkWithoutValidFramesMovesTheWholeFifo) {
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    feed(updater, state, 9, 0, speaking(0));
    feed(updater, state, 9, 9, speaking(0));
    const Step outputs = step(config, state, 0, speaking(0));
    const auto result = updater.update(state, outputs.embeddings, 2, outputs.predictions, outputs.highRes, 2, 4);
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.probabilities.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 18);
    EXPECT_EQ(state.spkcache[17 * D], 17.0F);
}

TEST(Nemotron3StateUpdaterTest, TheResultIsTheChunksCoreOnTheTenMillisecondGrid) {
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    feed(updater, state, 9, 0, speaking(0));
    Step outputs = step(config, state, 0, speaking(0));
    // Packed rows: 9 FIFO rows, then the chunk's left context of 2 and its core.
    for (std::int64_t r = 0; r < 8 * 13; ++r) outputs.highRes[static_cast<std::size_t>((8 * 9 + r) * S)] = static_cast<float>(r);
    // With 9 valid frames and a left context of 2, the core is chunk rows 2 to 8: 7 rows, or 56
    // values on the 10 ms grid. Those values start at offset 2 * 8 = 16 and end at 16 + 55 = 71,
    // and the FIFO grows by the 7 core rows to 16.
    const auto result = updater.update(state, outputs.embeddings, 9, outputs.predictions, outputs.highRes, 2, 4);
    ASSERT_EQ(result.frameCount, 8 * 7);
    EXPECT_EQ(result.numSpeakers, 8);
    EXPECT_EQ(result.probabilities[0], 16.0F);
    EXPECT_EQ(result.probabilities[static_cast<std::size_t>(55 * S)], 71.0F);
    EXPECT_EQ(state.fifoLength, 16);
    EXPECT_EQ(state.fifo[9 * D], 2.0F);  // chunk rows from the left context on
}

// A state whose cache is full, with the given stored predictions.
Nemotron3StreamingState fullCache(const Nemotron3Config& config, const std::vector<float>& storedRow, bool compressed) {
    Nemotron3StreamingState state(config);
    // Cache rows are named 1000 to 1263, apart from the FIFO's zero rows and the chunk names used
    // by the tests.
    state.spkcache = namedRows(config.spkcacheLen, 1000);
    for (std::int64_t t = 0; t < config.spkcacheLen; ++t) {
        std::copy(storedRow.begin(), storedRow.end(), state.spkcachePreds.begin() + t * S);
    }
    state.spkcacheLength = config.spkcacheLen;
    state.spkcacheCompressed = compressed;
    return state;
}

// Stored cache predictions favour speaker 3 and the step's predictions favour speaker 5. The 36
// FIFO rows plus 9 new frames force a move into a full cache, so the cache compresses. Before the
// first compression the old rows take the model's current predictions (speaker 5); after it they
// keep their stored speaker-3 rows.
TEST(Nemotron3StateUpdaterTest, OnlyTheFirstCompressionTakesTheModelsCurrentPredictions) {
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    for (const bool compressed : {false, true}) {
        Nemotron3StreamingState state = fullCache(config, speaking(3), compressed);
        state.fifoLength = 36;
        Step outputs = step(config, state, 5000, speaking(5));
        updater.update(state, outputs.embeddings, 9, outputs.predictions, outputs.highRes, 0, 4);
        EXPECT_TRUE(state.spkcacheCompressed);
        // Rows taken from the old cache carry the predictions the compression used.
        const auto firstCacheRow = std::find_if(state.spkcache.begin(), state.spkcache.end(),
                                                [](float v) { return v >= 1000 && v < 1264; });
        ASSERT_NE(firstCacheRow, state.spkcache.end());
        const auto row = (firstCacheRow - state.spkcache.begin()) / D;
        EXPECT_EQ(state.spkcachePreds[static_cast<std::size_t>(row * S + (compressed ? 3 : 5))], 0.9F) << compressed;
    }
}

// Stored predictions of 0.05 for every speaker leave every old cache row at or below the 0.5 cut.
// Only the 36 FIFO rows and the chunk's first 4 frames, all speaking as speaker 2, therefore
// compete for the cache.
TEST(Nemotron3StateUpdaterTest, SpeakersWithoutConfidentFramesKeepOnlyTheirSilenceRow) {
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state = fullCache(config, std::vector<float>(S, 0.05F), true);
    state.fifoLength = 36;
    const Step outputs = step(config, state, 5000, speaking(2));
    updater.update(state, outputs.embeddings, 9, outputs.predictions, outputs.highRes, 0, 4);
    // Only the 40 frames that left the FIFO speak (speaker 2): speakers 0 and
    // 1 hold their silence rows, speaker 2 its frames in time order and its
    // silence row, speakers 3 to 7 their silence rows; what is left of the
    // 264 rows is silence with zero predictions.
    const auto name = [&](std::int64_t row) { return state.spkcache[static_cast<std::size_t>(row * D)]; };
    const auto predictionsZero = [&](std::int64_t row) {
        return std::all_of(state.spkcachePreds.begin() + row * S, state.spkcachePreds.begin() + row * S + S,
                           [](float v) { return v == 0; });
    };
    EXPECT_EQ(name(0), silenceMark);
    EXPECT_EQ(name(1), silenceMark);
    for (std::int64_t row = 2; row < 38; ++row) EXPECT_EQ(name(row), 0.0F) << row;  // the FIFO's rows
    // Rows 38 to 41 are the chunk's first 40 - 36 = 4 frames, named 5000 to 5003.
    for (std::int64_t row = 38; row < 42; ++row) EXPECT_EQ(name(row), 5000.0F + static_cast<float>(row - 38));
    EXPECT_EQ(state.spkcachePreds[static_cast<std::size_t>(41 * S + 2)], 0.9F);
    for (std::int64_t row = 42; row < 264; ++row) {
        EXPECT_EQ(name(row), silenceMark) << row;
        EXPECT_TRUE(predictionsZero(row)) << row;
    }
    EXPECT_EQ(state.fifoLength, 5);
}

// The compression as written, with full sorts.
std::vector<std::int64_t> referenceSelection(const Nemotron3Config& config, const std::vector<float>& predictions) {
    const auto frames = static_cast<std::int64_t>(predictions.size()) / S;
    const float thr = config.predScoreThreshold;
    const float ln2 = 0.6931472F;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> score(predictions.size());
    // For each frame and speaker, the score is log p minus log(1 - p), plus the sum over all
    // speakers of log(1 - p), plus ln 2, with both p and 1 - p floored at predScoreThreshold.
    for (std::int64_t t = 0; t < frames; ++t) {
        float absent = 0;
        for (std::int64_t s = 0; s < S; ++s) absent += std::log(std::max(1.0F - predictions[t * S + s], thr));
        for (std::int64_t s = 0; s < S; ++s) {
            const float p = predictions[t * S + s];
            score[t * S + s] = std::log(std::max(p, thr)) - std::log(std::max(1.0F - p, thr)) + absent + ln2;
        }
    }
    // share is each speaker's quota of frame rows: the cache rows per speaker minus that speaker's
    // silence rows.
    const float share = static_cast<float>(config.spkcacheLen / S - config.spkcacheSilFramesPerSpk);
    for (std::int64_t s = 0; s < S; ++s) {
        std::int64_t positive = 0;
        for (std::int64_t t = 0; t < frames; ++t) positive += predictions[t * S + s] > 0.5F && score[t * S + s] > 0;
        for (std::int64_t t = 0; t < frames; ++t) {
            float& v = score[t * S + s];
            // A frame stays a candidate only if its probability is above 0.5. Once a speaker has
            // at least minPosScoresRate times share positive scores, its non-positive scores drop
            // out too.
            if (predictions[t * S + s] <= 0.5F || (v <= 0 && positive >= static_cast<std::int64_t>(config.minPosScoresRate * share))) v = -inf;
        }
    }
    // Frames past the old cache, meaning the FIFO and chunk rows, get scoresBoostLatest when they
    // are still candidates.
    for (std::int64_t t = config.spkcacheLen; t < frames; ++t) {
        for (std::int64_t s = 0; s < S; ++s) if (std::isfinite(score[t * S + s])) score[t * S + s] += config.scoresBoostLatest;
    }
    // The top strongBoostRate times share frames of each speaker gain 2 ln 2; after re-ranking,
    // the top weakBoostRate times share gain ln 2. Stable sorts break ties in favour of the
    // earlier frame.
    for (const auto& [rate, boost] : {std::pair{config.strongBoostRate, 2 * ln2}, std::pair{config.weakBoostRate, ln2}}) {
        for (std::int64_t s = 0; s < S; ++s) {
            std::vector<std::int64_t> order;
            for (std::int64_t t = 0; t < frames; ++t) if (std::isfinite(score[t * S + s])) order.push_back(t);
            std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return score[a * S + s] > score[b * S + s]; });
            const auto k = std::min<std::int64_t>(static_cast<std::int64_t>(rate * share), frames);
            for (std::int64_t i = 0; i < std::min<std::int64_t>(k, static_cast<std::int64_t>(order.size())); ++i) {
                score[order[i] * S + s] += boost;
            }
        }
    }
    // Each speaker gets span slots: its frames, then spkcacheSilFramesPerSpk silence slots scored
    // plus infinity, so silence slots always rank first. Slot t of speaker s has the flat index s
    // * span + t.
    const std::int64_t span = frames + config.spkcacheSilFramesPerSpk;
    std::vector<std::int64_t> pairs(static_cast<std::size_t>(span * S));
    std::iota(pairs.begin(), pairs.end(), 0);
    const auto pairScore = [&](std::int64_t flat) {
        const auto t = flat % span;
        return t >= frames ? inf : score[t * S + flat / span];
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](auto a, auto b) { return pairScore(a) > pairScore(b); });
    // The best spkcacheLen slots win, and slots scored minus infinity are left as maxIndex.
    std::vector<std::int64_t> entries(static_cast<std::size_t>(config.spkcacheLen), Nemotron3Config::maxIndex);
    for (std::int64_t i = 0; i < std::min<std::int64_t>(span * S, config.spkcacheLen); ++i) {
        if (pairScore(pairs[i]) != -inf) entries[i] = pairs[i];
    }
    // Sorting the flat indices groups rows by speaker and, within a speaker, by time, with its
    // silence slots after its frames. maxIndex entries sort last and, like silence slots, map to
    // -1.
    std::sort(entries.begin(), entries.end());
    std::vector<std::int64_t> chosenFrames;
    for (const auto entry : entries) {
        chosenFrames.push_back(entry == Nemotron3Config::maxIndex || entry % span >= frames ? -1 : entry % span);
    }
    return chosenFrames;
}

// Twelve seeded runs draw random probability levels. The cache is already compressed, so its
// stored predictions are candidates. Row names make a candidate's index equal its name: cache 0 to
// 263, FIFO 264 to 299, chunk from 300.
TEST(Nemotron3StateUpdaterTest, CompressionMatchesAFullSortReference) {
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    const float levels[] = {0.02F, 0.3F, 0.55F, 0.7F, 0.9F, 0.97F};
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<std::size_t> level(0, std::size(levels) - 1);
        Nemotron3StreamingState state(config);
        state.spkcache = namedRows(config.spkcacheLen, 0);
        for (float& p : state.spkcachePreds) p = levels[level(random)];
        state.spkcacheLength = config.spkcacheLen;
        state.spkcacheCompressed = true;
        state.fifo = namedRows(config.fifoLen, 264);
        state.fifoLength = 36;
        const std::int64_t packed = 264 + 36 + 13;
        std::vector<float> predictions(static_cast<std::size_t>(packed * S));
        for (float& p : predictions) p = levels[level(random)];
        const std::vector<float> highRes(static_cast<std::size_t>(packed * S * 8), 0.5F);
        const auto chunk = namedRows(13, 300);

        std::vector<float> candidates(state.spkcachePreds);
        // Candidates are the stored cache predictions, then the model's predictions for the 36
        // FIFO rows, then those for the first 4 chunk rows (packed rows 300 to 303), which the
        // move of 40 takes.
        candidates.insert(candidates.end(), predictions.begin() + 264 * S, predictions.begin() + (264 + 36) * S);
        candidates.insert(candidates.end(), predictions.begin() + 300 * S, predictions.begin() + 304 * S);
        const auto expected = referenceSelection(config, candidates);

        updater.update(state, chunk, 9, predictions, highRes, 0, 4);
        for (std::int64_t row = 0; row < 264; ++row) {
            const float name = state.spkcache[static_cast<std::size_t>(row * D)];
            const std::int64_t frame = expected[static_cast<std::size_t>(row)];
            // A selection of -1 must give a silence row with zero predictions; any other selection
            // must give that candidate frame with its predictions.
            ASSERT_EQ(name, frame < 0 ? silenceMark : static_cast<float>(frame)) << "seed " << seed << " row " << row;
            const auto predictionRow = std::vector<float>(state.spkcachePreds.begin() + row * S,
                                                          state.spkcachePreds.begin() + row * S + S);
            const auto expectedRow = frame < 0 ? std::vector<float>(S, 0.0F)
                                               : std::vector<float>(candidates.begin() + frame * S,
                                                                    candidates.begin() + frame * S + S);
            ASSERT_EQ(predictionRow, expectedRow) << "seed " << seed << " row " << row;
        }
    }
}

// Fast figures appear in the messages: a chunk of 13 encoder frames, a FIFO capacity of 40 rows of
// 512 values (20480), and a cache capacity of 264.
TEST(Nemotron3StateUpdaterTest, RefusesInputsShorterThanTheStepReads) {
    using tessaro::Nemotron3Error;
    const auto& config = Nemotron3Config::fast();
    const Nemotron3StateUpdater updater(config, silence());
    Nemotron3StreamingState state(config);
    state.fifoLength = 10;
    // With an empty cache and 10 FIFO rows, the update reads 152 predictions (19 rows of 8), 1216
    // values on the 10 ms grid and 4608 chunk embedding values (9 rows of 512).
    const Step outputs = step(config, state, 0, speaking(0));
    const std::span<const float> embeddings(outputs.embeddings), predictions(outputs.predictions),
        highRes(outputs.highRes);
    const struct {
        std::function<void(Nemotron3StreamingState&)> call;
        const char* message;
    } cases[] = {
        {[&](auto& s) { updater.update(s, embeddings, 9, predictions.first(100), highRes, 0, 4); },
         "predictions hold 100 values, fewer than the 152 the update reads"},
        {[&](auto& s) { updater.update(s, embeddings, 9, predictions, highRes.first(1215), 0, 4); },
         "10 ms predictions hold 1215 values, fewer than the 1216 the update reads"},
        {[&](auto& s) { updater.update(s, embeddings.first(512 * 8), 9, predictions, highRes, 0, 4); },
         "chunk embeddings hold 4096 values, fewer than the 4608 the update reads"},
        {[&](auto& s) { updater.update(s, embeddings, 9, predictions, highRes, 10, 4); },
         "contexts of 10 and 4 frames do not fit a chunk of 13"},
        {[&](auto& s) {
             s.fifoLength = 41;
             updater.update(s, embeddings, 9, predictions, highRes, 0, 4);
         },
         "cache length 0 and FIFO length 41 exceed their capacities 264 and 40"},
        {[&](auto& s) {
             s.fifo.pop_back();
             updater.update(s, embeddings, 9, predictions, highRes, 0, 4);
         },
         "a state array holds 20479 values, not its capacity 20480"},
    };
    for (const auto& row : cases) {
        // Each case runs on its own copy of the state, so one case's FIFO length of 41 or
        // shortened FIFO array does not reach the others.
        Nemotron3StreamingState copy = state;
        try {
            row.call(copy);
            ADD_FAILURE() << "accepted: " << row.message;
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
            EXPECT_EQ(error.message(), row.message);
        }
    }
    try {
        // The silence embedding must hold exactly 512 values, and the constructor rejects any
        // other size.
        Nemotron3StateUpdater(config, std::vector<float>(511, 0.0F));
        ADD_FAILURE() << "accepted a short silence embedding";
    } catch (const Nemotron3Error& error) {
        EXPECT_STREQ(error.what(), "Invalid Nemotron 3 diarization state: the silence embedding holds 511 values, not 512");
    }
}

}  // namespace
