/*
 * Loads Nemotron 3 models from a loopback hub into a cache under a temporary data home. The tests
 * check that only the files a preset needs are downloaded, that a marker file records which
 * release the cache holds, that a cache without the current marker is wiped and refetched, and
 * that a failed load writes no marker. The fixture points the model registry at the hub, turns
 * offline mode off and redirects XDG_DATA_HOME, so downloads land inside the temporary folder.
 */
#include "engine/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "engine/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "tests/support/Nemotron3ScriptedModels.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::Nemotron3Config;
using tessaro::Nemotron3Models;

class Nemotron3ModelsHubTest : public ::testing::Test {
protected:
    Nemotron3ModelsHubTest() {
        // Registry state is global, so it is reset both before and after each test to keep the hub
        // URL from leaking into other tests.
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("XDG_DATA_HOME", (folder.path() / "data").string());
    }
    ~Nemotron3ModelsHubTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // By default the silence embedding is 512 floats of 0.5; a different size can be passed to
    // make loading fail.
    void serve(std::string silence = nemotron3test::floatBytes(std::vector<float>(512, 0.5F))) {
        const auto fast = Nemotron3Config::fast();
        const auto split = *Nemotron3Config::preset("fast32-split");
        testsupport::HubRepository repository("Norvale/nemotron-3-diarization-coreml");
        // The repository serves both the monolithic fast bundle and the split fast32 bundle, so a
        // test can tell which ones were actually requested.
        repository.bundle("monolithic/v2/" + fast.modelFileName, nemotron3test::monolithicFunction(fast))
            .bundle("split/" + split.modelFileName, nemotron3test::splitFunction(split))
            .file("learnable_sil_emb.bin", std::move(silence))
            .file("pre_encode_proj_t.bin", nemotron3test::floatBytes(nemotron3test::knownProjection()));
        hub.serve(repository);
    }

    Nemotron3Models loadFast() {
        return Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), std::nullopt, MLComputeUnits::cpuOnly,
                                                    nullptr);
    }

    fs::path cache() const { return folder.path() / "data" / "Tessaro" / "Models" / "nemotron-3-diarization"; }
    fs::path marker() const { return cache() / ".tessaro-nemotron3-weights"; }

    // Matches any request path containing the given substring.
    bool fetched(const std::string& part) const {
        const auto requests = hub.requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const auto& request) { return request.path.find(part) != std::string::npos; });
    }

    testsupport::TemporaryFolder folder;
    testsupport::ProcessEnvironment environment;
    testsupport::LoopbackHub hub;
};

TEST_F(Nemotron3ModelsHubTest, FetchesOnlyWhatIsMissingAndMarksTheVersion) {
    serve();
    loadFast();
    EXPECT_TRUE(fs::exists(cache() / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(cache() / "learnable_sil_emb.bin"));
    // The monolithic graph does not need the projection file, so it is not downloaded.
    EXPECT_FALSE(fs::exists(cache() / "pre_encode_proj_t.bin"));
    EXPECT_FALSE(fetched("split/"));
    // The marker holds the current release tag followed by a newline.
    EXPECT_EQ(platform::foundation::FileSystem::readFile(marker()), "ga-2026-09-23\n");

    const auto before = hub.requests().size();
    loadFast();
    // A second load with a current cache makes no requests at all.
    EXPECT_EQ(hub.requests().size(), before);

    const auto split = Nemotron3Models::loadFromHuggingFace(*Nemotron3Config::preset("fast32-split"), std::nullopt,
                                                            MLComputeUnits::cpuOnly, nullptr);
    EXPECT_TRUE(split.preEncodeProjection());
    EXPECT_TRUE(fetched("pre_encode_proj_t.bin"));
    const auto requests = hub.requests();
    // Loading the split preset adds the projection but does not download the silence file a second
    // time.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.path.find("learnable_sil_emb.bin") != std::string::npos &&
                                                       r.path.find("/resolve/") != std::string::npos; }),
              1);
}

TEST_F(Nemotron3ModelsHubTest, OnlyTheCurrentMarkerKeepsACache) {
    serve();
    testsupport::CapturedLog log{"Nemotron3Models"};
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"ga-2026-09-23  \n", std::nullopt},
        {std::nullopt, "Cached Nemotron 3 models are from an earlier release; replacing with ga-2026-09-23."},
        {"ga-2025-01-01\n", "Cached Nemotron 3 models are from ga-2025-01-01; replacing with ga-2026-09-23."},
    };
    for (const auto& [text, message] : cases) {
        fs::create_directories(cache());
        std::ofstream(cache() / "stale.txt") << "old";
        if (text) {
            std::ofstream(marker()) << *text;
        } else {
            fs::remove(marker());
        }
        loadFast();
        // stale.txt doubles as a probe: it survives only when the cache is kept.
        EXPECT_EQ(fs::exists(cache() / "stale.txt"), !message);
        const auto messages = log.messages();
        if (message) {
            EXPECT_NE(std::find(messages.begin(), messages.end(), *message), messages.end()) << *message;
        }
        fs::remove(cache() / "stale.txt");
    }
}

TEST_F(Nemotron3ModelsHubTest, AFailedLoadLeavesNoMarker) {
    // A 100-float silence file fails the size check after download.
    serve(nemotron3test::floatBytes(std::vector<float>(100, 0.5F)));
    try {
        loadFast();
        ADD_FAILURE() << "loaded";
    } catch (const tessaro::Nemotron3Error& error) {
        EXPECT_STREQ(error.what(), "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 100 "
                                   "floats, expected 512");
    }
    // With no marker written, the next load treats the cache as out of date and fetches it again.
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
