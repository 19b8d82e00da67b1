/*
 * Checks DiarizerManager's behaviour chunk by chunk on scripted models and synthetic voices. It
 * covers errors before initialization and after cleanup, and how chunk duration and overlap set
 * chunk starts. It also covers the frame and duration thresholds, speaker numbering across
 * sections and known speakers, debug outputs, and failures in model outputs. Each manager comes
 * from ready(), which loads the scripted models into a fresh folder. recorder() appends each
 * progress fraction to the shared progress vector, and chunkStarts and activeFrames turn results
 * into values that are easy to compare.
 */
#include "engine/Diarizer/DiarizerManager.hpp"

#include "engine/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "engine/Shared/DiarizerError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"
#include "tests/support/SyntheticConversation.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tessaro;
using testsupport::SyntheticConversation;
using testsupport::SyntheticTurn;

namespace {

// frameStep is the time of one segmentation frame, and chunkCoverage is the reach of 589 such
// frames, ≈ 9.94 s.
constexpr double frameStep = 0.016875;
constexpr double chunkCoverage = 589 * frameStep;

class DiarizerManagerTest : public ::testing::Test {
protected:
    // Takes config and model options by value so each test can vary one of them. count_ gives
    // every manager its own model folder.
    DiarizerManager ready(DiarizerConfig config = {}, testsupport::DiarizerScriptedOptions options = {}) {
        DiarizerManager manager(config);
        manager.initialize(testsupport::loadScriptedDiarizerModels(folder.path() / std::to_string(++count_), options));
        return manager;
    }

    // Progress reports of one call.
    DiarizerManager::ProgressCallback recorder() {
        // Reports go into the fixture's progress vector across calls. A test that checks several
        // calls on it must clear it first.
        return [this](double fraction) { progress.push_back(fraction); };
    }

    static std::set<double> chunkStarts(const DiarizationResult& result) {
        std::set<double> starts;
        for (const auto& embedding : *result.chunkEmbeddings) {
            // Rounds to milliseconds so float drift in start times cannot split the set: 9.9996
            // becomes floor(9999.6 + 0.5) / 1000 = 10.
            starts.insert(std::floor(embedding.startTimeSeconds * 1000 + 0.5) / 1000);
        }
        return starts;
    }

    // Active frames of a conversation's first chunk for each local speaker.
    std::vector<float> activeFrames(const SyntheticConversation& conversation) {
        const auto models = testsupport::loadScriptedDiarizerModels(folder.path() / "probe");
        std::vector<float> chunk = conversation.section(0, 10);
        chunk.resize(160000, 0.0f);
        SegmentationProcessor processor;
        const auto segments = processor.getSegments(chunk, *models.segmentationModel, 160000).segments[0];
        std::vector<float> counts(3, 0.0f);
        for (const auto& frame : segments) {
            for (std::size_t k = 0; k < 3; ++k) counts[k] += frame[k];
        }
        return counts;
    }

    testsupport::TemporaryFolder folder;
    std::vector<double> progress;

private:
    int count_ = 0;
};

// Fails when call returns normally. Otherwise it checks the error case and, only when text is
// given, the whole what() string.
void expectError(const std::function<void()>& call, DiarizerError::Case expected, const std::string& text = {}) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.errorCase(), expected);
        if (!text.empty()) {
            EXPECT_EQ(error.what(), text);
        }
    }
}

}  // namespace

// Without initialize both entry points throw notInitialized, and no progress is reported.
TEST_F(DiarizerManagerTest, WithoutModelsNothingRuns) {
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<float> audio(16000, 0.1f);
    expectError([&] { manager.performCompleteDiarization(audio, 16000, 0, recorder()); },
                DiarizerError::Case::notInitialized);
    expectError([&] { manager.extractSpeakerEmbedding(audio); }, DiarizerError::Case::notInitialized);
    EXPECT_TRUE(progress.empty());
}

// Empty audio still reports progress once, at 1.0. With debugMode the result carries zero stage
// timings and an empty database.
TEST_F(DiarizerManagerTest, EmptySamplesReportProgressOnceAndZeroTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    auto manager = ready(config);
    const auto result = manager.performCompleteDiarization({}, 16000, 0, recorder());
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_EQ(result.timings->segmentationSeconds, 0);
    EXPECT_EQ(result.timings->embeddingExtractionSeconds, 0);
    EXPECT_EQ(result.timings->speakerClusteringSeconds, 0);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0);
    ASSERT_TRUE(result.speakerDatabase.has_value());
    EXPECT_TRUE(result.speakerDatabase->empty());
}

// 25 s with the default 10 s chunks and no overlap gives starts 0, 10 and 20. The expected reports
// are 10/25 and 20/25, then 1.0 twice: once after the last chunk and once at the end.
TEST_F(DiarizerManagerTest, TwentyFiveSecondsMakeThreeChunks) {
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto manager = ready(config);
    const SyntheticConversation voice({{0, 0, 25}}, 25);
    const auto result = manager.performCompleteDiarization(voice.samples(), 16000, 0, recorder());
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    EXPECT_EQ(chunkStarts(result), (std::set<double>{0, 10, 20}));
    ASSERT_EQ(result.segments.size(), 3u);
    // The last chunk holds 5 s followed by silence.
    EXPECT_NEAR(result.segments[2].endTimeSeconds, 25, 0.05);
    for (const auto& segment : result.segments) EXPECT_EQ(segment.speakerId, "1");
    // Without debugMode neither timings nor the database are filled in.
    EXPECT_FALSE(result.timings.has_value());
    EXPECT_FALSE(result.speakerDatabase.has_value());
}

// The overlap is rounded before it is subtracted from the 10 s chunk. 0.4 rounds to 0, a step of
// 10. 0.5 rounds to 1, a step of 9 with starts 0, 9 and 18. 5 gives a step of 5. In every case
// chunks start until one reaches past 25 s.
TEST_F(DiarizerManagerTest, OverlapIsRoundedToWholeSeconds) {
    struct Case {
        float overlap;
        std::set<double> starts;
    };
    const Case cases[] = {
        {0.4f, {0, 10, 20}},
        {0.5f, {0, 9, 18}},
        {5.0f, {0, 5, 10, 15, 20}},
    };
    const SyntheticConversation voice({{0, 0, 25}}, 25);
    for (const auto& test : cases) {
        DiarizerConfig config;
        config.chunkOverlap = test.overlap;
        config.exposeChunkEmbeddings = true;
        auto manager = ready(config);
        EXPECT_EQ(chunkStarts(manager.performCompleteDiarization(voice.samples())), test.starts) << test.overlap;
    }
}

// With overlap 5 on 20 s, chunks start at 0, 5 and 10. Speech from 6 to 9 s lies inside chunk 0
// (0–9.94) and chunk 5 (5–14.94) but not chunk 10, so exactly two segments report it.
TEST_F(DiarizerManagerTest, SpeechInAnOverlapIsReportedByBothChunks) {
    DiarizerConfig config;
    config.chunkOverlap = 5;
    auto manager = ready(config);
    const SyntheticConversation voice({{0, 6, 9}}, 20);
    const auto result = manager.performCompleteDiarization(voice.samples());
    ASSERT_EQ(result.segments.size(), 2u);
    for (const auto& segment : result.segments) {
        EXPECT_NEAR(segment.startTimeSeconds, 6, 0.05);
        EXPECT_NEAR(segment.endTimeSeconds, 9, 0.05);
    }
}

// Every case must be rejected before any chunk runs: no progress report and no speaker registered.
// progress is cleared because the fixture keeps it across cases. The NaN, infinite and 2^50 s
// cases have their own "chunk arithmetic" message. 0.4 s is reported as 0 s.
TEST_F(DiarizerManagerTest, ChunkingThatCannotRunFailsBeforeAnyChunk) {
    struct Case {
        float duration;
        float overlap;
        std::int64_t sampleRate;
        std::string text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {10, 0, 8000, "Processing failed: Sample rate 8000 Hz is not supported; the models take 16000 Hz"},
        {12, 0, 16000, "Processing failed: Chunks of 12 s are outside the segmentation model's 1 to 10 s"},
        {0.4f, 0, 16000, "Processing failed: Chunks of 0 s are outside the segmentation model's 1 to 10 s"},
        {10, 10, 16000, "Processing failed: Chunk overlap of 10 s leaves no step within chunks of 10 s"},
        {10, 11, 16000, "Processing failed: Chunk overlap of 11 s leaves no step within chunks of 10 s"},
        {nan, 0, 16000, "Processing failed: Chunk duration nan s and overlap 0 s do not fit the chunk arithmetic"},
        {10, inf, 16000, "Processing failed: Chunk duration 10 s and overlap inf s do not fit the chunk arithmetic"},
        {std::ldexp(1.0f, 50), 0, 16000,
         "Processing failed: Chunk duration 1125899906842624 s and overlap 0 s do not fit the chunk arithmetic"},
    };
    const SyntheticConversation voice({{0, 0, 5}}, 5);
    for (const auto& test : cases) {
        DiarizerConfig config;
        config.chunkDuration = test.duration;
        config.chunkOverlap = test.overlap;
        auto manager = ready(config);
        progress.clear();
        expectError([&] { manager.performCompleteDiarization(voice.samples(), test.sampleRate, 0, recorder()); },
                    DiarizerError::Case::processingFailed, test.text);
        EXPECT_TRUE(progress.empty()) << test.text;
        EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
    }
}

// atTime 30 moves all times by 30 s, so the 12 s recording must fall within 30–42.
TEST_F(DiarizerManagerTest, AtTimeShiftsEverySegment) {
    auto manager = ready();
    const SyntheticConversation voices({{0, 0.5, 5}, {1, 4, 8}, {0, 8.5, 12}}, 12);
    const auto result = manager.performCompleteDiarization(voices.samples(), 16000, 30);
    ASSERT_FALSE(result.segments.empty());
    for (const auto& segment : result.segments) {
        EXPECT_GE(segment.startTimeSeconds, 30);
        EXPECT_LE(segment.endTimeSeconds, 42);
    }
}

// 7–13 s crosses the first boundary. The first piece stops at chunkCoverage, not at 10, and the
// second starts at 10. Both keep one speaker id.
TEST_F(DiarizerManagerTest, SpeechThroughAChunkBoundaryIsTwoSegments) {
    auto manager = ready();
    const SyntheticConversation voice({{0, 7, 13}}, 15);
    const auto result = manager.performCompleteDiarization(voice.samples());
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, static_cast<float>(chunkCoverage));
    EXPECT_FLOAT_EQ(result.segments[1].startTimeSeconds, 10.0f);
    EXPECT_EQ(result.segments[0].speakerId, result.segments[1].speakerId);
}

// The frame count must strictly exceed minActiveFramesCount: a minimum equal to the count assigns
// nothing, and one frame less assigns the speaker. The assert keeps the run above the default 1 s
// minimum speech, so only the frame rule decides.
TEST_F(DiarizerManagerTest, ExactlyMinActiveFramesIsNotEnough) {
    const SyntheticConversation voice({{0, 2, 4}}, 10);
    const float frames = activeFrames(voice)[0];
    ASSERT_GT(frames * frameStep, 1.0);
    for (const float minimum : {frames, frames - 1}) {
        DiarizerConfig config;
        config.minActiveFramesCount = minimum;
        auto manager = ready(config);
        const auto result = manager.performCompleteDiarization(voice.samples());
        const bool assigned = minimum < frames;
        EXPECT_EQ(manager.speakerManager.speakerCount(), assigned ? 1u : 0u) << minimum;
        EXPECT_EQ(result.segments.size(), assigned ? 1u : 0u) << minimum;
    }
}

// Each run is 0.8 s, below the default 1 s minSpeechDuration, so nothing is reported. The speaker
// is still registered, and its single chunk embedding spans from the first run's start (1 s) to
// the last run's end (3.8 s).
TEST_F(DiarizerManagerTest, RunsShorterThanMinSpeechAreAssignedButNotReported) {
    DiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    auto manager = ready(config);
    const SyntheticConversation voice({{0, 1, 1.8}, {0, 3, 3.8}}, 10);
    const auto result = manager.performCompleteDiarization(voice.samples());
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(manager.speakerManager.speakerCount(), 1u);
    ASSERT_EQ(result.chunkEmbeddings->size(), 1u);
    const auto& embedding = result.chunkEmbeddings->front();
    EXPECT_EQ(embedding.speakerId, "1");
    EXPECT_EQ(embedding.chunkIndex, 0);
    EXPECT_EQ(embedding.speakerIndex, 0);
    EXPECT_NEAR(embedding.startTimeSeconds, 1, 0.05);
    EXPECT_NEAR(embedding.endTimeSeconds, 3.8, 0.05);
    EXPECT_TRUE(embedding.rho128.empty());
}

// Voice 1 speaks 2–6 s and voice 0 speaks 2–4 and 6.5–9 s. Voice 0 is listed first, so it gets
// "1". With equal starts the segments keep local speaker order.
TEST_F(DiarizerManagerTest, SimultaneousStartsKeepLocalSpeakerOrder) {
    auto manager = ready();
    // Both start together; each also talks alone, so both get embeddings.
    const SyntheticConversation voices({{1, 2, 6}, {0, 2, 4}, {0, 6.5, 9}}, 10);
    const auto result = manager.performCompleteDiarization(voices.samples());
    ASSERT_EQ(result.segments.size(), 3u);
    // Speaker 0 is local speaker 0 (listed first in a frame), so it became "1".
    EXPECT_EQ(result.segments[0].speakerId, "1");
    EXPECT_EQ(result.segments[1].speakerId, "2");
    EXPECT_EQ(result.segments[0].startTimeSeconds, result.segments[1].startTimeSeconds);
    EXPECT_EQ(result.segments[2].speakerId, "1");
}

// With one run the score reduces to min(norm / 10, 1) of the 256-value embedding.
TEST_F(DiarizerManagerTest, QualityScoreAndEmbeddingOfASegment) {
    auto manager = ready();
    const SyntheticConversation voice({{0, 1, 4}}, 10);
    const auto result = manager.performCompleteDiarization(voice.samples());
    ASSERT_EQ(result.segments.size(), 1u);
    const auto& segment = result.segments[0];
    float norm = 0;
    for (const float value : segment.embedding) norm += value * value;
    norm = std::sqrt(norm);
    EXPECT_EQ(segment.embedding.size(), 256u);
    // One run: its activity equals its length, so the score is the norm's share.
    EXPECT_FLOAT_EQ(segment.qualityScore, std::min(norm / 10, 1.0f));
}

// cleanup removes the models, so both calls fail again, but speaker "1" learned before cleanup
// stays in the database.
TEST_F(DiarizerManagerTest, CleanupKeepsTheSpeakerDatabase) {
    auto manager = ready();
    const SyntheticConversation voice({{0, 1, 4}}, 10);
    manager.performCompleteDiarization(voice.samples());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    expectError([&] { manager.performCompleteDiarization(voice.samples()); }, DiarizerError::Case::notInitialized);
    expectError([&] { manager.extractSpeakerEmbedding(voice.samples()); }, DiarizerError::Case::notInitialized);
    EXPECT_TRUE(manager.speakerManager.hasSpeaker("1"));
}

// Exactly these three info lines, in this order, for one initialize and one cleanup.
TEST_F(DiarizerManagerTest, InitializeAndCleanupLogTheirStepsAtInfo) {
    testsupport::CapturedLog log("Diarizer");
    DiarizerManager manager;
    manager.initialize(testsupport::loadScriptedDiarizerModels(folder.path() / "logged"));
    manager.cleanup();
    std::vector<std::pair<platform::log::LogType, std::string>> lines;
    for (const auto& entry : log.entries()) lines.emplace_back(entry.type, entry.message);
    const std::vector<std::pair<platform::log::LogType, std::string>> expected{
        {platform::log::LogType::info, "Initializing diarization system"},
        {platform::log::LogType::info, "EmbeddingExtractor initialized with embedding model"},
        {platform::log::LogType::info, "Diarization resources cleaned up"},
    };
    EXPECT_EQ(lines, expected);
}

// In debugMode the database maps each id to that speaker's current embedding. Chunk embeddings
// still need exposeChunkEmbeddings.
TEST_F(DiarizerManagerTest, DebugModeCarriesDatabaseAndTimings) {
    DiarizerConfig config;
    config.debugMode = true;
    auto manager = ready(config);
    const SyntheticConversation voices({{0, 1, 4}, {1, 5, 9}}, 10);
    const auto result = manager.performCompleteDiarization(voices.samples());
    ASSERT_TRUE(result.speakerDatabase.has_value());
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_EQ(result.speakerDatabase->at("2"), manager.speakerManager.getSpeaker("2")->currentEmbedding);
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_GT(result.timings->segmentationSeconds, 0);
    EXPECT_GE(result.timings->modelCompilationSeconds, 0);
    EXPECT_FALSE(result.chunkEmbeddings.has_value());
}

// The second call, shifted by 10 s, meets voice 1 again and reuses "2". Voice 2 is new and becomes
// "3", and voice 0 returns as "1".
TEST_F(DiarizerManagerTest, SecondSectionKeepsIdentities) {
    auto manager = ready();
    const SyntheticConversation voices({{0, 1, 4}, {1, 5, 9}, {1, 11, 13}, {2, 13.5, 16}, {0, 16.5, 19}}, 20);
    const auto first = manager.performCompleteDiarization(voices.section(0, 10), 16000, 0);
    const auto second = manager.performCompleteDiarization(voices.section(10, 20), 16000, 10);
    ASSERT_EQ(first.segments.size(), 2u);
    ASSERT_EQ(second.segments.size(), 3u);
    EXPECT_EQ(first.segments[0].speakerId, "1");
    EXPECT_EQ(first.segments[1].speakerId, "2");
    EXPECT_EQ(second.segments[0].speakerId, "2");
    EXPECT_EQ(second.segments[1].speakerId, "3");
    EXPECT_EQ(second.segments[2].speakerId, "1");
    EXPECT_NEAR(second.segments[0].startTimeSeconds, 11, 0.05);
}

// The known speaker's vector is the scripted vector of voice 1, so that voice is reported under
// the given id "alice" instead of a number.
TEST_F(DiarizerManagerTest, KnownSpeakersAreMatched) {
    auto manager = ready();
    const auto vector = testsupport::diarizerSpeakerVector(1);
    manager.initializeKnownSpeakers({Speaker(std::string("alice"), std::string("Alice"), vector, 5)});
    const SyntheticConversation voice({{1, 1, 4}}, 10);
    const auto result = manager.performCompleteDiarization(voice.samples());
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "alice");
}

// The embedding must align with voice 2's scripted vector, with a dot product above 0.9.
// Extracting it registers no speaker.
TEST_F(DiarizerManagerTest, SingleEmbeddingLeavesTheDatabaseAlone) {
    auto manager = ready();
    const SyntheticConversation voice({{2, 0, 3}}, 3);
    const auto embedding = manager.extractSpeakerEmbedding(voice.samples());
    const auto expected = testsupport::diarizerSpeakerVector(2);
    float dot = 0;
    for (std::size_t i = 0; i < 256; ++i) dot += embedding[i] * expected[i];
    EXPECT_GT(dot, 0.9f);
    EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
}

// An output shape with no declared frame count, a segments output under another name, and
// embedding rows of 200 values each fail as processingFailed with their own text. A manager whose
// embeddingExtractor was reset reports notInitialized.
TEST_F(DiarizerManagerTest, ModelOutputsThatCannotBeUsed) {
    const SyntheticConversation voice({{0, 1, 4}}, 10);
    testsupport::DiarizerScriptedOptions undeclared;
    undeclared.declaredShape = false;
    auto manager = ready({}, undeclared);
    expectError([&] { manager.extractSpeakerEmbedding(voice.samples()); }, DiarizerError::Case::processingFailed,
                "Processing failed: Cannot determine segmentation frame count from model output shape");

    testsupport::DiarizerScriptedOptions renamed;
    renamed.segmentsName = "logits";
    auto missing = ready({}, renamed);
    expectError([&] { missing.performCompleteDiarization(voice.samples()); }, DiarizerError::Case::processingFailed,
                "Processing failed: Missing segments output from segmentation model");

    testsupport::DiarizerScriptedOptions shortEmbedding;
    shortEmbedding.embeddingValues = 200;
    auto truncated = ready({}, shortEmbedding);
    expectError([&] { truncated.performCompleteDiarization(voice.samples()); },
                DiarizerError::Case::processingFailed,
                "Processing failed: Embedding output rows hold 200 values, expected at least 256");

    auto withoutExtractor = ready();
    withoutExtractor.embeddingExtractor.reset();
    expectError([&] { withoutExtractor.performCompleteDiarization(voice.samples()); },
                DiarizerError::Case::notInitialized);
}

// float16 segmentation output must give the same speakers and bit-equal times as the float32
// output.
TEST_F(DiarizerManagerTest, HalfPrecisionSegmentationGivesTheSameSegments) {
    const SyntheticConversation voices({{0, 1, 4}, {1, 3.5, 8}}, 10);
    testsupport::DiarizerScriptedOptions half;
    half.segmentsType = "float16";
    auto reference = ready();
    auto halfPrecision = ready({}, half);
    const auto expected = reference.performCompleteDiarization(voices.samples()).segments;
    const auto actual = halfPrecision.performCompleteDiarization(voices.samples()).segments;
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].speakerId, expected[i].speakerId);
        EXPECT_EQ(actual[i].startTimeSeconds, expected[i].startTimeSeconds);
        EXPECT_EQ(actual[i].endTimeSeconds, expected[i].endTimeSeconds);
    }
}
