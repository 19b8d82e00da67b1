/*
 * Tests Speaker and its SendableSpeaker snapshot: construction defaults, the blended
 * main-embedding update, the capped raw-embedding history, removal, merging, equality and hashing,
 * and snapshot identifiers. Speakers are built from the support header's unit axis vectors, so
 * each expected value can be worked out by hand. The helpers below build histories with evenly
 * spaced timestamps and read those timestamps back. A test can then compare a kept history as a
 * plain list of seconds. No test shares state with another; each builds its own speakers.
 */
#include "engine/Diarizer/Clustering/Speaker.hpp"

#include "engine/Diarizer/Offline/Utils/VDSPOperations.hpp"
#include "tests/engine/Diarizer/Clustering/SpeakerTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tessaro {
namespace {

using platform::foundation::Date;
using platform::foundation::Uuid;
using speaker_test::axis;
using speaker_test::vectorWith;

// Builds a speaker whose history has count entries, entry i along axis i mod 256 at time firstTime
// + step * i; for example count 3, firstTime 1, step 2 gives times 1, 3 and 5. The entries are
// pushed straight into the vector, so no cap applies here and a history of 55 can be built.
Speaker speakerWithHistory(std::size_t count, double firstTime = 0, double step = 1) {
    Speaker speaker("s", std::nullopt, axis(0));
    for (std::size_t i = 0; i < count; ++i) {
        speaker.rawEmbeddings.push_back(
            RawEmbedding(Uuid::random(), axis(i % 256), Date{firstTime + step * static_cast<double>(i)}));
    }
    return speaker;
}

// Collects each entry's seconds in order, so a whole history can be checked against one range in a
// single assertion.
std::vector<double> timestamps(const std::vector<RawEmbedding>& history) {
    std::vector<double> times;
    for (const auto& entry : history) times.push_back(entry.timestamp().secondsSinceReferenceDate);
    return times;
}

// Inclusive list from, from + step, and so on up to to; range(1, 50) holds 50 values, and with the
// whole-number steps used here the running sum stays exact.
std::vector<double> range(double from, double to, double step = 1) {
    std::vector<double> values;
    for (double value = from; value <= to; value += step) values.push_back(value);
    return values;
}

TEST(SpeakerTest, ConstructionFillsDefaults) {
    // The input (3, 4) has length 5, so the stored embedding is normalised to (0.6, 0.8); with no
    // name given, the name falls back to the id.
    const Speaker named("7", std::nullopt, std::vector<float>{3.0f, 4.0f}, 2.5f);
    EXPECT_EQ(named.id(), "7");
    EXPECT_EQ(named.name, "7");
    EXPECT_EQ(named.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(named.duration, 2.5f);
    EXPECT_EQ(named.createdAt, named.updatedAt);
    EXPECT_EQ(named.updateCount, 1);
    EXPECT_TRUE(named.rawEmbeddings.empty());
    EXPECT_FALSE(named.isPermanent);

    // Without an id the speaker gets a UUID string; parsing it and printing it again must give
    // back the same text, which pins its letter case.
    const Speaker anonymous(std::nullopt, std::nullopt, axis(0));
    const auto uuid = Uuid::parse(anonymous.id());
    ASSERT_TRUE(uuid.has_value());
    EXPECT_EQ(uuid->string(), anonymous.id());  // upper case
    EXPECT_EQ(anonymous.name, anonymous.id());
}

TEST(SpeakerTest, UpdateWithoutEnergyOrWithNonFiniteValuesChangesNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    // Three inputs the update must refuse: all zeros, one with an infinite value and one with NaN;
    // every field an accepted update would change must match the copy taken before.
    for (const auto& embedding : {std::vector<float>(256, 0.0f), vectorWith({{0, inf}, {1, 1.0f}}),
                                  vectorWith({{0, std::numeric_limits<float>::quiet_NaN()}})}) {
        Speaker speaker = speakerWithHistory(2);
        // A fixed past time, so any touch of updatedAt by the refused update shows up.
        speaker.updatedAt = Date{5};
        const Speaker before = speaker;
        speaker.updateMainEmbedding(3.0f, embedding, Uuid::random(), 0.9f);
        EXPECT_EQ(speaker.currentEmbedding, before.currentEmbedding);
        EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
        EXPECT_EQ(speaker.duration, before.duration);
        EXPECT_EQ(speaker.updatedAt, before.updatedAt);
        EXPECT_EQ(speaker.updateCount, before.updateCount);
    }
}

TEST(SpeakerTest, UpdateBlendsTheNormalisedMeanTowardTheNewest) {
    Speaker speaker("s", std::nullopt, axis(0), 1.0f);
    speaker.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(0), Date{0}),
                             RawEmbedding(Uuid::random(), axis(1), Date{1})};
    const Uuid segment = Uuid::random();
    const std::vector<float> newest = vectorWith({{2, 2.0f}});
    const Date before = Date::now();
    speaker.updateMainEmbedding(3.0f, newest, segment, 0.9f);

    // Worked value: the history's axis 0 and axis 1 plus the newest, normalised to axis 2, average
    // to a third on each of three axes; that mean is normalised, weighted 0.9 against 0.1 of the
    // newest, and normalised again.
    const auto unitNewest = VDSPOperations::l2Normalize(newest);
    const auto mean = VDSPOperations::l2Normalize(vectorWith({{0, 1.0f / 3}, {1, 1.0f / 3}, {2, 1.0f / 3}}));
    std::vector<float> blend(256);
    for (std::size_t i = 0; i < 256; ++i) blend[i] = 0.9f * mean[i] + 0.1f * unitNewest[i];
    const auto expected = VDSPOperations::l2Normalize(blend);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(speaker.currentEmbedding[i], expected[i], 1e-6f) << i;

    ASSERT_EQ(speaker.rawEmbeddings.size(), 3u);
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), segment);
    EXPECT_EQ(speaker.rawEmbeddings.back().embedding(), unitNewest);
    // Duration 1 plus the update's 3; updateCount was 1 from construction and rises by one.
    EXPECT_EQ(speaker.duration, 4.0f);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_GE(speaker.updatedAt, before);
}

TEST(SpeakerTest, AnUpdateWhoseEnergyOverflowsAddsNothingToTheHistory) {
    // Its normalised form is all zeros, which the history refuses; the
    // duration and count still grow.
    Speaker speaker = speakerWithHistory(2);
    const auto before = speaker.currentEmbedding;
    speaker.updateMainEmbedding(3.0f, std::vector<float>(256, 1e30f), Uuid::random(), 0.9f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
    EXPECT_EQ(speaker.duration, 3.0f);
    EXPECT_EQ(speaker.updateCount, 2);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(speaker.currentEmbedding[i], before[i], 1e-6f);
}

// Times 0 to 49 plus one at 50 leave 1 to 50, so the cap is 50 and the oldest entry goes first.
TEST(SpeakerTest, TheFiftyFirstAdditionDropsTheOldest) {
    Speaker speaker = speakerWithHistory(50);
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), axis(3), Date{50}));
    EXPECT_EQ(timestamps(speaker.rawEmbeddings), range(1, 50));
}

// Times 0 to 54 plus one at 55 leave 1 to 55: a history already above the cap loses only one entry
// per addition.
TEST(SpeakerTest, AHistoryAboveTheCapLosesOneEntryPerAddition) {
    Speaker speaker = speakerWithHistory(55);
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), axis(3), Date{55}));
    EXPECT_EQ(timestamps(speaker.rawEmbeddings), range(1, 55));
}

TEST(SpeakerTest, AnAdditionWithoutEnergyIsIgnored) {
    Speaker speaker = speakerWithHistory(1);
    // The stored vector has length 0.09, which counts as too little energy, so the history keeps
    // its single entry.
    speaker.addRawEmbedding(RawEmbedding::restored(Uuid::random(), vectorWith({{0, 0.09f}}), Date{9}));
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
}

// Entries whose length differs from the first entry's are left out: the 3-value entry drops, the
// other two sum to (1, 1), and normalising gives sqrt(0.5) on both axes.
TEST(SpeakerTest, RecalculationAveragesOnlyTheFirstEntrysLength) {
    Speaker speaker("s", std::nullopt, axis(5));
    speaker.rawEmbeddings = {RawEmbedding(Uuid::random(), {1.0f, 0.0f}, Date{0}),
                             RawEmbedding(Uuid::random(), {0.0f, 0.0f, 1.0f}, Date{1}),
                             RawEmbedding(Uuid::random(), {0.0f, 1.0f}, Date{2})};
    speaker.recalculateMainEmbedding();
    const float half = std::sqrt(0.5f);
    ASSERT_EQ(speaker.currentEmbedding.size(), 2u);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], half);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], half);
}

TEST(SpeakerTest, RemovingTheOnlyRawEmbeddingKeepsTheMainEmbedding) {
    // The main embedding (axis 7) differs from the only history entry (axis 1), so an unchanged
    // main embedding after removal shows it is not rebuilt from an empty history.
    Speaker speaker("s", std::nullopt, axis(7));
    const Uuid segment = Uuid::random();
    speaker.rawEmbeddings = {RawEmbedding(segment, axis(1), Date{0})};

    // An unknown segment id yields no entry and leaves the history as it was.
    EXPECT_FALSE(speaker.removeRawEmbedding(Uuid::random()).has_value());
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);

    const auto removed = speaker.removeRawEmbedding(segment);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->segmentId(), segment);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.currentEmbedding, axis(7));
}

TEST(SpeakerTest, MergingBeyondTheCapKeepsTheNewestOldestFirst) {
    // This speaker's entries at even seconds, the other's at odd ones.
    Speaker speaker = speakerWithHistory(30, 0, 2);
    const Speaker other = speakerWithHistory(30, 1, 2);
    // Sixty entries across times 0 to 59 exceed the cap of 50; the ten oldest are dropped and the
    // rest come out ordered by time, interleaving both speakers.
    speaker.mergeWith(other, std::nullopt);
    EXPECT_EQ(timestamps(speaker.rawEmbeddings), range(10, 59));

    // So the next addition at the cap drops the oldest retained entry.
    speaker.addRawEmbedding(RawEmbedding(Uuid::random(), axis(0), Date{60}));
    EXPECT_EQ(timestamps(speaker.rawEmbeddings), range(11, 60));
}

TEST(SpeakerTest, MergingWithinTheCapKeepsBothHistoriesThisFirst) {
    // Forty entries in all fit under the cap, so nothing is dropped and the order stays this
    // speaker's 100 to 119 followed by the other's 0 to 19, not sorted by time.
    Speaker speaker = speakerWithHistory(20, 100);
    speaker.duration = 2.0f;
    speaker.updateCount = 3;
    speaker.createdAt = Date{1};
    // The other speaker has a name, duration 5 and isPermanent true; only duration and update
    // count should carry over.
    Speaker other("o", "Other", axis(1), 5.0f, std::nullopt, std::nullopt, true);
    other.rawEmbeddings = speakerWithHistory(20, 0).rawEmbeddings;
    other.updateCount = 4;

    speaker.mergeWith(other, "Merged");
    std::vector<double> expected = range(100, 119);
    const auto otherTimes = range(0, 19);
    expected.insert(expected.end(), otherTimes.begin(), otherTimes.end());
    EXPECT_EQ(timestamps(speaker.rawEmbeddings), expected);
    EXPECT_EQ(speaker.id(), "s");
    EXPECT_EQ(speaker.name, "Merged");
    // Durations and counts add, 2 + 5 and 3 + 4; id and createdAt stay this speaker's, and
    // isPermanent stays false although the other's was true.
    EXPECT_EQ(speaker.duration, 7.0f);
    EXPECT_EQ(speaker.updateCount, 7);
    EXPECT_EQ(speaker.createdAt, Date{1});
    EXPECT_FALSE(speaker.isPermanent);
}

TEST(SpeakerTest, MergingWithoutANameKeepsIt) {
    Speaker speaker("s", "Kept", axis(0));
    speaker.mergeWith(Speaker("o", "Other", axis(1)), std::nullopt);
    EXPECT_EQ(speaker.name, "Kept");
}

TEST(SpeakerTest, SpeakersWithTheSameIdAreEqualAndHashAlike) {
    // Equality and hashing look only at the id: these two differ in name, embedding and duration.
    const Speaker a("x", "A", axis(0));
    const Speaker b("x", "B", axis(1), 4.0f);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_FALSE(a == Speaker("y", "A", axis(0)));
}

TEST(SpeakerTest, SnapshotIdentifiers) {
    // A numeric id that fits in int64, with an optional single sign and leading zeros, becomes the
    // snapshot id directly. Anything else takes the fallback: out of range, trailing letters,
    // empty, a bare or doubled sign, a leading space, or a UUID. The fallback passes the string's
    // std::hash through identifierFromHash, which this lambda reproduces.
    const auto hashed = [](const std::string& id) {
        return SendableSpeaker::identifierFromHash(static_cast<std::int64_t>(std::hash<std::string>{}(id)));
    };
    const std::string uuid = Uuid::random().string();
    const struct {
        std::string id;
        std::int64_t expected;
    } cases[] = {
        {"7", 7},
        {"07", 7},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", hashed("9223372036854775808")},
        {"7a", hashed("7a")},
        {"", hashed("")},
        {"+", hashed("+")},
        {"+-3", hashed("+-3")},
        {" 7", hashed(" 7")},
        {uuid, hashed(uuid)},
    };
    for (const auto& c : cases) {
        // Each case uses an empty name and checks only the snapshot id.
        const SendableSpeaker snapshot = Speaker(c.id, "", axis(0)).toSendable();
        EXPECT_EQ(snapshot.id, c.expected) << '"' << c.id << '"';
    }
}

TEST(SpeakerTest, HashDerivedSnapshotIdentifiersAreNeverNegative) {
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    // identifierFromHash takes the absolute value, and int64 min, which has no positive
    // counterpart, maps to int64 max.
    EXPECT_EQ(SendableSpeaker::identifierFromHash(std::numeric_limits<std::int64_t>::min()), most);
    EXPECT_EQ(SendableSpeaker::identifierFromHash(-5), 5);
    EXPECT_EQ(SendableSpeaker::identifierFromHash(5), 5);
    EXPECT_EQ(SendableSpeaker::identifierFromHash(most), most);
}

TEST(SpeakerTest, SnapshotCopiesTheSpeaker) {
    Speaker speaker("7", "", vectorWith({{0, 3.0f}, {1, 4.0f}}), 2.0f, Date{10}, Date{20});
    const SendableSpeaker snapshot = speaker.toSendable();
    // With an empty name the label is "Speaker #" followed by the id; once a name is set, the
    // label is the name itself.
    EXPECT_EQ(snapshot.label(), "Speaker #7");
    EXPECT_EQ(snapshot.duration, 2.0f);
    EXPECT_EQ(snapshot.mainEmbedding, speaker.currentEmbedding);
    EXPECT_EQ(snapshot.createdAt, Date{10});
    EXPECT_EQ(snapshot.updatedAt, Date{20});

    speaker.name = "Ada";
    EXPECT_EQ(speaker.toSendable().label(), "Ada");
}

TEST(SpeakerTest, SnapshotsCompareByIdAndNameAndHashById) {
    // Snapshot equality compares id and name only, so duration, embedding and dates may differ;
    // the hash uses the id alone, so a renamed snapshot hashes alike yet compares unequal.
    const SendableSpeaker a(1, "A", 1.0f, {}, Date{0}, Date{0});
    const SendableSpeaker sameButLonger(1, "A", 9.0f, {1.0f}, Date{5}, Date{5});
    const SendableSpeaker renamed(1, "B", 1.0f, {}, Date{0}, Date{0});
    EXPECT_EQ(a, sameButLonger);
    EXPECT_FALSE(a == renamed);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(a), std::hash<SendableSpeaker>{}(renamed));
}

}  // namespace
}  // namespace tessaro
