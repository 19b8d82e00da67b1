// The speaker database's hot paths against plain anchors measured on the same
// vectors: a search over 1,000 stored speakers against 1,000 dot products of
// 256 values, and a speaker update at a full history against one pass summing
// that history.
#include "tests/support/AllocationCounter.hpp"

#include "engine/Diarizer/Clustering/Speaker.hpp"
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"
#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "engine/Shared/AppLogger.hpp"
#include "platform/dsp/VectorOps.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;
using tessaro::Speaker;
using tessaro::SpeakerManager;

// Number of stored speakers; each search compares the query against every one of them.
constexpr std::size_t speakerCount = 1000;
// Taken from the manager, so every generated vector has the length the manager stores.
constexpr std::size_t embeddingSize = SpeakerManager::embeddingSize;

// Draws each component from a standard normal distribution, then L2-normalises the result to
// length 1. The generator passed in keeps advancing, so successive calls give different vectors,
// and a fixed seed repeats the same sequence.
std::vector<float> randomUnitVector(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> vector(embeddingSize);
    for (float& value : vector) value = normal(random);
    return tessaro::VDSPOperations::l2Normalize(vector);
}

// The shortcut for unit vectors must apply to every comparison measured here.
void requireUnitLength(const std::vector<float>& vector) {
    // A vector's dot product with itself is its squared length. For a unit vector this is 1, and
    // the 0.001 tolerance allows for float rounding.
    const float sum = platform::dsp::dot(vector.data(), vector.data(), vector.size());
    if (std::fabs(sum - 1.0f) > 0.001f) {
        std::fprintf(stderr, "vector is not of unit length: %g\n", static_cast<double>(sum));
        // Aborting here stops any timing from being reported for inputs other than the ones the
        // measurements assume.
        std::abort();
    }
}

struct Database {
    SpeakerManager manager{0.0f, 0.0f, 1.0f, 2.0f};  // a threshold of 0 matches nothing
    std::vector<float> query;

    Database() {
        // Only warnings and above are logged, so per-insert log lines stay out of setup and
        // timings.
        tessaro::AppLogger::setMinimumLevel(tessaro::AppLogger::Level::warning);
        std::mt19937 random(42);
        // The speaker ids run from "1" to "1000" (i + 1), and seed 42 produces the same speakers
        // and query on every run.
        for (std::size_t i = 0; i < speakerCount; ++i) {
            manager.upsertSpeaker(Speaker(std::to_string(i + 1), std::nullopt, randomUnitVector(random)));
        }
        // This checks what the manager actually stored, not the vectors that were passed in.
        for (const auto& [id, speaker] : manager.getAllSpeakers()) requireUnitLength(speaker.currentEmbedding);
        // The query comes from the same generator after the speakers, so it is the 1,001st vector
        // of the seed-42 sequence.
        query = randomUnitVector(random);
        requireUnitLength(query);
    }
};

// The database is a function-local static, built once on first use and shared by every benchmark.
// Each benchmark calls this before its timing loop, so the setup cost is never timed.
const Database& database() {
    static const Database instance;
    return instance;
}

// kAvgIterations divides the total by the iteration count. For example, 2,000 allocations over
// 1,000 iterations is reported as 2 allocations per call.
void countAllocations(benchmark::State& state, std::size_t allocations) {
    state.counters["allocations/call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

void BM_DotProductsAnchor(benchmark::State& state) {
    const Database& db = database();
    for (auto _ : state) {
        for (const auto& [id, speaker] : db.manager.getAllSpeakers()) {
            benchmark::DoNotOptimize(platform::dsp::dot(db.query.data(), speaker.currentEmbedding.data(), embeddingSize));
        }
    }
}
BENCHMARK(BM_DotProductsAnchor);

void BM_FindSpeaker(benchmark::State& state) {
    const Database& db = database();
    // The global count taken before the loop, subtracted from the count after it, gives the total
    // across all iterations.
    const std::size_t before = testsupport::countedAllocations;
    for (auto _ : state) {
        testsupport::CountingScope counting;
        benchmark::DoNotOptimize(db.manager.findSpeaker(db.query, 2.0f));
    }
    countAllocations(state, testsupport::countedAllocations - before);
}
BENCHMARK(BM_FindSpeaker);

void BM_AssignSpeaker(benchmark::State& state) {
    // Works on a copy, so assignSpeaker leaves the shared database exactly as it was built.
    SpeakerManager manager = database().manager;
    const std::vector<float>& query = database().query;
    const std::size_t before = testsupport::countedAllocations;
    for (auto _ : state) {
        testsupport::CountingScope counting;
        // Unmatched and too short to found a speaker: the search alone.
        benchmark::DoNotOptimize(manager.assignSpeaker(query, 0.5f));
    }
    countAllocations(state, testsupport::countedAllocations - before);
}
BENCHMARK(BM_AssignSpeaker);

// Fills rawEmbeddings up to maxRawEmbeddings with random unit vectors dated 0, 1, 2 and so on, so
// the history starts at its cap.
Speaker speakerWithFullHistory(std::mt19937& random) {
    Speaker speaker("1", std::nullopt, randomUnitVector(random));
    for (std::size_t i = 0; i < Speaker::maxRawEmbeddings; ++i) {
        speaker.rawEmbeddings.emplace_back(Uuid::random(), randomUnitVector(random), Date{static_cast<double>(i)});
    }
    return speaker;
}

void BM_HistorySumAnchor(benchmark::State& state) {
    std::mt19937 random(7);
    // Uses seed 7 like BM_UpdateMainEmbedding, so both benchmarks work on the same history.
    const Speaker speaker = speakerWithFullHistory(random);
    std::vector<float> sum(embeddingSize);
    for (auto _ : state) {
        // The sum is cleared each iteration, so every pass starts from zero instead of
        // accumulating across iterations.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const auto& entry : speaker.rawEmbeddings) {
            const std::vector<float>& embedding = entry.embedding();
            for (std::size_t i = 0; i < embeddingSize; ++i) sum[i] += embedding[i];
        }
        // These calls keep the summing loop from being discarded as writes nobody reads.
        benchmark::DoNotOptimize(sum.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HistorySumAnchor);

void BM_UpdateMainEmbedding(benchmark::State& state) {
    std::mt19937 random(7);
    Speaker speaker = speakerWithFullHistory(random);
    const std::vector<float> newest = randomUnitVector(random);
    const Uuid segment = Uuid::random();
    for (auto _ : state) {
        // Every iteration adds the same embedding to a history that is already at its cap.
        speaker.updateMainEmbedding(1.0f, newest, segment, 0.9f);
        benchmark::DoNotOptimize(speaker.currentEmbedding.data());
    }
    // After all iterations, the history must still hold exactly maxRawEmbeddings entries;
    // otherwise the run is marked as an error.
    if (speaker.rawEmbeddings.size() != Speaker::maxRawEmbeddings) state.SkipWithError("history left the cap");
}
BENCHMARK(BM_UpdateMainEmbedding);

}  // namespace
