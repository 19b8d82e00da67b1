/*
 * Drives OfflineReconstruction::buildSegments on hand-built segmentation outputs. Each output
 * holds windows of per-frame weights for local speakers, one cluster row per window mapping each
 * local speaker to a cluster, and centroids whose index plus one names the speaker S1, S2 and so
 * on. The cases trace gap merging and minimum length, exclusive clipping of overlaps, quality as
 * mean activation, the speaker-count histogram, the fallback for unclustered speech and the
 * optional re-embedding of zero-vote spans. The last case checks buildSpeakerDatabase averaging
 * embeddings per speaker.
 */
#include "engine/Diarizer/Offline/Utils/OfflineReconstruction.hpp"

#include "engine/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaro;

namespace {

using Clusters = std::vector<std::vector<std::int64_t>>;

// Windows of `frames` frames and three local speakers, all silent.
SegmentationOutput silentWindows(std::int64_t windows, std::int64_t frames, double frameDuration,
                                 std::vector<double> offsets) {
    // A window lasts frames × frameDuration, for example 100 × 0.02 = 2 s.
    SegmentationOutput output;
    output.numChunks = windows;
    output.numFrames = frames;
    output.numSpeakers = 3;
    output.frameDuration = frameDuration;
    // An empty offsets vector is allowed; buildSegments then places windows by the configured
    // window duration, as MissingOffsetsFollowTheWindowDuration shows.
    output.chunkOffsets = std::move(offsets);
    output.speakerWeights.assign(static_cast<std::size_t>(windows),
                                 std::vector<std::vector<float>>(static_cast<std::size_t>(frames),
                                                                 std::vector<float>(3, 0.0f)));
    return output;
}

void setActive(SegmentationOutput& output, std::size_t window, std::size_t speaker, std::size_t first,
               std::size_t last, float weight = 1.0f) {
    // Both ends are inclusive: first 0 and last 99 mark 100 frames, which is 2.0 s at 0.02 s per
    // frame.
    for (std::size_t frame = first; frame <= last; ++frame) output.speakerWeights[window][frame][speaker] = weight;
}

// Start and end are floats, as in TimedSpeakerSegment, and are compared within 1e-5 rather than
// exactly.
struct Span {
    std::string speaker;
    float start;
    float end;
};

std::vector<Span> spans(const std::vector<TimedSpeakerSegment>& segments) {
    std::vector<Span> result;
    for (const auto& segment : segments)
        result.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return result;
}

void expectSpans(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Span>& expected) {
    const auto actual = spans(segments);
    // ASSERT stops on a count mismatch, so the loop never indexes past the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-5);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-5);
    }
}

// Builds a fresh instance per call with the default config unless one is passed. Its logger
// category is the one CapturedLog listens to in the log-checking tests.
OfflineReconstruction reconstruction(OfflineDiarizerConfig config = {}) {
    return OfflineReconstruction(std::move(config), AppLogger("OfflineReconstruction"));
}

// The two centroids are orthogonal unit vectors, so a cosine against them is just one coordinate
// of the query, and a segment's embedding shows which cluster it came from.
const std::vector<std::vector<double>> twoCentroids{{1, 0}, {0, 1}};

}  // namespace

TEST(OfflineReconstruction, OneActiveSpeakerGivesOneFullQualitySegment) {
    auto segmentation = silentWindows(1, 500, 0.02, {0});
    setActive(segmentation, 0, 0, 0, 99);
    // Row {0, -2, -2} puts local speaker 0 in cluster 0 and marks the silent ones with -2. Frames
    // 0–99 give 0–2.0 s, full weight gives quality 1, and the embedding is the cluster 0 centroid.
    const auto segments = reconstruction().buildSegments(segmentation, {{0, -2, -2}}, {{0.5, 0.25}});
    expectSpans(segments, {{"S1", 0, 2.0f}});
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.5f, 0.25f}));
}

TEST(OfflineReconstruction, ShortHolesMergeAndShortSegmentsDrop) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> active;  // frame ranges of local speaker 0
        std::vector<Span> expected;
    };
    // In the second case frames 60–65 are silent, 6 × 0.02 = 0.12 s, which is above the 0.1 s gap,
    // so the spans stay 0–1.2 s and 1.32–2.52 s. The last case has 50 frames, exactly 1.0 s, which
    // shows the minimum length is inclusive.
    const std::vector<Case> cases{
        {"a one-frame hole merges under the 0.1 s gap", {{0, 49}, {51, 99}}, {{"S1", 0, 2.0f}}},
        {"a 0.12 s hole keeps two segments", {{0, 59}, {66, 125}}, {{"S1", 0, 1.2f}, {"S1", 1.32f, 2.52f}}},
        {"0.8 s is below the 1.0 s minimum", {{0, 39}}, {}},
        {"exactly 1.0 s stays", {{100, 149}}, {{"S1", 2.0f, 3.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto segmentation = silentWindows(1, 500, 0.02, {0});
        for (const auto& [first, last] : c.active) setActive(segmentation, 0, 0, first, last);
        expectSpans(reconstruction().buildSegments(segmentation, {{0, -2, -2}}, {{1.0}}), c.expected);
    }
}

TEST(OfflineReconstruction, ExclusiveSegmentsClipTheLaterOverlap) {
    auto segmentation = silentWindows(1, 90, 0.1, {0});
    setActive(segmentation, 0, 0, 0, 49);
    setActive(segmentation, 0, 1, 40, 89);

    // Local speakers 0 and 1 overlap in frames 40–49, which is 4.0–5.0 s. In exclusive mode the
    // later-starting S2 loses that second and its quality falls to 0.8, while S1 keeps all of its
    // span.
    const auto exclusive = reconstruction().buildSegments(segmentation, {{0, 1, -2}}, twoCentroids);
    expectSpans(exclusive, {{"S1", 0, 5.0f}, {"S2", 5.0f, 9.0f}});
    EXPECT_FLOAT_EQ(exclusive[0].qualityScore, 1.0f);
    EXPECT_FLOAT_EQ(exclusive[1].qualityScore, 0.8f);

    OfflineDiarizerConfig overlapping;
    overlapping.postProcessing.exclusiveSegments = false;
    // With exclusiveSegments off both spans stay whole, so S2 starts at 4.0 s with quality 1.
    const auto both = reconstruction(overlapping).buildSegments(segmentation, {{0, 1, -2}}, twoCentroids);
    expectSpans(both, {{"S1", 0, 5.0f}, {"S2", 4.0f, 9.0f}});
    EXPECT_FLOAT_EQ(both[1].qualityScore, 1.0f);
}

TEST(OfflineReconstruction, QualityIsTheMeanActivationOfTheCluster) {
    // Window 1 starts 1.0 s into the 2 s window 0, so seconds 1–2 are heard by both windows.
    auto segmentation = silentWindows(2, 100, 0.02, {0, 1.0});
    setActive(segmentation, 0, 0, 0, 99, 0.8f);
    setActive(segmentation, 1, 2, 0, 99, 0.6f);
    // Both windows vote for cluster 1; where they overlap the average is 0.7.
    const auto segments = reconstruction().buildSegments(segmentation, {{1, -2, -2}, {-2, -2, 1}}, twoCentroids);
    expectSpans(segments, {{"S2", 0, 3.0f}});
    // Each stretch is 50 frames: 0–1 s at 0.8, 1–2 s averaged to 0.7, and 2–3 s at 0.6, so the
    // quality works out to 0.7.
    EXPECT_NEAR(segments[0].qualityScore, (50 * 0.8 + 50 * 0.7 + 50 * 0.6) / 150, 1e-5);
    // The embedding is the chosen centroid, not a mix of the windows' weights.
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{0, 1}));
}

TEST(OfflineReconstruction, SpeakerCountsRoundHalfToEvenInTheHistogram) {
    // Four one-second frames in a single window, so each frame adds exactly one count to the
    // histogram.
    auto segmentation = silentWindows(1, 4, 1.0, {0});
    // Weight sums 0.5, 1.5, 2.5 and 3.5 round to 0, 2, 2 and 4, the last capped at 3.
    segmentation.speakerWeights[0] = {{0.5f, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 0.5f}, {1, 1, 1.5f}};
    testsupport::CapturedLog log("OfflineReconstruction");
    reconstruction().buildSegments(segmentation, {{0, 1, 2}}, {{1}, {1}, {1}});
    // Only this one message reaches the category, so the comparison also shows that nothing else
    // is logged on this run.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Speaker-count histogram 0:1, 2:2, 3:1"}));
}

TEST(OfflineReconstruction, UnclusteredSpeechFallsToTheLowestInactiveCluster) {
    // Window 1 has no cluster row: it still counts a speaker but votes for none.
    auto segmentation = silentWindows(2, 100, 0.02, {0, 2.0});
    setActive(segmentation, 0, 0, 0, 99);
    setActive(segmentation, 1, 0, 0, 99);
    const auto segments = reconstruction().buildSegments(segmentation, {{1, -2, -2}}, twoCentroids);
    // Cluster 1 is taken by window 0, so window 1's speech goes to cluster 0 (S1), the lowest
    // cluster not active there. Its quality is 0 because no window voted for it.
    expectSpans(segments, {{"S2", 0, 2.0f}, {"S1", 2.0f, 4.0f}});
    EXPECT_FLOAT_EQ(segments[1].qualityScore, 0.0f);

    // Cluster index 7 lies past the two centroids and ends up the same as a missing row.
    const auto outOfRange = reconstruction().buildSegments(segmentation, {{1, -2, -2}, {7, -2, -2}}, twoCentroids);
    expectSpans(outOfRange, {{"S2", 0, 2.0f}, {"S1", 2.0f, 4.0f}});
}

TEST(OfflineReconstruction, ZeroVoteReembeddingLetsTheSpanDecide) {
    auto segmentation = silentWindows(2, 100, 0.02, {0, 2.0});
    setActive(segmentation, 0, 0, 0, 99);
    setActive(segmentation, 1, 0, 0, 99);
    OfflineDiarizerConfig config;
    config.zeroVoteReembed.enabled = true;
    std::vector<std::pair<double, double>> asked;
    const auto embedder = [&](double start, double end) -> std::optional<std::vector<float>> {
        asked.emplace_back(start, end);
        return std::vector<float>{0.6f, 0.8f};
    };
    testsupport::CapturedLog log("OfflineReconstruction");
    // With re-embedding on, the zero-vote span 2–4 s goes to the embedder once. Its vector {0.6,
    // 0.8} has cosines 0.6 and 0.8 with the two centroids, so S2 wins.
    const auto segments = reconstruction(config).buildSegments(segmentation, {{0, -2, -2}}, twoCentroids, embedder);
    expectSpans(segments, {{"S1", 0, 2.0f}, {"S2", 2.0f, 4.0f}});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NEAR(asked[0].first, 2.0, 1e-9);
    EXPECT_NEAR(asked[0].second, 4.0, 1e-9);
    EXPECT_EQ(log.messages().back(), "Zero-vote re-embed [2.00s\u20134.00s]: assigned S2 (cosines [0.600, 0.800])");

    testsupport::CapturedLog failed("OfflineReconstruction");
    const auto none = [](double, double) -> std::optional<std::vector<float>> { return std::nullopt; };
    // When the embedder fails, the span keeps the tie-break cluster. Window 0 holds cluster 1
    // here, so the span falls to cluster 0 (S1).
    const auto kept = reconstruction(config).buildSegments(segmentation, {{1, -2, -2}}, twoCentroids, none);
    expectSpans(kept, {{"S2", 0, 2.0f}, {"S1", 2.0f, 4.0f}});
    EXPECT_EQ(failed.messages().back(),
              "Zero-vote re-embed [2.00s\u20134.00s]: embedding failed; keeping tie-break assignment");
}

TEST(OfflineReconstruction, ShortZeroVoteRunsAreNotReembedded) {
    auto segmentation = silentWindows(2, 100, 0.02, {0, 2.0});
    setActive(segmentation, 0, 0, 0, 99);
    setActive(segmentation, 1, 0, 0, 99);
    OfflineDiarizerConfig config;
    // The second field, 2.5 s, is longer than the 2.0 s zero-vote span, so the embedder is never
    // called.
    config.zeroVoteReembed = {true, 2.5};
    int calls = 0;
    const auto embedder = [&](double, double) -> std::optional<std::vector<float>> {
        ++calls;
        return std::vector<float>{0, 1};
    };
    reconstruction(config).buildSegments(segmentation, {{0, -2, -2}}, twoCentroids, embedder);
    EXPECT_EQ(calls, 0);
}

TEST(OfflineReconstruction, NoCentroidsGivesS1WithEmptyEmbeddings) {
    auto segmentation = silentWindows(1, 100, 0.02, {0});
    setActive(segmentation, 0, 1, 0, 99);
    // With no centroids, the span is still named S1 from cluster 0, but there is no embedding to
    // copy.
    const auto segments = reconstruction().buildSegments(segmentation, {{-2, 0, -2}}, {});
    expectSpans(segments, {{"S1", 0, 2.0f}});
    EXPECT_TRUE(segments[0].embedding.empty());
}

TEST(OfflineReconstruction, MissingOffsetsFollowTheWindowDuration) {
    auto segmentation = silentWindows(2, 100, 0.02, {});
    setActive(segmentation, 1, 0, 0, 99);
    OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 3.0;
    // With no offsets, window 1 is placed 3.0 s in from the configured window duration, so its 2 s
    // of speech spans 3–5 s. Window 0's empty row votes for nothing.
    expectSpans(reconstruction(config).buildSegments(segmentation, {{}, {0}}, {{1}}), {{"S1", 3.0f, 5.0f}});
}

TEST(OfflineReconstruction, DegenerateSegmentationGivesNoSegments) {
    struct Case {
        const char* name;
        std::int64_t windows;
        std::int64_t frames;
        double frameDuration;
    };
    const std::vector<Case> cases{
        {"no windows", 0, 10, 0.02}, {"no frames", 1, 0, 0.02}, {"zero frame", 1, 10, 0},
        {"negative frame", 1, 10, -0.02}, {"NaN frame", 1, 10, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from valid speech and breaks a single field, so an empty result comes
        // from that field alone.
        auto segmentation = silentWindows(1, 100, 0.02, {0});
        setActive(segmentation, 0, 0, 0, 99);
        segmentation.numChunks = c.windows;
        segmentation.numFrames = c.frames;
        segmentation.frameDuration = c.frameDuration;
        EXPECT_TRUE(reconstruction().buildSegments(segmentation, {{0}}, {{1}}).empty());
    }
}

TEST(OfflineReconstruction, SpeakerDatabaseHoldsPlainMeans) {
    const std::vector<TimedSpeakerSegment> segments{
        {"S1", {1, 2}, 0, 1, 1}, {"S2", {4, 0}, 1, 2, 1}, {"S1", {3, 6}, 2, 3, 1}};
    const auto database = reconstruction().buildSpeakerDatabase(segments);
    // S1 averages {1, 2} and {3, 6} to {2, 4}, while S2's single embedding is kept as it is.
    EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {2, 4}}, {"S2", {4, 0}}}));
    EXPECT_TRUE(reconstruction().buildSpeakerDatabase({}).empty());
    // Embeddings of different lengths for one speaker cannot be averaged, so the call throws
    // std::invalid_argument.
    EXPECT_THROW(reconstruction().buildSpeakerDatabase({{"S1", {1}, 0, 1, 1}, {"S1", {1, 2}, 1, 2, 1}}),
                 std::invalid_argument);
}
