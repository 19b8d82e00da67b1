/*
 * Tests SpeakerUtilities, the functions behind speaker assignment, distance, validation, creation,
 * blending, the capped raw-embedding list, segment updates, merging and averaging. Many cases also
 * assert the exact log lines produced. They use LogCapture from the support header, which records
 * lines only while it lives, so each case makes a fresh one. The warning and error helpers build
 * expected lines under the SpeakerUtilities category. Histories carry evenly spaced timestamps so
 * the entries kept can be compared as lists of seconds.
 */
#include "engine/Diarizer/Clustering/SpeakerUtilities.hpp"

#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "platform/dsp/VectorOps.hpp"
#include "tests/engine/Diarizer/Clustering/SpeakerTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;
using speaker_test::axis;
using speaker_test::LogCapture;
using speaker_test::LogLine;
using speaker_test::vectorWith;
using Floats = std::vector<float>;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The level text is what LogCapture reads from the console mirror, so warnings are expected as
// WARN and errors as ERROR.
LogLine warning(std::string message) { return {"WARN", "SpeakerUtilities", std::move(message)}; }
LogLine error(std::string message) { return {"ERROR", "SpeakerUtilities", std::move(message)}; }

// Entry i lies along axis i mod 256 at time firstTime + step * i, with a fresh random segment id
// each.
std::vector<RawEmbedding> history(std::size_t count, double firstTime = 0, double step = 1) {
    std::vector<RawEmbedding> entries;
    for (std::size_t i = 0; i < count; ++i) {
        entries.emplace_back(Uuid::random(), axis(i % 256), Date{firstTime + step * static_cast<double>(i)});
    }
    return entries;
}

std::vector<double> timestamps(const std::vector<RawEmbedding>& entries) {
    std::vector<double> times;
    for (const auto& entry : entries) times.push_back(entry.timestamp().secondsSinceReferenceDate);
    return times;
}

std::vector<double> range(double from, double to) {
    std::vector<double> values;
    for (double value = from; value <= to; value += 1) values.push_back(value);
    return values;
}

// Reads the four thresholds in a fixed order so each preset compares as one list; current() must
// match the macOS preset.
TEST(SpeakerUtilitiesTest, Presets) {
    const auto values = [](const AssignmentConfig& c) {
        return std::vector<float>{c.maxDistanceForAssignment, c.maxDistanceForUpdate, c.minSpeakerDuration,
                                  c.minSegmentDuration};
    };
    EXPECT_EQ(values(AssignmentConfig::macOS()), (std::vector<float>{0.65f, 0.45f, 4.0f, 1.0f}));
    EXPECT_EQ(values(AssignmentConfig::iOS()), (std::vector<float>{0.55f, 0.45f, 4.0f, 1.0f}));
    EXPECT_EQ(values(AssignmentConfig::current()), values(AssignmentConfig::macOS()));
}

// With the macOS preset (assign below 0.65, update below 0.45, segment minimum 1), 0.1 is assigned
// even for a 0.5 s segment. At 0.5 a 0.5 s segment is too short, and 0.65 itself is too far.
// Update is expected only for 0.2 and 0.4 with 5 s.
TEST(SpeakerUtilitiesTest, AssignmentDecisionsWithTheDesktopPreset) {
    const struct {
        float distance;
        float duration;
        bool assign;
        bool update;
        const char* reason;
    } cases[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.2f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 2.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 5.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.65f, 10.0f, false, false, "Distance too far"},
    };
    for (const auto& c : cases) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(c.distance, c.duration, AssignmentConfig::macOS());
        EXPECT_EQ(decision.shouldAssign, c.assign) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.shouldUpdate, c.update) << c.distance << " " << c.duration;
        EXPECT_EQ(decision.reason, c.reason) << c.distance << " " << c.duration;
        // Confidence is exactly 1 minus the distance in every case.
        EXPECT_EQ(decision.confidence, 1.0f - c.distance);
    }
    // Checked loosely because 1 - 0.65f in float is not exactly the literal 0.35f.
    EXPECT_FLOAT_EQ(SpeakerUtilities::shouldAssignSpeaker(0.65f, 10.0f, AssignmentConfig::macOS()).confidence, 0.35f);
}

TEST(SpeakerUtilitiesTest, CosineDistances) {
    // a has unit length, so against itself the distance is 0 and against its negation 2; two
    // different axes are at distance 1.
    const auto a = vectorWith({{0, 0.6f}, {1, 0.8f}});
    const auto negated = vectorWith({{0, -0.6f}, {1, -0.8f}});
    const struct {
        std::vector<float> a;
        std::vector<float> b;
        float expected;
    } cases[] = {
        {a, a, 0.0f},
        {a, negated, 2.0f},
        {axis(0), axis(1), 1.0f},
        // Sums of squares 1.0005 and 0.9995 count as unit length: the plain dot product.
        {{std::sqrt(1.0005f), 0.0f}, {std::sqrt(0.9995f), 0.0f}, 1.0f - std::sqrt(1.0005f) * std::sqrt(0.9995f)},
        // Sums of squares 4 and 1 are divided by their norms.
        {{0.0f, 2.0f}, {0.6f, 0.8f}, 1.0f - 1.6f / 2.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeakerUtilities::cosineDistance(c.a, c.b), c.expected);
}

TEST(SpeakerUtilitiesTest, CosineDistanceAccumulatesLikeThePlainDotProduct) {
    // Fixed seed, so the 256 normal values are the same on every run.
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    std::vector<float> a(256);
    std::vector<float> b(256);
    for (std::size_t i = 0; i < 256; ++i) {
        a[i] = normal(random);
        b[i] = normal(random);
    }
    using platform::dsp::dot;
    // The result must match bit for bit a distance built from platform::dsp::dot and separate
    // square roots, which pins the order of accumulation.
    const float similarity = dot(a.data(), b.data(), 256) / (std::sqrt(dot(a.data(), a.data(), 256)) *
                                                              std::sqrt(dot(b.data(), b.data(), 256)));
    EXPECT_EQ(SpeakerUtilities::cosineDistance(a, b), 1.0f - similarity);
}

// Mismatched or empty lengths log one error naming both counts; a zero vector, or one whose norm
// is NaN, logs one zero-magnitude warning; every case returns positive infinity.
TEST(SpeakerUtilitiesTest, UnusableVectorsAreInfinitelyFar) {
    const struct {
        std::vector<float> a;
        std::vector<float> b;
        LogLine line;
    } cases[] = {
        {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f}, error("Invalid embeddings: a.count=3, b.count=2")},
        {{}, {}, error("Invalid embeddings: a.count=0, b.count=0")},
        {{0.0f, 0.0f}, {1.0f, 0.0f}, warning("Zero magnitude embedding detected")},
        {{1.0f, 0.0f}, {nan, 0.0f}, warning("Zero magnitude embedding detected")},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(SpeakerUtilities::cosineDistance(c.a, c.b), inf);
        EXPECT_EQ(log.lines(), std::vector<LogLine>{c.line});
    }
}

// Checks run in order: an empty vector is an error first. The length must then exceed the minimum
// strictly, so 0.1 fails and 0.11 passes. A NaN value makes the length NaN, which fails that check
// and prints as nan. An infinite value passes the length check and is caught afterwards by the
// finite check.
TEST(SpeakerUtilitiesTest, EmbeddingChecksInOrder) {
    const struct {
        std::vector<float> embedding;
        bool valid;
        std::vector<LogLine> lines;
    } cases[] = {
        {{}, false, {error("Empty embedding")}},
        {{0.1f}, false, {warning("Low magnitude embedding: 0.1")}},  // exactly the minimum
        {{0.0f, 0.05f}, false, {warning("Low magnitude embedding: 0.05")}},
        {{nan, 1.0f}, false, {warning("Low magnitude embedding: nan")}},
        {{inf, 1.0f}, false, {error("Embedding contains NaN or Inf")}},
        {{0.11f}, true, {}},
        {axis(3), true, {}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(SpeakerUtilities::validateEmbedding(c.embedding, 0.1f), c.valid);
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(SpeakerUtilitiesTest, ClosestSpeakerIsTheFirstOfTheNearest) {
    // Ties go to the earliest candidate: a and b both sit at distance 0, and a is expected.
    const std::vector<Speaker> candidates{Speaker("far", std::nullopt, axis(1)), Speaker("a", std::nullopt, axis(0)),
                                          Speaker("b", std::nullopt, axis(0))};
    const auto closest = SpeakerUtilities::findClosestSpeaker(axis(0), candidates);
    ASSERT_TRUE(closest.speaker.has_value());
    EXPECT_EQ(closest.speaker->id(), "a");
    EXPECT_EQ(closest.distance, 0.0f);

    LogCapture log;
    // A candidate at infinite distance, from a NaN embedding or a length mismatch, is never
    // chosen; with none usable the result is empty with infinite distance, just as for an empty
    // list.
    Speaker broken("nan", std::nullopt, axis(0));
    broken.currentEmbedding = vectorWith({{0, nan}});
    const auto none = SpeakerUtilities::findClosestSpeaker(axis(0), {broken, Speaker("short", std::nullopt, Floats{1.0f})});
    EXPECT_FALSE(none.speaker.has_value());
    EXPECT_EQ(none.distance, inf);
    EXPECT_FALSE(SpeakerUtilities::findClosestSpeaker(axis(0), {}).speaker.has_value());
}

TEST(SpeakerUtilitiesTest, SpeakerCreation) {
    const auto& config = AssignmentConfig::macOS();
    // Duration 3 is under the preset's minimum speaker duration of 4, and the reason text prints
    // both numbers.
    const auto tooShort = SpeakerUtilities::validateSpeakerCreation("x", std::nullopt, 3.0f, axis(0), config);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(tooShort));
    EXPECT_EQ(std::get<SpeakerCreationFailure>(tooShort).reason, "Duration 3 < minimum 4");

    // An embedding of length 0.01 passes the duration check but fails quality checks.
    const auto weak = SpeakerUtilities::validateSpeakerCreation("x", std::nullopt, 4.0f, Floats{0.01f}, config);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(weak));
    EXPECT_EQ(std::get<SpeakerCreationFailure>(weak).reason, "Invalid embedding: failed quality checks");

    // Success fills in the default name "Speaker " plus the id and normalises (3, 4) to (0.6,
    // 0.8).
    const auto valid = SpeakerUtilities::validateSpeakerCreation("x", std::nullopt, 4.5f, Floats{3.0f, 4.0f}, config);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationParams>(valid));
    const auto& params = std::get<SpeakerCreationParams>(valid);
    EXPECT_EQ(params.name, "Speaker x");
    EXPECT_EQ(params.duration, 4.5f);
    EXPECT_EQ(params.embedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(params.createdAt, params.updatedAt);
}

TEST(SpeakerUtilitiesTest, CreateSpeaker) {
    LogCapture log;
    // A failed creation logs its reason as an error and returns empty; on success the speaker
    // keeps id and name, has a normalised embedding, count 1 and an empty history.
    EXPECT_FALSE(SpeakerUtilities::createSpeaker("x", "X", 1.5f, axis(0), AssignmentConfig::macOS()).has_value());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{error("Failed to create speaker: Duration 1.5 < minimum 4")});

    const auto speaker = SpeakerUtilities::createSpeaker("x", "Xena", 5.0f, Floats{0.0f, 2.0f}, AssignmentConfig::macOS());
    ASSERT_TRUE(speaker.has_value());
    EXPECT_EQ(speaker->id(), "x");
    EXPECT_EQ(speaker->name, "Xena");
    EXPECT_EQ(speaker->currentEmbedding, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(speaker->updateCount, 1);
    EXPECT_TRUE(speaker->rawEmbeddings.empty());
    EXPECT_FALSE(speaker->isPermanent);
}

TEST(SpeakerUtilitiesTest, EmbeddingBlend) {
    // (2, 0) and (0, 3) are normalised to axes 0 and 1, weighted 0.75 and 0.25, and normalised
    // again.
    const auto blended = SpeakerUtilities::updateEmbedding(Floats{2.0f, 0.0f}, Floats{0.0f, 3.0f}, 0.75f);
    ASSERT_TRUE(blended.has_value());
    const auto expected = VDSPOperations::l2Normalize(std::vector<float>{0.75f, 0.25f});
    EXPECT_EQ(*blended, expected);

    // Empty or mismatched inputs log one error; a zero new vector first logs the validation
    // warning, then the same error.
    const struct {
        std::vector<float> current;
        std::vector<float> next;
        std::vector<LogLine> lines;
    } refused[] = {
        {{}, {}, {error("Invalid embeddings for update")}},
        {{1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {error("Invalid embeddings for update")}},
        {{1.0f, 0.0f}, {0.0f, 0.0f},
         {warning("Low magnitude embedding: 0"), error("Invalid embeddings for update")}},
    };
    for (const auto& c : refused) {
        LogCapture log;
        EXPECT_FALSE(SpeakerUtilities::updateEmbedding(c.current, c.next, 0.9f).has_value());
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(SpeakerUtilitiesTest, RawListAddition) {
    const Uuid segment = Uuid::random();
    // At the cap of 50 the entry at time 0 goes, leaving time 1 first and the new entry,
    // normalised from (0, 2), last.
    const auto atCap = SpeakerUtilities::addRawEmbedding(history(50), segment, Floats{0.0f, 2.0f}, Date{50}, 50);
    ASSERT_TRUE(atCap.has_value());
    EXPECT_EQ(atCap->updated.size(), 50u);
    EXPECT_EQ(atCap->updated.front().timestamp(), Date{1});
    EXPECT_EQ(atCap->updated.back().segmentId(), segment);
    EXPECT_EQ(atCap->updated.back().embedding(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_TRUE(atCap->shouldRecalculate);

    // In these cases shouldRecalculate is false when the resulting list holds one or two entries
    // and true for three or more.
    const auto first = SpeakerUtilities::addRawEmbedding({}, segment, axis(0), Date{0}, 50);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->updated.size(), 1u);
    EXPECT_FALSE(first->shouldRecalculate);
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding(history(1), segment, axis(0), Date{0}, 50)->shouldRecalculate);
    EXPECT_TRUE(SpeakerUtilities::addRawEmbedding(history(2), segment, axis(0), Date{0}, 50)->shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, RawListAdditionRefusals) {
    const Uuid segment = Uuid::random();
    // A zero vector gives the validation warning and then a warning naming the segment; a capacity
    // of zero or below is refused with an error printing the signed value.
    const struct {
        std::vector<float> embedding;
        std::ptrdiff_t capacity;
        std::vector<LogLine> lines;
    } cases[] = {
        {{0.0f, 0.0f}, 50,
         {warning("Low magnitude embedding: 0"), warning("Invalid embedding for segment " + segment.string())}},
        {axis(0), 0, {error("Invalid raw embedding capacity: 0")}},
        {axis(0), -3, {error("Invalid raw embedding capacity: -3")}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(SpeakerUtilities::addRawEmbedding(history(2), segment, c.embedding, Date{0}, c.capacity));
        EXPECT_EQ(log.lines(), c.lines);
    }
}

TEST(SpeakerUtilitiesTest, RawListRemoval) {
    // Removal flags recalculation only when at least one entry remains: not when the list empties,
    // and not when the id is missing.
    const auto only = history(1);
    const auto removed = SpeakerUtilities::removeRawEmbedding(only, only[0].segmentId());
    EXPECT_TRUE(removed.updated.empty());
    ASSERT_TRUE(removed.removed.has_value());
    EXPECT_EQ(removed.removed->segmentId(), only[0].segmentId());
    EXPECT_FALSE(removed.shouldRecalculate);

    const auto two = history(2);
    EXPECT_TRUE(SpeakerUtilities::removeRawEmbedding(two, two[1].segmentId()).shouldRecalculate);

    const auto missing = SpeakerUtilities::removeRawEmbedding(two, Uuid::random());
    EXPECT_EQ(missing.updated.size(), 2u);
    EXPECT_FALSE(missing.removed.has_value());
    EXPECT_FALSE(missing.shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, SegmentUpdate) {
    const Uuid segment = Uuid::random();
    // The main embedding has 256 values and the segment 2, so no blended main embedding comes
    // back. The history still grows to 3 with the normalised entry last, and durations add to 5.
    const auto result = SpeakerUtilities::updateSpeakerWithSegment(axis(0), history(2), 3.0f, 2.0f, Floats{0.0f, 4.0f},
                                                                   segment, 0.9f, 1.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->updatedMainEmbedding.has_value());  // lengths differ
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(result->updatedRawEmbeddings.back().embedding(), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(result->updatedDuration, 5.0f);
    EXPECT_TRUE(result->shouldRecalculate);

    // With an empty history the main embedding is blended with the normalised segment exactly as
    // updateEmbedding does, and a single resulting entry flags no recalculation.
    const auto blended = SpeakerUtilities::updateSpeakerWithSegment(Floats{1.0f, 0.0f}, {}, 0.0f, 2.0f, Floats{0.0f, 4.0f}, segment,
                                                                    0.5f, 1.0f);
    ASSERT_TRUE(blended.has_value());
    EXPECT_EQ(*blended->updatedMainEmbedding, *SpeakerUtilities::updateEmbedding(Floats{1.0f, 0.0f}, Floats{0.0f, 1.0f}, 0.5f));
    EXPECT_FALSE(blended->shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, SegmentUpdateWithAnEmptyMainEmbeddingStillGrowsTheHistory) {
    LogCapture log;
    // An empty main embedding makes the blend fail and log its error, yet a result still comes
    // back with the history and duration grown.
    const auto result = SpeakerUtilities::updateSpeakerWithSegment({}, history(1), 1.0f, 2.0f, axis(0),
                                                                   Uuid::random(), 0.9f, 1.0f);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->updatedMainEmbedding.has_value());
    EXPECT_EQ(result->updatedRawEmbeddings.size(), 2u);
    EXPECT_EQ(result->updatedDuration, 3.0f);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{error("Invalid embeddings for update")});
}

TEST(SpeakerUtilitiesTest, SegmentUpdateRefusals) {
    LogCapture log;
    // A 0.5 s segment under the final argument 1.0 is refused with no log line; a zero embedding
    // is refused after the low-magnitude warning.
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 0.0f, 0.5f, axis(0), Uuid::random(), 0.9f,
                                                            1.0f));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(axis(0), {}, 0.0f, 2.0f, Floats{0.0f}, Uuid::random(), 0.9f,
                                                            1.0f));
    EXPECT_EQ(log.lines(), std::vector<LogLine>{warning("Low magnitude embedding: 0")});
}

TEST(SpeakerUtilitiesTest, MergingBeyondTheCapKeepsTheNewestOldestFirst) {
    // Same sixty-entry merge as on Speaker: times 10 to 59 kept in order, durations summed to 3,
    // and a main embedding produced.
    const auto merged = SpeakerUtilities::mergeSpeakers(history(30, 0, 2), 1.0f, history(30, 1, 2), 2.0f, 50);
    EXPECT_EQ(timestamps(merged.mergedRaw), range(10, 59));
    EXPECT_EQ(merged.mergedDuration, 3.0f);
    ASSERT_TRUE(merged.newMainEmbedding.has_value());
}

TEST(SpeakerUtilitiesTest, MergingWithinTheCapKeepsAllSpeakerOneFirst) {
    const auto first = history(20, 100);
    const auto second = history(20, 0);
    // Within the cap, speaker one's entries stay first, and the new main embedding equals
    // averageEmbeddings over the merged list.
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 1.0f, second, 2.0f, 50);
    std::vector<double> expected = range(100, 119);
    const auto secondTimes = range(0, 19);
    expected.insert(expected.end(), secondTimes.begin(), secondTimes.end());
    EXPECT_EQ(timestamps(merged.mergedRaw), expected);

    std::vector<std::vector<float>> all;
    for (const auto& entry : merged.mergedRaw) all.push_back(entry.embedding());
    EXPECT_EQ(merged.newMainEmbedding, SpeakerUtilities::averageEmbeddings(all));
}

TEST(SpeakerUtilitiesTest, MergingWithACapacityBelowOneKeepsNothing) {
    // Capacity 0 or -1 keeps no entries and gives no main embedding, but the durations are still
    // summed.
    for (const std::ptrdiff_t capacity : {0, -1}) {
        const auto merged = SpeakerUtilities::mergeSpeakers(history(2), 1.0f, history(3), 2.0f, capacity);
        EXPECT_TRUE(merged.mergedRaw.empty());
        EXPECT_FALSE(merged.newMainEmbedding.has_value());
        EXPECT_EQ(merged.mergedDuration, 3.0f);
    }
}

TEST(SpeakerUtilitiesTest, AverageEmbeddings) {
    // The first entry's length sets the size and entries of another length are skipped, so (1, 2,
    // 3) leaves (3, 4) to normalise to (0.6, 0.8). An empty list, or an empty first entry, gives
    // no result.
    const auto mean = SpeakerUtilities::averageEmbeddings({{2.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.0f, 2.0f}});
    ASSERT_TRUE(mean.has_value());
    EXPECT_EQ(*mean, VDSPOperations::l2Normalize(std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(SpeakerUtilities::averageEmbeddings({{3.0f, 4.0f}, {1.0f, 2.0f, 3.0f}}),
              (std::vector<float>{0.6f, 0.8f}));
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}).has_value());
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, {1.0f}}).has_value());
}

}  // namespace
}  // namespace tessaro
