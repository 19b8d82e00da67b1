/*
 * Tests assignSpeaker, which rejects embeddings of the wrong size or with non-finite values and
 * then searches for the closest speaker. Depending on where that distance falls against the match
 * and update thresholds, it refuses, creates a numbered speaker, only adds duration, or also
 * updates the embedding. Further tests seed speakers through initializeKnownSpeakers in each
 * SpeakerInitializationMode. They follow the counter that numbers created speakers through
 * seeding, upsert and reset, and they check the read-only queries and that copies share no state.
 */
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"

#include "engine/Diarizer/Clustering/SpeakerUtilities.hpp"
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
using speaker_test::LogCapture;
using speaker_test::LogLine;
using speaker_test::vectorWith;

// findSpeaker and the creation log both report infinity when no speaker exists or none is close
// enough.
constexpr float inf = std::numeric_limits<float>::infinity();

// Expected entries carry the level, the tag and the exact text, so message wording is part of what
// is checked.
LogLine debug(std::string message) { return {"DEBUG", "SpeakerManager", std::move(message)}; }
LogLine info(std::string message) { return {"INFO", "SpeakerManager", std::move(message)}; }
LogLine warning(std::string message) { return {"WARN", "SpeakerManager", std::move(message)}; }
LogLine error(std::string message) { return {"ERROR", "SpeakerManager", std::move(message)}; }

// The chunked diarizer's thresholds for its default clustering threshold 0.7.
SpeakerManager makeManager() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

// A unit vector at the given cosine distance from axis 0, leaning toward axis 1.
std::vector<float> atDistance(float distance) {
    // The second component, sqrt(1 - s²), keeps the vector at unit length, so its cosine with axis
    // 0 is exactly s. For a distance of 0.3 that gives (0.7, ≈0.714), and only distances from 0 to
    // 2 give a real root.
    const float similarity = 1.0f - distance;
    return vectorWith({{0, similarity}, {1, std::sqrt(1.0f - similarity * similarity)}});
}

Speaker known(const std::string& id, std::size_t direction, bool permanent = false) {
    // Points along the given axis with duration 1.0 and no dates, so speakers in distinct
    // directions sit at cosine distance 1 from each other.
    return Speaker(id, std::nullopt, axis(direction), 1.0f, std::nullopt, std::nullopt, permanent);
}

// The identifier the manager gives its next created speaker.
std::string nextCreatedId(SpeakerManager manager) {
    // Because the manager is taken by value, this probe's new speaker never reaches the caller.
    // Axis 255 at 5.0 s is far from the test speakers and long enough to found one, and an empty
    // string means creation was refused.
    const auto created = manager.assignSpeaker(axis(255), 5.0f);
    return created ? created->id() : "";
}

TEST(SpeakerManagerTest, RefusesEmbeddingsThatAreNot256ValuesLong) {
    for (const std::size_t size : {255u, 257u, 0u}) {
        SpeakerManager manager = makeManager();
        LogCapture log;
        EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(size, 0.5f), 5.0f).has_value());
        EXPECT_EQ(manager.speakerCount(), 0u);
        EXPECT_EQ(log.lines(), std::vector<LogLine>{error("Invalid embedding size: " + std::to_string(size))});
    }
}

TEST(SpeakerManagerTest, RefusesNonFiniteEmbeddingsAndChangesNothing) {
    for (const float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        SpeakerManager manager = makeManager();
        // Speaker 1 exists so the test can check that a rejected call neither alters it nor
        // advances the counter.
        manager.assignSpeaker(axis(0), 5.0f);
        const Speaker before = *manager.getSpeaker("1");
        LogCapture log;
        EXPECT_FALSE(manager.assignSpeaker(vectorWith({{0, 1.0f}, {1, bad}}), 5.0f).has_value());
        EXPECT_EQ(log.lines(), std::vector<LogLine>{error("Embedding contains NaN or Inf")});
        const Speaker after = *manager.getSpeaker("1");
        EXPECT_EQ(manager.speakerCount(), 1u);
        EXPECT_EQ(after.currentEmbedding, before.currentEmbedding);
        EXPECT_EQ(after.duration, before.duration);
        EXPECT_EQ(after.rawEmbeddings.size(), 1u);
        EXPECT_EQ(nextCreatedId(manager), "2");
    }
}

TEST(SpeakerManagerTest, CreatesNumberedSpeakers) {
    SpeakerManager manager = makeManager();
    LogCapture log;
    // The input (3, 0, ...) is stored normalised as axis 0, both as the current embedding and as
    // the first raw embedding.
    const auto first = manager.assignSpeaker(vectorWith({{0, 3.0f}}), 1.0f, 0.2f, std::nullopt, "Alice");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");  // the given name takes no part
    EXPECT_EQ(first->currentEmbedding, axis(0));
    EXPECT_EQ(first->duration, 1.0f);
    EXPECT_EQ(first->updateCount, 1);
    ASSERT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->rawEmbeddings[0].embedding(), axis(0));
    EXPECT_FALSE(first->isPermanent);

    const auto second = manager.assignSpeaker(axis(1), 2.0f);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id(), "2");
    // With no speakers yet the closest distance is inf, and axis 1 against axis 0 gives a cosine
    // distance of 1.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{info("Created new speaker 1 (distance to closest: inf)"),
                                                 info("Created new speaker 2 (distance to closest: 1)")}));
}

TEST(SpeakerManagerTest, TooShortToCreateButNotTooShortToJoin) {
    SpeakerManager manager = makeManager();
    // The largest float below 1.0 prints as 0.99999994 and is refused, so 1.0 itself is the
    // shortest duration allowed to found a speaker.
    const float justBelow = std::nextafter(1.0f, 0.0f);
    LogCapture log;
    EXPECT_FALSE(manager.assignSpeaker(axis(0), justBelow).has_value());
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{debug("Audio segment too short (0.99999994s) to create new speaker")});

    manager.assignSpeaker(axis(0), 1.0f);
    // Joining is not held to that minimum: 0.1 s joins speaker 1, whose duration becomes 1.0 +
    // 0.1.
    const auto joined = manager.assignSpeaker(axis(0), 0.1f);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->id(), "1");
    EXPECT_FLOAT_EQ(joined->duration, 1.1f);
}

TEST(SpeakerManagerTest, ADistanceEqualToTheMatchThresholdFoundsASpeakerButIsFound) {
    SpeakerManager manager = makeManager();
    manager.assignSpeaker(axis(0), 5.0f);
    // Normalising the query first makes this distance match the one the manager computes against
    // its stored, normalised embedding.
    const auto query = VDSPOperations::l2Normalize(atDistance(0.8f));
    manager.speakerThreshold = SpeakerUtilities::cosineDistance(query, manager.getSpeaker("1")->currentEmbedding);

    // findSpeaker and findMatchingSpeakers accept a distance equal to the threshold, but
    // assignSpeaker does not join at that distance and creates speaker 2.
    const auto found = manager.findSpeaker(query);
    EXPECT_EQ(found.id, "1");
    EXPECT_EQ(found.distance, manager.speakerThreshold);
    ASSERT_EQ(manager.findMatchingSpeakers(query).size(), 1u);

    const auto assigned = manager.assignSpeaker(query, 5.0f);
    ASSERT_TRUE(assigned.has_value());
    EXPECT_EQ(assigned->id(), "2");
}

TEST(SpeakerManagerTest, ADistanceEqualToTheUpdateThresholdOnlyAddsDuration) {
    SpeakerManager manager = makeManager();
    manager.assignSpeaker(axis(0), 5.0f);
    const Speaker before = *manager.getSpeaker("1");
    const auto query = VDSPOperations::l2Normalize(atDistance(0.6f));
    // At exactly the update threshold the speaker joins without being updated: 5.0 + 2.0 = 7.0 s
    // and a fresh updatedAt, with embedding, history and update count as before.
    manager.embeddingThreshold = SpeakerUtilities::cosineDistance(query, before.currentEmbedding);

    const auto joined = manager.assignSpeaker(query, 2.0f);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(joined->id(), "1");
    EXPECT_EQ(joined->duration, 7.0f);
    EXPECT_GE(joined->updatedAt, before.updatedAt);
    EXPECT_EQ(joined->currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(joined->rawEmbeddings.size(), 1u);
    EXPECT_EQ(joined->updateCount, 1);
}

TEST(SpeakerManagerTest, ACloseEmbeddingUpdatesTheSpeaker) {
    SpeakerManager manager = makeManager();
    manager.assignSpeaker(axis(0), 5.0f);
    Speaker expected = *manager.getSpeaker("1");
    const auto query = atDistance(0.3f);
    const auto joined = manager.assignSpeaker(query, 2.0f);
    ASSERT_TRUE(joined.has_value());
    // The expected value comes from the same update run on a copy with the normalised query, which
    // makes exact float equality hold.
    expected.updateMainEmbedding(2.0f, VDSPOperations::l2Normalize(query), Uuid::random(), 0.9f);
    EXPECT_EQ(joined->currentEmbedding, expected.currentEmbedding);
    EXPECT_EQ(joined->rawEmbeddings.size(), 2u);
    EXPECT_EQ(joined->duration, 7.0f);
    EXPECT_EQ(joined->updateCount, 2);
}

TEST(SpeakerManagerTest, AGivenThresholdReplacesTheManagersForOneCall) {
    SpeakerManager manager = makeManager();
    manager.assignSpeaker(axis(0), 5.0f);
    // At distance 0.5 a threshold of 0.4 finds nothing and reports inf rather than the real
    // distance, while 0.6 finds speaker 1.
    EXPECT_FALSE(manager.findSpeaker(atDistance(0.5f), 0.4f).id.has_value());
    EXPECT_EQ(manager.findSpeaker(atDistance(0.5f), 0.4f).distance, inf);
    EXPECT_EQ(manager.findSpeaker(atDistance(0.5f), 0.6f).id, "1");
    // The fourth argument overrides the threshold for assignment too, so the embedding founds
    // speaker 2.
    EXPECT_EQ(manager.assignSpeaker(atDistance(0.5f), 5.0f, 1.0f, 0.4f)->id(), "2");
}

// Merge is refused only for a permanent held speaker with preserve true, overwrite and reset
// refuse a permanent held speaker, and skip never accepts. The counter passes 3 only when the
// given speaker is accepted; otherwise it restarts at 1, which no held speaker uses.
TEST(SpeakerManagerTest, SeedingOverAHeldIdentifier) {
    using Mode = SpeakerInitializationMode;
    const struct {
        Mode mode;
        bool heldPermanent;
        bool preserve;
        bool accepted;  // the given speaker took effect
        const char* message;
    } cases[] = {
        {Mode::merge, true, true, false,
         "Failed to merge Speaker 3 into Speaker 3 because the existing speaker is permanent. Skipping"},
        {Mode::merge, true, false, true, "Speaker 3 is already initialized. Merging with old speaker."},
        {Mode::merge, false, true, true, "Speaker 3 is already initialized. Merging with old speaker."},
        {Mode::overwrite, true, true, false, "Failed to overwrite Speaker 3 because it is permanent. Skipping"},
        {Mode::overwrite, false, true, true, "Speaker 3 is already initialized. Overwriting old speaker."},
        {Mode::reset, true, true, false, "Failed to overwrite Speaker 3 because it is permanent. Skipping"},
        {Mode::skip, true, true, false, "Speaker 3 is already initialized. Skipping new speaker."},
        {Mode::skip, false, false, false, "Speaker 3 is already initialized. Skipping new speaker."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        SpeakerManager manager = makeManager();
        manager.upsertSpeaker(Speaker("3", "Held", axis(0), 1.0f, std::nullopt, std::nullopt, c.heldPermanent));
        Speaker given("3", "Given", axis(1), 2.0f);
        given.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(1), Date{0})};
        LogCapture log;
        manager.initializeKnownSpeakers({given}, c.mode, c.preserve);

        // The reset mode first reports its reset.
        std::vector<LogLine> expected;
        if (c.mode == Mode::reset) expected.push_back(info("Speaker database reset"));
        expected.push_back(warning(c.message));
        if (c.accepted) expected.push_back(info("Initialized known speaker: 3 with 1 raw embeddings"));
        // The logged count is the number of speakers given, 1 in every row, whether or not it was
        // accepted.
        expected.push_back(info(std::string("Initialized with 1 known speakers, next ID will be: ") +
                                (c.accepted ? "4" : "1")));
        EXPECT_EQ(log.lines(), expected);
        EXPECT_EQ(manager.getSpeaker("3")->name, c.accepted ? "Given" : "Held");
        EXPECT_EQ(nextCreatedId(manager), c.accepted ? "4" : "1");
    }
}

// Merging sums histories (1 + 1 entries) and durations (1.0 + 2.0). The expected embedding is the
// normalised midpoint of axes 0 and 1, not weighted by the two durations.
TEST(SpeakerManagerTest, SeedingMergesIntoTheHeldSpeaker) {
    SpeakerManager manager = makeManager();
    Speaker held("3", "Held", axis(0), 1.0f);
    held.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(0), Date{0})};
    manager.upsertSpeaker(held);
    Speaker given("3", "Given", axis(1), 2.0f);
    given.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(1), Date{1})};
    manager.initializeKnownSpeakers({given}, SpeakerInitializationMode::merge, true);
    const Speaker merged = *manager.getSpeaker("3");
    EXPECT_EQ(merged.rawEmbeddings.size(), 2u);
    EXPECT_EQ(merged.duration, 3.0f);
    EXPECT_EQ(merged.currentEmbedding, VDSPOperations::l2Normalize(vectorWith({{0, 0.5f}, {1, 0.5f}})));
}

TEST(SpeakerManagerTest, RepeatedIdentifiersInTheResetModeOverwrite) {
    SpeakerManager manager = makeManager();
    LogCapture log;
    // In reset mode the second entry with id 3 meets the first, now held, and overwrites it with a
    // warning.
    manager.initializeKnownSpeakers({Speaker("3", "First", axis(0)), Speaker("3", "Second", axis(1))},
                                    SpeakerInitializationMode::reset, true);
    EXPECT_EQ(manager.getSpeaker("3")->name, "Second");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        warning("Speaker 3 is already initialized. Overwriting old speaker.")),
              lines.end());
}

TEST(SpeakerManagerTest, SeedingSetsTheCounterFromTheAcceptedSpeakers) {
    using Mode = SpeakerInitializationMode;
    for (const Mode mode : {Mode::reset, Mode::merge, Mode::overwrite, Mode::skip}) {
        SpeakerManager numbered = makeManager();
        LogCapture log;
        // In every mode, on an empty manager, the counter becomes the largest numeric id plus one,
        // 5 + 1 = 6. The known speakers carry no raw embeddings, hence the count of 0.
        numbered.initializeKnownSpeakers({known("3", 0), known("5", 1)}, mode, true);
        const auto lines = log.lines();
        EXPECT_EQ(nextCreatedId(numbered), "6");
        EXPECT_EQ(lines.back(), info("Initialized with 2 known speakers, next ID will be: 6"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), info("Initialized known speaker: 5 with 0 raw embeddings")),
                  lines.end());

        SpeakerManager named = makeManager();
        // Identifiers that are not numbers leave the counter at 1.
        named.initializeKnownSpeakers({known("alice", 0), known("bob", 1)}, mode, true);
        EXPECT_EQ(nextCreatedId(named), "1");
    }
}

TEST(SpeakerManagerTest, SeedingSkipsSpeakersOfTheWrongSize) {
    SpeakerManager manager = makeManager();
    LogCapture log;
    // The 255-value speaker is skipped and does not count toward the counter, so after speaker 2
    // the next id is 3.
    manager.initializeKnownSpeakers({Speaker("4", std::nullopt, std::vector<float>(255, 1.0f)), known("2", 0)},
                                    SpeakerInitializationMode::skip, true);
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"2"});
    EXPECT_EQ(log.lines().front(), warning("Skipping speaker 4 - invalid embedding size: 255"));
    EXPECT_EQ(nextCreatedId(manager), "3");
}

TEST(SpeakerManagerTest, ACreatedSpeakerNeverReplacesAHeldOne) {
    SpeakerManager manager = makeManager();
    for (std::size_t i = 0; i < 6; ++i) manager.assignSpeaker(axis(i), 2.0f);
    const auto before = manager.getAllSpeakers();
    // Skip mode leaves the held 3 and 5 alone. The next created speaker gets 7, past every taken
    // number, and none of the six earlier speakers changes.
    manager.initializeKnownSpeakers({known("3", 10), known("5", 11)}, SpeakerInitializationMode::skip, true);

    const auto created = manager.assignSpeaker(axis(20), 2.0f);
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->id(), "7");
    for (const auto& [id, speaker] : before) {
        const Speaker now = *manager.getSpeaker(id);
        EXPECT_EQ(now.currentEmbedding, speaker.currentEmbedding) << id;
        EXPECT_EQ(now.duration, speaker.duration) << id;
        EXPECT_EQ(now.rawEmbeddings.size(), speaker.rawEmbeddings.size()) << id;
    }
}

TEST(SpeakerManagerTest, NoIdentifierIsCreatedBeyondTheLargestNumber) {
    SpeakerManager manager = makeManager();
    // This is the largest signed 64-bit integer. Upserting it leaves no number above it, so
    // creation fails with an error and adds nothing.
    manager.upsertSpeaker(known("9223372036854775807", 0));
    LogCapture log;
    EXPECT_FALSE(manager.assignSpeaker(axis(1), 5.0f).has_value());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{error("No free speaker identifier after 9223372036854775807")});
    EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST(SpeakerManagerTest, ResetKeepingPermanentSpeakers) {
    SpeakerManager manager = makeManager();
    for (const auto& [id, permanent] : {std::pair{"2", true}, {"9", true}, {"10", false}, {"11", false}}) {
        // The id's number doubles as the axis, giving each speaker its own direction.
        manager.upsertSpeaker(known(id, std::stoul(id), permanent));
    }
    LogCapture log;
    // Keeping permanent speakers drops 10 and 11 and sets the counter to the largest kept number
    // plus one, 9 + 1 = 10.
    manager.reset(true);
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("Speaker database reset")});
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"2", "9"}));
    EXPECT_EQ(nextCreatedId(manager), "10");

    manager.reset(false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(nextCreatedId(manager), "1");
}

// A negative number and a name give no positive base, so numbering restarts at 1 rather than
// following -4.
TEST(SpeakerManagerTest, ResetKeepsTheCounterAboveZero) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(known("-4", 0, true));
    manager.upsertSpeaker(known("carol", 1, true));
    manager.reset(true);
    EXPECT_EQ(nextCreatedId(manager), "1");
}

TEST(SpeakerManagerTest, UpsertMovesTheCounterPastNumericIdentifiers) {
    SpeakerManager numeric = makeManager();
    LogCapture log;
    numeric.upsertSpeaker(known("7", 0));
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("Inserted new speaker: 7")});
    EXPECT_EQ(nextCreatedId(numeric), "8");

    SpeakerManager named = makeManager();
    named.upsertSpeaker(known("alice", 0));
    EXPECT_EQ(nextCreatedId(named), "1");
}

TEST(SpeakerManagerTest, UpsertOfAHeldSpeakerReplacesItsValues) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker("a", "Ann", axis(0), 1.0f, {}, 1, Date{10}, Date{10}, true);
    const std::vector<float> unnormalised = vectorWith({{1, 3.0f}});
    const std::vector<RawEmbedding> history{RawEmbedding(Uuid::random(), axis(1), Date{0})};
    LogCapture log;
    // This field-wise call passes no name, an unnormalised embedding, new dates and false for
    // permanence.
    manager.upsertSpeaker("a", std::nullopt, unnormalised, 4.0f, history, 9, Date{50}, Date{60}, false);

    const Speaker speaker = *manager.getSpeaker("a");
    // The missing name keeps Ann. The embedding is stored without normalising, createdAt keeps 10
    // rather than 50, and updatedAt takes 60.
    EXPECT_EQ(speaker.name, "Ann");
    EXPECT_EQ(speaker.currentEmbedding, unnormalised);
    EXPECT_EQ(speaker.duration, 4.0f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker.updateCount, 9);
    EXPECT_EQ(speaker.createdAt, Date{10});
    EXPECT_EQ(speaker.updatedAt, Date{60});
    EXPECT_TRUE(speaker.isPermanent);  // only ever raised here
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("Updated existing speaker: a")});

    // With no update date the stored one becomes the current time, hence the lower bound taken
    // just before the call.
    const Date before = Date::now();
    manager.upsertSpeaker("a", "Anna", axis(2), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(manager.getSpeaker("a")->name, "Anna");
    EXPECT_GE(manager.getSpeaker("a")->updatedAt, before);
}

TEST(SpeakerManagerTest, UpsertOfAWholeSpeaker) {
    SpeakerManager manager = makeManager();
    Speaker speaker("b", "Bo", vectorWith({{0, 2.0f}}), 3.0f, Date{1}, Date{2}, false);
    speaker.updateCount = 5;
    manager.upsertSpeaker(speaker);
    EXPECT_EQ(manager.getSpeaker("b")->createdAt, Date{1});
    EXPECT_EQ(manager.getSpeaker("b")->updateCount, 5);

    Speaker replacement("b", "", axis(1), 1.0f, Date{7}, Date{8}, false);
    // Replacing the whole speaker takes its name even when empty, along with its update date and
    // update count, but keeps the first insert's createdAt (1, not 7).
    manager.upsertSpeaker(replacement);
    const Speaker stored = *manager.getSpeaker("b");
    EXPECT_EQ(stored.name, "");
    EXPECT_EQ(stored.createdAt, Date{1});
    EXPECT_EQ(stored.updatedAt, Date{8});
    EXPECT_EQ(stored.updateCount, 1);
}

TEST(SpeakerManagerTest, Queries) {
    SpeakerManager manager = makeManager();
    for (const char* id : {"1", "2", "10"}) manager.upsertSpeaker(known(id, std::stoul(id)));
    // Ids come back in string order, so "10" sorts before "2".
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(manager.getCurrentSpeakerNames(), manager.speakerIds());
    EXPECT_TRUE(manager.hasSpeaker("10"));
    EXPECT_FALSE(manager.hasSpeaker("3"));
    EXPECT_EQ(manager.speakerCount(), 3u);
    EXPECT_EQ(manager.getAllSpeakers().size(), 3u);
    EXPECT_EQ(manager.getSpeakerList().size(), 3u);
    EXPECT_FALSE(manager.getSpeaker("3").has_value());
    EXPECT_EQ(manager.findSpeakers([](const Speaker& s) { return s.id().size() == 2; }),
              std::vector<std::string>{"10"});
}

TEST(SpeakerManagerTest, MatchingSpeakersAreSortedByDistance) {
    SpeakerManager manager = makeManager();
    const std::vector<std::pair<std::string, float>> distances{
        {"a", 0.5f}, {"b", 0.1f}, {"c", 0.9f}, {"d", 0.3f}, {"e", 0.1f}, {"f", 0.0f}};
    for (const auto& [id, distance] : distances) manager.upsertSpeaker(Speaker(id, std::nullopt, atDistance(distance)));

    // With threshold 0.6, c at 0.9 is left out. The rest sort as f 0.0, b and e 0.1, d 0.3, a 0.5.
    const auto matches = manager.findMatchingSpeakers(axis(0), 0.6f);
    std::vector<std::string> ids;
    for (const auto& match : matches) ids.push_back(match.id);
    ASSERT_EQ(ids.size(), 5u);
    EXPECT_EQ(ids.front(), "f");
    EXPECT_EQ(ids.at(3), "d");
    EXPECT_EQ(ids.back(), "a");
    for (std::size_t i = 1; i < matches.size(); ++i) EXPECT_LE(matches[i - 1].distance, matches[i].distance);

    // Ties keep the database's order.
    std::vector<std::string> tied;
    // The expected tie order is read from getSpeakerList rather than written out, so it follows
    // whatever order the database keeps.
    for (const Speaker& speaker : manager.getSpeakerList()) {
        if (speaker.id() == "b" || speaker.id() == "e") tied.push_back(speaker.id());
    }
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 1, ids.begin() + 3), tied);
}

TEST(SpeakerManagerTest, CopiesAreIndependent) {
    SpeakerManager manager = makeManager();
    manager.assignSpeaker(axis(0), 5.0f);
    // The copy creates speaker 2 and adds 5 s to speaker 1. The original still holds one speaker
    // of 5.0 s, and its counter still points at 2.
    SpeakerManager copy = manager;
    copy.assignSpeaker(axis(1), 5.0f);
    copy.assignSpeaker(axis(0), 5.0f);
    EXPECT_EQ(manager.speakerCount(), 1u);
    EXPECT_EQ(manager.getSpeaker("1")->duration, 5.0f);
    EXPECT_EQ(nextCreatedId(manager), "2");
}

}  // namespace
}  // namespace tessaro
