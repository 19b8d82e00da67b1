/*
 * Tests DiarizerModels against a local hub fixture that serves scripted segmentation and embedding
 * bundles at a pinned revision. The tests cover compute units set from the CI variable, downloads
 * into the default or a custom folder, and the rule on the folder's last name. They also cover
 * purging and refetching a cache that will not load, failing after a second load failure, and
 * keeping the cache on cancellation or a transient network error. The repository() helper builds
 * what hub.serve publishes, and fileRequests counts requests for one file at the pinned revision.
 */
#include "engine/Diarizer/DiarizerModels.hpp"

#include "engine/ModelNames.hpp"
#include "engine/Shared/DiarizerError.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/support/DiarizerScriptedModels.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::foundation::ScopedEnvironment;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

namespace fs = std::filesystem;

const std::string segmentationFile(ModelNames::Diarizer::segmentationFile);
const std::string embeddingFile(ModelNames::Diarizer::embeddingFile);

class DiarizerModelsTest : public hubtest::HubFixture {
protected:
    // Registers the scripted model functions so that the bundles served here can be opened.
    DiarizerModelsTest() { testsupport::registerDiarizerScriptedModels(); }

    // The diarizer repository at its pinned revision; `embedding` replaces the
    // embedding bundle.
    testsupport::HubRepository repository(std::optional<platform::ml::ScriptedFunction> embedding = std::nullopt) {
        testsupport::HubRepository made(remotePath(Repo::diarizer), revision(Repo::diarizer));
        made.bundle(segmentationFile, testsupport::diarizerSegmentationFunction());
        made.bundle(embeddingFile, embedding.value_or(testsupport::diarizerEmbeddingFunction()));
        return made;
    }
    void serveRepository(std::optional<platform::ml::ScriptedFunction> embedding = std::nullopt) {
        hub.serve(repository(std::move(embedding)));
    }

    std::size_t fileRequests(const std::string& bundle) const {
        return requestCount("/" + remotePath(Repo::diarizer) + "/resolve/" + revision(Repo::diarizer) + "/" + bundle);
    }

    // Ends in "speaker-diarization", the only last folder name that download accepts.
    fs::path customFolder() const { return temporary / "custom" / "speaker-diarization"; }
};

}  // namespace

// CI set even to an empty value selects cpuAndNeuralEngine. When CI is unset the configuration
// uses all units and allows low-precision accumulation. ScopedEnvironment restores the variable
// when its block ends.
TEST_F(DiarizerModelsTest, DefaultConfigurationFollowsCI) {
    {
        const ScopedEnvironment ci("CI", "");
        EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    const ScopedEnvironment noCi("CI", std::nullopt);
    const auto configuration = DiarizerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(DiarizerModelsTest, DownloadsThePinnedRevisionIntoTheDefaultFolder) {
    const ScopedEnvironment noCi("CI", std::nullopt);
    serveRepository();
    hubtest::ProgressLog progress;
    const auto models = DiarizerModels::load(std::nullopt, std::nullopt, progress.handler(), noWait());
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), temporary / "data" / "Tessaro" / "Models" / "speaker-diarization");
    EXPECT_TRUE(fs::exists(DiarizerModels::defaultModelsDirectory() / segmentationFile));
    EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
    EXPECT_TRUE(models.embeddingModel->modelDescription().inputDescriptionsByName.contains("waveform"));
    EXPECT_GE(models.compilationDuration, 0);
    EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
    // The file tree is listed at the pinned revision and never at main.
    EXPECT_GT(requestCount("/api/models/" + remotePath(Repo::diarizer) + "/tree/" + revision(Repo::diarizer)), 0u);
    EXPECT_EQ(requestCount("/api/models/" + remotePath(Repo::diarizer) + "/tree/main"), 0u);
    EXPECT_FALSE(progress.reports().empty());
    EXPECT_EQ(DiarizerModels::requiredModelNames(), (std::set<std::string>{segmentationFile, embeddingFile}));
}

// download keeps only computeUnits from the given configuration, so low-precision accumulation
// comes back on. load from local paths keeps the whole configuration.
TEST_F(DiarizerModelsTest, CustomFolderUsesOnlyTheComputeUnits) {
    serveRepository();
    MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuOnly;
    configuration.allowLowPrecisionAccumulationOnGPU = false;
    const auto models = DiarizerModels::download(customFolder(), configuration, nullptr, noWait());
    EXPECT_TRUE(fs::exists(customFolder() / embeddingFile));
    EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.embeddingModel->configuration().allowLowPrecisionAccumulationOnGPU);

    const auto local = DiarizerModels::load(customFolder() / segmentationFile, customFolder() / embeddingFile,
                                            configuration);
    EXPECT_EQ(local.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_FALSE(local.segmentationModel->configuration().allowLowPrecisionAccumulationOnGPU);
}

// The bad name is rejected before any folder is created or any request is made.
TEST_F(DiarizerModelsTest, FolderOfAnotherNameIsRefusedBeforeAnythingHappens) {
    serveRepository();
    const fs::path other = temporary / "elsewhere" / "diarizer";
    try {
        DiarizerModels::download(other, std::nullopt, nullptr, noWait());
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.what(), "Processing failed: Diarizer models folder " + other.string() +
                                    " does not end in \"speaker-diarization\"");
    }
    EXPECT_FALSE(fs::exists(temporary / "elsewhere"));
    EXPECT_EQ(requestCount(), 0u);
}

// After the good bundle is overwritten by one that fails to load, download logs the first failure,
// fetches the file again and loads the new copy.
TEST_F(DiarizerModelsTest, CorruptCacheIsPurgedAndFetchedAgain) {
    serveRepository();
    DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait());
    const std::size_t before = fileRequests(segmentationFile + "/coremldata.bin");
    // A bundle this runtime cannot open takes the good one's place.
    platform::ml::writeScriptedBundle(customFolder() / segmentationFile, hubtest::flakyModel("cached", 1000));
    const auto models = DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait());
    EXPECT_TRUE(models.segmentationModel->modelDescription().outputDescriptionsByName.contains("segments"));
    EXPECT_GT(fileRequests(segmentationFile + "/coremldata.bin"), before);
    EXPECT_FALSE(linesWith("First load failed: ").empty());
}

// A bundle served broken is loaded twice, before and after the refetch. The MLError of the second
// attempt propagates.
TEST_F(DiarizerModelsTest, CorruptRepositoryFailsWithTheSecondError) {
    serveRepository(hubtest::flakyModel("served", 1000));
    EXPECT_THROW(DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait()), platform::ml::MLError);
    EXPECT_EQ(hubtest::ScriptedModels::loadsOf("served"), 2);
    EXPECT_FALSE(linesWith("Load still failing").empty());
}

// With the stop already requested, refetching the removed file is cancelled. The error is a
// cancellation, the other bundle stays, and no purge is logged.
TEST_F(DiarizerModelsTest, CancellationKeepsTheCache) {
    serveRepository();
    DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait());
    // The missing file is fetched again, and that download is cancelled.
    fs::remove(customFolder() / embeddingFile / "coremldata.bin");
    std::stop_source stop;
    stop.request_stop();
    HubTask cancelled = noWait();
    cancelled.stop = stop.get_token();
    try {
        DiarizerModels::download(customFolder(), std::nullopt, nullptr, cancelled);
        ADD_FAILURE() << "no error";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_TRUE(fs::exists(customFolder() / segmentationFile / "coremldata.bin"));
    EXPECT_TRUE(linesWith("First load failed: ").empty());
}

// A 503 on the missing file makes the error retryable. The cached segmentation bundle is preserved
// and the reason is logged.
TEST_F(DiarizerModelsTest, TransientNetworkErrorKeepsTheCache) {
    serveRepository();
    DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait());
    fs::remove(customFolder() / embeddingFile / "coremldata.bin");
    auto unavailable = repository();
    unavailable.fault(embeddingFile + "/coremldata.bin", {testsupport::RepositoryFault::Kind::unavailable503});
    hub.serve(unavailable);
    try {
        DiarizerModels::download(customFolder(), std::nullopt, nullptr, noWait());
        ADD_FAILURE() << "no error";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isRetryable(std::current_exception()));
    }
    EXPECT_TRUE(fs::exists(customFolder() / segmentationFile / "coremldata.bin"));
    EXPECT_FALSE(linesWith("Load failed with transient network error; preserving model cache for resume. ").empty());
}

// Local paths that do not exist throw MLError without any network request.
TEST_F(DiarizerModelsTest, LocalLoadThrowsTheFirstFailure) {
    EXPECT_THROW(DiarizerModels::load(temporary / "none.mlmodelc", temporary / "neither.mlmodelc"),
                 platform::ml::MLError);
    EXPECT_EQ(requestCount(), 0u);
}
