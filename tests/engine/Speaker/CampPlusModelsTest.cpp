/*
 * Tests CampPlusModels discovery, download and loading against a local hub fixture that serves a
 * scripted repository. The models count as present only when both compiled bundles exist in the
 * model folder. `download` fetches only when that check fails or when forced, and forcing clears
 * the folder first. Loading accepts each model either as a compiled bundle or as a package, checks
 * the preprocessor before the network, and gives the two models different compute units.
 * `CampPlusEmbedder::load` chains download and load in one call.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/Speaker/CampPlusEmbedder.hpp"
#include "engine/Speaker/CampPlusModels.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/engine/Speaker/ScriptedCampPlusModels.hpp"

#include <gtest/gtest.h>

#include <fstream>

using tessaro::CampPlusModels;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

// The repository path the hub fixture serves; request counts are taken from URLs under it.
const std::string remote = "Norvale/campplus-coreml";

class CampPlusModelsTest : public hubtest::HubFixture {
protected:
    CampPlusModelsTest() { campplustest::registerOnce(); }

    // The model folder expected under the fixture's temporary data directory.
    fs::path folder() const { return temporary / "data" / "Tessaro" / "Models" / "campplus"; }
    void serveModels() {
        hub.serve(HubRepository(remote)
                      .bundle("CamPlusPreprocessor.mlmodelc", {"campplus-preprocessor", {}})
                      .bundle("CamPlusPlus.mlmodelc", {"campplus-network", {}}));
    }
    // Counts file fetches from the served repository, so an unchanged count shows that no download
    // happened.
    std::size_t fileRequests() const { return requestCount("/" + remote + "/resolve/"); }

    // Returns the ASRError text from loading `from`, or an empty string when loading succeeds.
    std::string loadFailure(const fs::path& from) {
        try {
            CampPlusModels::load(from);
        } catch (const tessaro::ASRError& error) {
            return error.what();
        }
        return {};
    }
};

}  // namespace

TEST_F(CampPlusModelsTest, PresenceNeedsBothCompiledBundles) {
    EXPECT_EQ(CampPlusModels::modelFolder(), folder());
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
    fs::create_directories(folder() / "CamPlusPlus.mlmodelc");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
    fs::create_directories(folder() / "CamPlusPreprocessor.mlmodelc");
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
    fs::remove_all(folder() / "CamPlusPlus.mlmodelc");
    // A package directory does not count: only two `.mlmodelc` bundles make the models present.
    fs::create_directories(folder() / "CamPlusPlus.mlpackage");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
}

TEST_F(CampPlusModelsTest, DownloadsOnlyWhenMissingOrForced) {
    serveModels();
    // With only the network bundle present the models count as missing, so the first call
    // downloads.
    fs::create_directories(folder() / "CamPlusPlus.mlmodelc");
    hubtest::ProgressLog progress;
    EXPECT_EQ(CampPlusModels::download(false, progress.handler(), noWait()), folder());
    EXPECT_EQ(linesWith("Downloading CAM++ models from HuggingFace...").size(), 1u);
    const auto fetched = fileRequests();
    EXPECT_GT(fetched, 0u);
    EXPECT_FALSE(progress.reports().empty());

    // Both bundles now exist, so no file is requested and the folder is reported as already
    // present.
    EXPECT_EQ(CampPlusModels::download(false, nullptr, noWait()), folder());
    EXPECT_EQ(fileRequests(), fetched);
    EXPECT_EQ(linesWith("CAM++ models already present at: " + folder().string()).size(), 1u);

    const auto stray = folder() / "stray.txt";
    std::ofstream(stray) << "old";
    // Forcing re-downloads even though the models exist, and removes files that are not part of
    // the repository.
    CampPlusModels::download(true, nullptr, noWait());
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_GT(fileRequests(), fetched);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));
}

TEST_F(CampPlusModelsTest, TheEmbedderDownloadsThenLoadsInOneCall) {
    serveModels();
    // A null progress handler is accepted.
    const auto embedder = tessaro::CampPlusEmbedder::load(nullptr, noWait());
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_EQ(linesWith("Loaded CAM++ speaker-embedding models").size(), 1u);
    EXPECT_EQ(embedder->embed(std::vector<float>(1600, 0.25f)).size(), 192u);
}

TEST_F(CampPlusModelsTest, LoadsEachModelCompiledOrPackagedWithItsComputeUnits) {
    const platform::ml::ScriptedFunction preprocessor{"campplus-preprocessor", {}};
    const platform::ml::ScriptedFunction network{"campplus-network", {}};
    const struct {
        const char* name;
        bool preprocessorPackaged;
        bool networkPackaged;
    } rows[] = {{"compiled", false, false}, {"packaged", true, true}, {"mixed-a", true, false}, {"mixed-b", false, true}};
    for (const auto& row : rows) {
        const auto from = temporary / row.name;
        if (row.preprocessorPackaged) {
            platform::ml::writeScriptedPackage(from / "CamPlusPreprocessor.mlpackage", preprocessor);
        } else {
            platform::ml::writeScriptedBundle(from / "CamPlusPreprocessor.mlmodelc", preprocessor);
        }
        // With only the preprocessor written, loading fails naming the network, whichever form the
        // preprocessor takes.
        EXPECT_EQ(loadFailure(from), "ASR processing failed: CAM++ model not found: CamPlusPlus") << row.name;
        if (row.networkPackaged) {
            platform::ml::writeScriptedPackage(from / "CamPlusPlus.mlpackage", network);
        } else {
            platform::ml::writeScriptedBundle(from / "CamPlusPlus.mlmodelc", network);
        }
        const auto models = CampPlusModels::load(from);
        // The preprocessor runs on CPU only and the network on CPU and GPU, whichever form each
        // came from.
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly) << row.name;
        EXPECT_EQ(models.model->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU) << row.name;
    }
    EXPECT_EQ(linesWith("Loaded CAM++ speaker-embedding models").size(), 4u);
    // With nothing present, the preprocessor is the model reported missing.
    EXPECT_EQ(loadFailure(temporary / "empty"), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    // A compiled package's temporary bundle is gone once loaded.
    for (const auto& entry : fs::directory_iterator(temporary / "tmp")) {
        // rfind at position 0 tests for the prefix, so no leftover compiled bundle may remain in
        // the temporary directory.
        EXPECT_EQ(entry.path().filename().string().rfind("tessaro-compiled-", 0), std::string::npos) << entry.path();
    }
}
