/*
 * Tests finding, downloading and loading the FSMN-VAD model pair through a local hub fixture.
 * Models count as present once both bundle folders exist. A download skips fetching when they are
 * present unless forced, and a forced download clears the folder first. Load accepts compiled
 * bundles or packages and gives each model its own compute units.
 */
#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "engine/VAD/Fsmn/FsmnVadManager.hpp"
#include "engine/VAD/Fsmn/FsmnVadModels.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/engine/VAD/Fsmn/ScriptedFsmnModels.hpp"

#include <gtest/gtest.h>

using tessaro::FsmnVadModels;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

const std::string remote = "Norvale/fsmn-vad-coreml";

class FsmnVadModelsTest : public hubtest::HubFixture {
protected:
    FsmnVadModelsTest() { fsmntest::registerOnce(); }

    // The folder that download returns and load reads from, under the fixture's temporary root.
    fs::path folder() const { return temporary / "data" / "Tessaro" / "Models" / "fsmn-vad"; }
    void serveModels() {
        hub.serve(HubRepository(remote)
                      .bundle("FsmnVadPreprocessor.mlmodelc", {"fsmn-preprocessor", {}})
                      .bundle("FsmnVad.mlmodelc", {"fsmn-scorer", {}}));
    }
    // Counts file requests to this repository, so an unchanged count proves a repeat download
    // fetched nothing.
    std::size_t fileRequests() const { return requestCount("/" + remote + "/resolve/"); }
};

}  // namespace

TEST_F(FsmnVadModelsTest, PresenceIsExistenceOnly) {
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder()));
    // An empty bundle folder counts as present; only both folders together count as models
    // existing.
    fs::create_directories(folder() / "FsmnVadPreprocessor.mlmodelc");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder()));
    fs::create_directories(folder() / "FsmnVad.mlmodelc");
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder()));
}

TEST_F(FsmnVadModelsTest, DownloadsOnlyWhenMissingOrForced) {
    serveModels();
    // Not forced, with the folder missing, so it fetches and returns the target folder.
    EXPECT_EQ(FsmnVadModels::download(false, nullptr, noWait()), folder());
    EXPECT_EQ(linesWith("Downloading FSMN-VAD models from HuggingFace...").size(), 1u);
    const auto fetched = fileRequests();
    EXPECT_GT(fetched, 0u);

    EXPECT_EQ(FsmnVadModels::download(false, nullptr, noWait()), folder());
    EXPECT_EQ(fileRequests(), fetched);
    EXPECT_EQ(linesWith("FSMN-VAD models already present at: " + folder().string()).size(), 1u);

    const auto stray = folder() / "stray.txt";
    // A stray file shows a forced download replaces the whole folder rather than writing over
    // files in place.
    std::ofstream(stray) << "old";
    FsmnVadModels::download(true, nullptr, noWait());
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_GT(fileRequests(), fetched);

    // The manager loads from the same folder, and all-zero audio yields no segments.
    const auto manager = tessaro::FsmnVadManager::load(nullptr, noWait());
    EXPECT_TRUE(manager->detect(std::vector<float>(16000, 0.0f)).empty());
}

TEST_F(FsmnVadModelsTest, LoadsCompiledOrPackagedModelsWithTheirComputeUnits) {
    const auto compiled = temporary / "compiled";
    platform::ml::writeScriptedBundle(compiled / "FsmnVadPreprocessor.mlmodelc", {"fsmn-preprocessor", {}});
    try {
        // Only the preprocessor exists, so loading must fail and name the missing scorer.
        FsmnVadModels::load(compiled);
        ADD_FAILURE() << "loaded without a scorer";
    } catch (const tessaro::ASRError& error) {
        EXPECT_STREQ(error.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    }
    platform::ml::writeScriptedBundle(compiled / "FsmnVad.mlmodelc", {"fsmn-scorer", {}});
    const auto models = FsmnVadModels::load(compiled);
    // The preprocessor runs on CPU only, while the scorer may also use the Neural Engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.scorer->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(linesWith("Loaded FSMN-VAD models").size(), 1u);

    const auto packaged = temporary / "packaged";
    platform::ml::writeScriptedPackage(packaged / "FsmnVadPreprocessor.mlpackage", {"fsmn-preprocessor", {}});
    platform::ml::writeScriptedPackage(packaged / "FsmnVad.mlpackage", {"fsmn-scorer", {}});
    const auto fromPackages = FsmnVadModels::load(packaged);
    EXPECT_TRUE(fromPackages.preprocessor && fromPackages.scorer);
    // The compiled bundles' temporary folders are gone once loaded.
    for (const auto& entry : fs::directory_iterator(temporary / "tmp")) {
        // rfind from position 0 tests for a prefix, so any leftover entry starting with
        // tessaro-compiled- fails.
        EXPECT_EQ(entry.path().filename().string().rfind("tessaro-compiled-", 0), std::string::npos) << entry.path();
    }
}
