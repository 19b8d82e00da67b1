/*
 * Exercises the SpeakerManager's upkeep operations: marking and revoking permanence, merging one
 * speaker into another, finding close pairs that could merge, removing speakers one at a time, by
 * predicate or by inactivity, moving one segment's raw embedding between speakers, and totalling
 * global statistics. Each test builds a fresh manager and inserts speakers with upsertSpeaker. It
 * then opens a LogCapture, so only the lines logged by the calls under test are compared. The
 * permanence flag runs through most tests, because it decides which speakers a removal or merge
 * may touch and which side of a pair is kept.
 */
#include "engine/Diarizer/Clustering/SpeakerManager.hpp"

#include "tests/engine/Diarizer/Clustering/SpeakerTestSupport.hpp"

#include <gtest/gtest.h>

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

// Expected entries carry the level, the SpeakerManager tag and the exact message text, so the
// wording of the manager's messages is part of what these tests check.
LogLine info(std::string message) { return {"INFO", "SpeakerManager", std::move(message)}; }
LogLine warning(std::string message) { return {"WARN", "SpeakerManager", std::move(message)}; }

SpeakerManager makeManager() { return SpeakerManager(0.84f, 0.56f, 1.0f, 2.0f); }

// Every speaker built here has no name, a duration of 1.0 and a creation date of Date{0}. Only the
// update date and the permanence flag vary, which lets the inactivity and permanence tests steer
// just those two fields.
Speaker speaker(const std::string& id, std::vector<float> embedding, bool permanent = false, Date updatedAt = Date{0}) {
    return Speaker(id, std::nullopt, embedding, 1.0f, Date{0}, updatedAt, permanent);
}

// Two close speakers and the order in which the manager walks them.
struct ClosePair {
    SpeakerManager manager = makeManager();
    // The tests name the two speakers by their position in getSpeakerList, not as "a" or "b", so
    // they hold whatever order the manager walks its speakers in.
    std::string earlier;
    std::string later;

    ClosePair(bool aPermanent, bool bPermanent) {
        manager.upsertSpeaker(speaker("a", axis(0), aPermanent));
        // Speaker b is axis 0 tilted by 0.1 toward axis 1, at a cosine distance of 1 -
        // 1/sqrt(1.01) ≈ 0.005 from a. That lies inside a threshold of 0.1 but outside 0.001.
        manager.upsertSpeaker(speaker("b", vectorWith({{0, 1.0f}, {1, 0.1f}}), bPermanent));
        const auto walk = manager.getSpeakerList();
        earlier = walk[0].id();
        later = walk[1].id();
    }
    void makePermanent(bool earlierPermanent, bool laterPermanent) {
        // Clearing every flag first keeps flags set by the constructor from lingering into the
        // combination under test.
        manager.resetPermanentFlags();
        if (earlierPermanent) manager.makeSpeakerPermanent(earlier);
        if (laterPermanent) manager.makeSpeakerPermanent(later);
    }
};

// An unknown id only logs a warning. Marking a speaker permanent leaves its updatedAt at Date{3}.
// resetPermanentFlags clears every flag and logs nothing, since the expected log ends with the
// revoke warning.
TEST(SpeakerManagerMaintenanceTest, PermanenceMarks) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(speaker("1", axis(0), false, Date{3}));
    manager.upsertSpeaker(speaker("2", axis(1)));
    LogCapture log;
    manager.makeSpeakerPermanent("9");
    manager.makeSpeakerPermanent("1");
    manager.makeSpeakerPermanent("2");
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(manager.getSpeaker("1")->updatedAt, Date{3});
    manager.revokePermanence("2");
    manager.revokePermanence("9");
    EXPECT_EQ(manager.permanentSpeakerIds(), std::vector<std::string>{"1"});
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{
                               warning("Failed to mark speaker 9 as permanent (speaker not found)."),
                               info("Marking speaker 1 as permanent."),
                               info("Marking speaker 2 as permanent."),
                               info("Revoking permanence from speaker 2."),
                               warning("Failed to revoke permanence from speaker 9 (speaker not found)."),
                           }));
}

TEST(SpeakerManagerMaintenanceTest, MergingASpeaker) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(speaker("src", axis(0), true));
    manager.upsertSpeaker(speaker("dst", axis(1), true));
    LogCapture log;

    manager.mergeSpeaker("src", "dst", "Both", true);  // a permanent source stops it
    // Merging into itself, into an unknown destination or from an unknown source is refused as
    // well, and none of these refusals logs anything.
    manager.mergeSpeaker("src", "src", std::nullopt, false);
    manager.mergeSpeaker("src", "none", std::nullopt, false);
    manager.mergeSpeaker("none", "dst", std::nullopt, false);
    EXPECT_EQ(manager.speakerCount(), 2u);

    manager.mergeSpeaker("src", "dst", "Both", false);  // a permanent destination does not
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"dst"});
    // The merged speaker takes the given name and sums the durations (1.0 + 1.0 = 2.0) and the
    // update counts (1 + 1 = 2), while the source id disappears.
    const Speaker merged = *manager.getSpeaker("dst");
    EXPECT_EQ(merged.name, "Both");
    EXPECT_EQ(merged.duration, 2.0f);
    EXPECT_EQ(merged.updateCount, 2);
    EXPECT_TRUE(log.lines().empty());
}

// The later speaker merges into the earlier unless only the later one is permanent, in which case
// the permanent speaker stays the destination. When both are permanent, a pair is reported only
// with excludeBoth false.
TEST(SpeakerManagerMaintenanceTest, MergeablePairsOrientation) {
    const struct {
        bool earlierPermanent;
        bool laterPermanent;
        bool excludeBoth;
        bool earlierMerges;  // else the later merges into the earlier
    } cases[] = {
        {false, false, true, false},
        {true, false, true, false},
        {false, true, true, true},
        {true, true, false, false},
    };
    for (const auto& c : cases) {
        // Built without flags so that makePermanent alone sets the combination.
        ClosePair pair(false, false);
        pair.makePermanent(c.earlierPermanent, c.laterPermanent);
        SCOPED_TRACE(testing::Message() << c.earlierPermanent << c.laterPermanent << c.excludeBoth);
        const auto pairs = pair.manager.findMergeablePairs(0.1f, c.excludeBoth);
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].speakerToMerge, c.earlierMerges ? pair.earlier : pair.later);
        EXPECT_EQ(pairs[0].destination, c.earlierMerges ? pair.later : pair.earlier);
        // Finding pairs only reports them, and both speakers remain.
        EXPECT_EQ(pair.manager.speakerCount(), 2u);
    }
}

TEST(SpeakerManagerMaintenanceTest, MergeablePairsSkipTwoPermanentSpeakersAndFarOnes) {
    ClosePair pair(true, true);
    LogCapture log;
    // With both speakers permanent and excludeBoth true, the pair is dropped and the skip is
    // logged at info level.
    EXPECT_TRUE(pair.manager.findMergeablePairs(0.1f, true).empty());
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("findMergeablePairs: Skipping " + pair.earlier + " and " +
                                                     pair.later + " as both are permanent")});
    // 0.001 is below the pair's distance of about 0.005, so nothing qualifies.
    EXPECT_TRUE(pair.manager.findMergeablePairs(0.001f, false).empty());
    // The manager's own threshold is used when none is given.
    EXPECT_EQ(pair.manager.findMergeablePairs(std::nullopt, false).size(), 1u);
}

TEST(SpeakerManagerMaintenanceTest, RemovingOneSpeaker) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(speaker("p", axis(0), true));
    manager.upsertSpeaker(speaker("q", axis(1)));
    LogCapture log;
    // A true second argument protects permanent speakers, so p is refused here and removed only by
    // the last call, which passes false.
    manager.removeSpeaker("p", true);
    manager.removeSpeaker("x", true);
    manager.removeSpeaker("q", true);
    manager.removeSpeaker("p", false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{warning("Failed to remove speaker: p (Speaker is permanent)"),
                                                 warning("Failed to remove speaker: x (Speaker not found)"),
                                                 info("Removing speaker: q"), info("Removing speaker: p")}));
}

TEST(SpeakerManagerMaintenanceTest, RemovingByPredicate) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(speaker("p", axis(0), true));
    manager.upsertSpeaker(speaker("q", axis(1)));
    LogCapture log;
    // The predicate accepts everything, yet with the default second argument the permanent p
    // survives and only q's removal is logged.
    manager.removeSpeakers([](const Speaker&) { return true; });
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"p"});
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("Removing speaker q based on predicate")});

    manager.removeSpeakers([](const Speaker&) { return true; }, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST(SpeakerManagerMaintenanceTest, RemovingInactiveSpeakers) {
    SpeakerManager manager = makeManager();
    manager.upsertSpeaker(speaker("old", axis(0), false, Date{100}));
    manager.upsertSpeaker(speaker("edge", axis(1), false, Date{200}));
    manager.upsertSpeaker(speaker("kept", axis(2), true, Date{100}));
    LogCapture log;
    // The cutoff is strict: old (updated at 100) goes, edge (updated exactly at 200) stays, and
    // the permanent kept stays despite its older date.
    manager.removeSpeakersInactive(Date{200}, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"edge", "kept"}));
    EXPECT_EQ(log.lines(), std::vector<LogLine>{info("Removing speaker old due to inactivity")});

    // A numeric 0.0 with false empties the manager, including edge and the permanent speaker.
    manager.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
}

TEST(SpeakerManagerMaintenanceTest, ReassigningASegment) {
    SpeakerManager manager = makeManager();
    Speaker from = speaker("from", axis(0));
    const Uuid segment = Uuid::random();
    from.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(0), Date{0}), RawEmbedding(segment, axis(3), Date{1})};
    manager.upsertSpeaker(from);
    Speaker to = speaker("to", axis(1));
    to.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(1), Date{0})};
    manager.upsertSpeaker(to);
    const Speaker fromBefore = *manager.getSpeaker("from");
    const Speaker toBefore = *manager.getSpeaker("to");

    LogCapture log;
    // The raw embedding moves to the end of to's history, while both current embeddings, to's
    // duration and to's updatedAt stay unchanged.
    EXPECT_TRUE(manager.reassignSegment(segment, "from", "to"));
    const Speaker fromAfter = *manager.getSpeaker("from");
    const Speaker toAfter = *manager.getSpeaker("to");
    EXPECT_EQ(fromAfter.rawEmbeddings.size(), 1u);
    ASSERT_EQ(toAfter.rawEmbeddings.size(), 2u);
    EXPECT_EQ(toAfter.rawEmbeddings.back().segmentId(), segment);
    EXPECT_EQ(fromAfter.currentEmbedding, fromBefore.currentEmbedding);
    EXPECT_EQ(toAfter.currentEmbedding, toBefore.currentEmbedding);
    EXPECT_EQ(toAfter.duration, toBefore.duration);
    EXPECT_EQ(toAfter.updatedAt, toBefore.updatedAt);

    // The segment now sits in to, so a repeat fails with a warning about from. An unknown target
    // fails with its own warning.
    EXPECT_FALSE(manager.reassignSegment(segment, "from", "to"));
    EXPECT_FALSE(manager.reassignSegment(segment, "from", "nobody"));
    EXPECT_EQ(log.lines(),
              (std::vector<LogLine>{info("Reassigned segment " + segment.string() + " from from to to"),
                                    warning("Segment " + segment.string() + " not found in speaker from"),
                                    warning("One or both speakers not found: from=from, to=nobody")}));
}

// Reassigning within one speaker still removes the entry and appends it again, so the first
// segment ends up last with its embedding intact.
TEST(SpeakerManagerMaintenanceTest, ReassigningASegmentToItsOwnSpeakerMovesItLast) {
    SpeakerManager manager = makeManager();
    Speaker only = speaker("s", axis(0));
    const Uuid first = Uuid::random();
    only.rawEmbeddings = {RawEmbedding(first, axis(0), Date{0}), RawEmbedding(Uuid::random(), axis(1), Date{1})};
    manager.upsertSpeaker(only);
    EXPECT_TRUE(manager.reassignSegment(first, "s", "s"));
    const auto history = manager.getSpeaker("s")->rawEmbeddings;
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.back().segmentId(), first);
    EXPECT_EQ(history.back().embedding(), axis(0));
}

// The expected values fit the mean update count divided by ten. (30 + 40) / 2 = 35 logs 3.50 while
// the statistic stops at 1.0, and (1 + 2) / 2 = 1.5 gives 0.15 in both.
TEST(SpeakerManagerMaintenanceTest, GlobalStatistics) {
    const struct {
        std::int64_t first;
        std::int64_t second;
        float confidence;
        const char* logged;
    } cases[] = {
        {30, 40, 1.0f, "3.50"},
        {1, 2, 0.15f, "0.15"},
    };
    for (const auto& c : cases) {
        SpeakerManager manager = makeManager();
        Speaker a = speaker("a", axis(0));
        a.updateCount = c.first;
        a.duration = 1.25f;
        // Only a gets a raw embedding, so speakersWithHistory is 1.
        a.rawEmbeddings = {RawEmbedding(Uuid::random(), axis(0), Date{0})};
        Speaker b = speaker("b", axis(1));
        b.updateCount = c.second;
        b.duration = 2.0f;
        manager.upsertSpeaker(a);
        manager.upsertSpeaker(b);
        LogCapture log;
        const auto stats = manager.getGlobalSpeakerStats();
        EXPECT_EQ(stats.totalSpeakers, 2);
        // 1.25 + 2.0 = 3.25, which the log prints with one decimal as 3.2.
        EXPECT_EQ(stats.totalDuration, 3.25f);
        EXPECT_EQ(stats.averageConfidence, c.confidence);
        EXPECT_EQ(stats.speakersWithHistory, 1);
        EXPECT_EQ(log.lines(), std::vector<LogLine>{info(std::string("Global stats - Speakers: 2, Duration: 3.2s, ") +
                                                         "Avg confidence: " + c.logged + ", With history: 1")});
    }
}

// An empty manager reports zero for every statistic, the average included, and logs no statistics
// line.
TEST(SpeakerManagerMaintenanceTest, GlobalStatisticsOfAnEmptyDatabase) {
    LogCapture log;
    const auto stats = makeManager().getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 0);
    EXPECT_EQ(stats.totalDuration, 0.0f);
    EXPECT_EQ(stats.averageConfidence, 0.0f);
    EXPECT_EQ(stats.speakersWithHistory, 0);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace tessaro
