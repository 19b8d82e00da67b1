/*
 * Tests OfflineDiarizerManager::cluster and makeTimings on hand-built PreparedDiarization values,
 * so no segmentation or embedding model runs. psiOnlyModels loads only a PLDA psi vector.
 * PreparedBuilder lays out 10 s windows, and each talk call marks frames active and appends one
 * TimedEmbedding. Its 256 values follow a seeded per-speaker direction, and rho128 is the first
 * 128 of those values scaled by 3. The tests check the resulting turns, chunk-embedding speaker
 * ids, log lines, the embeddings export file, NaN filtering, the timing formula and a fixed
 * speaker count.
 */
#include "engine/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"

#include "engine/Diarizer/Offline/Core/ExportPayload.hpp"
#include "engine/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/engine/Diarizer/Offline/OfflineErrorText.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <set>

using namespace tessaro;

namespace {

// 500 frames of 0.02 s make each window exactly 10 s, matching the 10.0 s offset step used in
// PreparedBuilder.
constexpr std::int64_t frames = 500;
constexpr double frameDuration = 0.02;

// A seeded direction of 256 values per speaker, with a little noise per use.
std::vector<float> speakerVector(int speaker, std::uint64_t noiseSeed) {
    // The centre generator is seeded only by the speaker (speaker 1 gives seed 102), so every
    // embedding of a speaker shares one direction. The noise generator also mixes in noiseSeed, so
    // each use differs slightly.
    std::mt19937_64 centre(static_cast<std::uint64_t>(speaker) + 101);
    std::mt19937_64 noise(noiseSeed * 7919 + static_cast<std::uint64_t>(speaker));
    std::normal_distribution<float> gaussian(0, 1);
    std::normal_distribution<float> small(0, 0.05f);
    std::vector<float> values(256);
    for (auto& value : values) value = gaussian(centre) + small(noise);
    return values;
}

// Windows of 10 s laid end to end, three local speakers each, silent until
// embeddings are added.
class PreparedBuilder {
public:
    explicit PreparedBuilder(std::int64_t windows) {
        // Three local speaker slots per window, with every weight zero until talk marks frames.
        prepared_.segmentation.numChunks = windows;
        prepared_.segmentation.numFrames = frames;
        prepared_.segmentation.numSpeakers = 3;
        prepared_.segmentation.frameDuration = frameDuration;
        // Window c starts at 10c seconds: 0, 10, 20 and so on.
        for (std::int64_t c = 0; c < windows; ++c) prepared_.segmentation.chunkOffsets.push_back(10.0 * c);
        prepared_.segmentation.speakerWeights.assign(
            static_cast<std::size_t>(windows),
            std::vector<std::vector<float>>(frames, std::vector<float>(3, 0.0f)));
    }

    // Local speaker `slot` of `window` talks over [first, last] frames as `speaker`.
    PreparedBuilder& talk(std::int64_t window, std::int64_t slot, int speaker, std::int64_t first,
                          std::int64_t last) {
        auto& weights = prepared_.segmentation.speakerWeights[static_cast<std::size_t>(window)];
        // The range is inclusive and unchecked, so first and last must lie in 0 to 499 and slot in
        // 0 to 2.
        for (auto f = first; f <= last; ++f) weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(slot)] = 1;
        TimedEmbedding embedding;
        embedding.chunkIndex = window;
        embedding.speakerIndex = slot;
        embedding.startFrame = first;
        embedding.endFrame = last;
        embedding.startTime = 10.0 * window + frameDuration * first;
        // Frames are inclusive, so the end time uses last + 1: window 0, frames 0 to 249 gives 0.0
        // to 5.0 s.
        embedding.endTime = 10.0 * window + frameDuration * (last + 1);
        // The number of embeddings already added serves as the noise seed, so each embedding has
        // its own noise and every run rebuilds identical data.
        embedding.embedding256 = speakerVector(speaker, prepared_.timedEmbeddings.size());
        // Spread wide enough in the PLDA space for VBx to keep the speakers apart.
        constexpr float rhoScale = 3;
        for (std::size_t d = 0; d < 128; ++d) embedding.rho128.push_back(rhoScale * embedding.embedding256[d]);
        prepared_.timedEmbeddings.push_back(std::move(embedding));
        return *this;
    }

    // Returns a copy, so the builder stays usable and each test gets its own data.
    PreparedDiarization build() const { return prepared_; }

private:
    PreparedDiarization prepared_;
};

// Only the 128 psi values are set, matching rho128's length. Managers built with these models can
// cluster but cannot prepare audio.
OfflineDiarizerModels psiOnlyModels() {
    OfflineDiarizerModels models;
    models.pldaPsi.assign(128, 2.0);
    models.compilationDuration = 0.5;
    return models;
}

OfflineDiarizerManager managerWith(OfflineDiarizerConfig config = {}) {
    OfflineDiarizerManager manager(std::move(config));
    manager.initialize(psiOnlyModels());
    return manager;
}

// Two speakers taking turns over four windows.
PreparedDiarization twoSpeakerTurns() {
    // Window 0: speaker 0 from 0 to 5 s, speaker 1 from 5 to 10 s. Window 1: speaker 1 from 10 to
    // 20 s. Window 2: speaker 0 from 20 to 26 s, speaker 1 from 26 to 30 s. Window 3: speaker 0
    // from 30 to 40 s. That makes six embeddings.
    return PreparedBuilder(4)
        .talk(0, 0, 0, 0, 249)
        .talk(0, 1, 1, 250, 499)
        .talk(1, 0, 1, 0, 499)
        .talk(2, 0, 0, 0, 299)
        .talk(2, 1, 1, 300, 499)
        .talk(3, 0, 0, 0, 499)
        .build();
}

struct Turn {
    std::string speaker;
    double start;
    double end;
};

std::vector<Turn> turns(const DiarizationResult& result) {
    std::vector<Turn> found;
    for (const auto& segment : result.segments)
        found.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    return found;
}

void expectTurns(const DiarizationResult& result, const std::vector<Turn>& expected) {
    const auto actual = turns(result);
    // Sizes must match first, so the loop never reads past actual; times are compared within 1e-4
    // s.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-4);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-4);
    }
}

std::filesystem::path scratchFolder(const std::string& name) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("offline-manager-" + name + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace

TEST(OfflineDiarizerManager, ClusterNeedsModelsAndEmbeddings) {
    const OfflineDiarizerManager bare({});
    // A manager never given models fails cluster with modelNotLoaded, whose text is
    // "offline-diarizer".
    EXPECT_EQ(offlinetest::errorText([&] { bare.cluster(twoSpeakerTurns()); },
                                     OfflineDiarizationError::Case::modelNotLoaded),
              "offline-diarizer");
    const auto manager = managerWith();
    try {
        // Two windows with no talk calls hold no embeddings, so cluster reports noSpeechDetected.
        manager.cluster(PreparedBuilder(2).build());
        FAIL() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.errorCase(), OfflineDiarizationError::Case::noSpeechDetected);
        EXPECT_STREQ(error.what(), "No speech detected in audio");
    }
}

TEST(OfflineDiarizerManager, ClusterFindsTheTwoSpeakers) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    const auto manager = managerWith(config);
    testsupport::CapturedLog log("OfflineDiarizer");
    const auto result = manager.cluster(twoSpeakerTurns());
    // Speaker 0 becomes S1 and speaker 1 becomes S2; the turns follow the timeline of
    // twoSpeakerTurns exactly.
    expectTurns(result, {{"S1", 0, 5}, {"S2", 5, 20}, {"S1", 20, 26}, {"S2", 26, 30}, {"S1", 30, 40}});
    ASSERT_TRUE(result.speakerDatabase);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    ASSERT_TRUE(result.chunkEmbeddings);
    std::vector<std::string> ids;
    for (const auto& record : *result.chunkEmbeddings) ids.push_back(record.speakerId);
    // Records come in timedEmbeddings order: speakers 0, 1, 1, 0, 1, 0 map to S1, S2, S2, S1, S2,
    // S1.
    EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S2", "S2", "S1", "S2", "S1"}));
    const auto lines = log.messages();
    EXPECT_EQ(offlinetest::startingWith(lines, "Clustering will use ").front(),
              "Clustering will use 6/6 embeddings (NaN filtered)");
    const auto completed = offlinetest::startingWith(lines, "Clustering completed in ");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_NE(completed[0].find("s with 2 centroids (assignment histogram: [0: 3, 1: 3])"), std::string::npos)
        << completed[0];
}

TEST(OfflineDiarizerManager, ClusteringTwiceGivesTheSameSegments) {
    const auto manager = managerWith();
    const auto prepared = twoSpeakerTurns();
    const auto first = turns(manager.cluster(prepared));
    const auto second = turns(manager.cluster(prepared));
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].speaker, second[i].speaker);
        // Exact equality: clustering the same input twice must be deterministic, not merely close.
        EXPECT_EQ(first[i].start, second[i].start);
        EXPECT_EQ(first[i].end, second[i].end);
    }
}

TEST(OfflineDiarizerManager, OneEmbeddingMakesOneSpeaker) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    testsupport::CapturedLog log("OfflineDiarizer");
    // Slot 1 of window 0, frames 0 to 199, covers 0 to 4 s.
    const auto result = managerWith(config).cluster(PreparedBuilder(1).talk(0, 1, 0, 0, 199).build());
    expectTurns(result, {{"S1", 0, 4}});
    ASSERT_TRUE(result.chunkEmbeddings);
    ASSERT_EQ(result.chunkEmbeddings->size(), 1u);
    EXPECT_EQ(result.chunkEmbeddings->front().speakerId, "S1");
    const auto completed = offlinetest::startingWith(log.messages(), "Clustering completed in ");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_NE(completed[0].find("s with 1 centroids (assignment histogram: [0: 1])"), std::string::npos);
}

TEST(OfflineDiarizerManager, ALocalSpeakerBeyondTheCentroidsIsLeftUnassigned) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    const auto folder = scratchFolder("unassigned");
    config.exportSettings.embeddingsPath = (folder / "embeddings.json").string();
    // Window 1 holds three local speakers, but only two speakers exist and slot 2 repeats speaker
    // 0. The test expects exactly one record named S-1, exported with cluster -2.
    const auto prepared = PreparedBuilder(2)
                              .talk(0, 0, 0, 0, 499)
                              .talk(0, 1, 1, 0, 499)
                              .talk(1, 0, 0, 0, 499)
                              .talk(1, 1, 1, 0, 499)
                              .talk(1, 2, 0, 0, 499)
                              .build();
    const auto result = managerWith(config).cluster(prepared);
    ASSERT_TRUE(result.chunkEmbeddings);
    std::vector<std::string> ids;
    for (const auto& record : *result.chunkEmbeddings) ids.push_back(record.speakerId);
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "S-1"), 1);
    const auto exported = ExportPayload::decodeArray(platform::foundation::FileSystem::readFile(folder / "embeddings.json"));
    ASSERT_EQ(exported.size(), 5u);
    for (std::size_t i = 0; i < exported.size(); ++i)
        EXPECT_EQ(exported[i], ExportPayload::from(prepared.timedEmbeddings[i], exported[i].cluster));
    EXPECT_EQ(std::count_if(exported.begin(), exported.end(), [](const auto& p) { return p.cluster == -2; }), 1);
    std::filesystem::remove_all(folder);
}

TEST(OfflineDiarizerManager, EmbeddingsWithNaNAreKeptOutOfTrainingUnlessAllHaveOne) {
    struct Case {
        const char* name;
        std::vector<std::size_t> poisoned;
        const char* line;
    };
    const std::vector<Case> cases{
        {"one poisoned", {2}, "Clustering will use 5/6 embeddings (NaN filtered)"},
        {"all poisoned", {0, 1, 2, 3, 4, 5}, "Clustering will use 6/6 embeddings (NaN filtered)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepared = twoSpeakerTurns();
        for (const auto i : c.poisoned)
            prepared.timedEmbeddings[i].embedding256[7] = std::numeric_limits<float>::quiet_NaN();
        testsupport::CapturedLog log("OfflineDiarizer");
        managerWith().cluster(prepared);
        EXPECT_EQ(offlinetest::startingWith(log.messages(), "Clustering will use ").front(), c.line);
    }
}

TEST(OfflineDiarizerManager, ChunkEmbeddingsOnlyWhenExposed) {
    EXPECT_FALSE(managerWith().cluster(twoSpeakerTurns()).chunkEmbeddings.has_value());
}

TEST(OfflineDiarizerManager, AFailedExportEndsTheCallAndKeepsThePreviousFile) {
    const auto folder = scratchFolder("export");
    const auto file = folder / "embeddings.json";
    platform::foundation::FileSystem::writeFileAtomically(file, "previous");
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool poison;
    };
    const std::vector<Case> cases{
        {"missing folder", folder / "missing" / "embeddings.json", false},
        {"non-finite value", file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineDiarizerConfig config;
        config.exportSettings.embeddingsPath = c.path.string();
        auto prepared = twoSpeakerTurns();
        // An infinite rho value makes the export fail even though the path is valid. The
        // missing-folder case fails on the path instead.
        if (c.poison) prepared.timedEmbeddings[1].rho128[0] = std::numeric_limits<double>::infinity();
        testsupport::CapturedLog log("OfflineDiarizer");
        EXPECT_ANY_THROW(managerWith(config).cluster(prepared));
        // In both cases cluster throws, logs no export line, and the file written earlier still
        // holds "previous".
        EXPECT_TRUE(offlinetest::startingWith(log.messages(), "Exported ").empty());
        EXPECT_EQ(platform::foundation::FileSystem::readFile(file), "previous");
    }
    std::filesystem::remove_all(folder);
}

TEST(OfflineDiarizerManager, ExportReplacesTheFileAndLogs) {
    const auto folder = scratchFolder("replace");
    const auto file = folder / "embeddings.json";
    platform::foundation::FileSystem::writeFileAtomically(file, "previous");
    OfflineDiarizerConfig config;
    config.exportSettings.embeddingsPath = file.string();
    const auto prepared = twoSpeakerTurns();
    testsupport::CapturedLog log("OfflineDiarizer");
    managerWith(config).cluster(prepared);
    EXPECT_EQ(offlinetest::startingWith(log.messages(), "Exported "),
              (std::vector<std::string>{"Exported 6 embeddings to " + file.string()}));
    const auto exported = ExportPayload::decodeArray(platform::foundation::FileSystem::readFile(file));
    ASSERT_EQ(exported.size(), prepared.timedEmbeddings.size());
    for (std::size_t i = 0; i < exported.size(); ++i)
        EXPECT_EQ(exported[i], ExportPayload::from(prepared.timedEmbeddings[i], exported[i].cluster));
    std::filesystem::remove_all(folder);
}

TEST(OfflineDiarizerManager, TimingsFollowTheStageFormula) {
    PreparedDiarization prepared;
    prepared.audioLoadingSeconds = 0.25;
    prepared.prepareWallSeconds = 10;
    prepared.segmentationSeconds = 6;
    prepared.embeddingExtractionSeconds = 7;
    // The post-processing term is wall 10 + fourth argument 2 - segmentation 6 - embedding 7 -
    // third argument 1 = -2, floored to 0. Inference is 1 + 6 + 7 = 14. The total adds loading,
    // the first argument, both stages, the third argument and post-processing.
    const auto floored = OfflineDiarizerManager::makeTimings(1.5, prepared, 1, 2);
    EXPECT_EQ(floored, PipelineTimings(1.5, 0.25, 6, 7, 1, 0, 14, 0.25 + 1.5 + 6 + 7 + 1 + 0));

    prepared.prepareWallSeconds = 0.1 + 0.2;
    prepared.segmentationSeconds = 0.1;
    prepared.embeddingExtractionSeconds = 0.1;
    const auto rest = OfflineDiarizerManager::makeTimings(0.3, prepared, 0.05, 0.7);
    // Here the same formula stays positive: 0.3 + 0.7 - 0.1 - 0.1 - 0.05 = 0.75.
    const double post = 0.1 + 0.2 + 0.7 - 0.1 - 0.1 - 0.05;
    EXPECT_EQ(rest.postProcessingSeconds, post);
    EXPECT_EQ(rest.totalInferenceSeconds, 0.05 + 0.1 + 0.1);
    EXPECT_EQ(rest.totalProcessingSeconds, 0.25 + 0.3 + 0.1 + 0.1 + 0.05 + post);

    prepared.prepareWallSeconds = std::numeric_limits<double>::quiet_NaN();
    // A NaN wall time gives 0 post-processing rather than NaN.
    EXPECT_EQ(OfflineDiarizerManager::makeTimings(0, prepared, 0, 0).postProcessingSeconds, 0);
}

TEST(OfflineDiarizerManager, AnAdjustedSpeakerCountUsesThePlainAssignment) {
    // Three distinct speakers appear over three windows. Window 2 holds all three, with slots 1
    // and 2 repeating speakers 0 and 1.
    const auto config = OfflineDiarizerConfig{}.withSpeakers(2);
    const auto prepared = PreparedBuilder(3)
                              .talk(0, 0, 0, 0, 499)
                              .talk(1, 0, 1, 0, 499)
                              .talk(2, 0, 2, 0, 499)
                              .talk(2, 1, 0, 0, 499)
                              .talk(2, 2, 1, 0, 499)
                              .build();
    const auto speakerIds = [&](OfflineDiarizerConfig settings) {
        settings.exposeChunkEmbeddings = true;
        const auto result = managerWith(settings).cluster(prepared);
        std::set<std::string> ids;
        for (const auto& record : *result.chunkEmbeddings) ids.insert(record.speakerId);
        return ids;
    };
    // With no fixed count, clustering finds three speakers.
    EXPECT_EQ(speakerIds({}), (std::set<std::string>{"S1", "S2", "S3"}));
    // Two centroids and three local speakers in window 2, yet nobody is left out.
    EXPECT_EQ(speakerIds(config), (std::set<std::string>{"S1", "S2"}));
}
