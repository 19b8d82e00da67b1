/*
 * Tests how VadManager loads its model from a scripted hub. They check where the downloaded bundle
 * is stored, which log lines a successful load writes, how a hub result without the bundle becomes
 * a VadError, and that download errors pass through unwrapped. The fixture registers the scripted
 * model before each test. serveSilero publishes a repository whose bundle always answers 0.9, so a
 * loaded manager's first result shows the served model is in use.
 */
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/VAD/VadError.hpp"
#include "engine/VAD/VadManager.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"
#include "tests/engine/VAD/ScriptedSileroModel.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using tessaro::VadConfig;
using tessaro::VadError;
using tessaro::VadManager;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

const std::string remote = "Norvale/silero-vad-coreml";
const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// "<digits>.<two digits>s"
bool twoDecimalSeconds(const std::string& text) {
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || text.size() != dot + 4 || text.back() != 's') return false;
    const auto digits = [](const std::string& part) {
        // The char is cast to unsigned char so std::isdigit stays defined for bytes above 127.
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    return digits(text.substr(0, dot)) && digits(text.substr(dot + 1, 2));
}

class VadManagerLoadingTest : public hubtest::HubFixture {
protected:
    // Registering in the constructor means every test can serve the scripted model. The call_once
    // inside keeps it to one registration.
    VadManagerLoadingTest() { vadtest::ScriptedSileroModel::registerOnce(); }

    void serveSilero() {
        hub.serve(HubRepository(remote).bundle(bundle, vadtest::sileroFunction({{"probabilities", "0.9"}})));
    }
    // Expects exactly one success line and exactly one timing line, and requires the time after
    // the prefix to have two decimals.
    void expectLoadedLines() const {
        EXPECT_EQ(linesWith("VAD model loaded successfully").size(), 1u);
        const auto timing = linesWith("VAD system initialized in ");
        ASSERT_EQ(timing.size(), 1u);
        EXPECT_TRUE(twoDecimalSeconds(timing[0].substr(std::string("VAD system initialized in ").size())))
            << timing[0];
    }
};

}  // namespace

TEST_F(VadManagerLoadingTest, LoadsUnderTheCallersFolderPlusModels) {
    serveSilero();
    hubtest::ProgressLog progress;
    const auto base = temporary / "base";
    VadConfig config;
    config.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    VadManager manager(config, base, progress.handler(), noWait());
    EXPECT_TRUE(manager.isAvailable());
    // The bundle is stored under the caller's base folder in Models/silero-vad, with
    // coremldata.bin inside it.
    EXPECT_TRUE(fs::exists(base / "Models" / "silero-vad" / bundle / "coremldata.bin"));
    EXPECT_FALSE(progress.reports().empty());
    // An empty chunk still scores, returning the served 0.9.
    EXPECT_EQ(manager.processChunk({}).probability, 0.9f);
    expectLoadedLines();
}

TEST_F(VadManagerLoadingTest, LoadsUnderTheDataFolderByDefault) {
    serveSilero();
    // With no base folder given, the expected path shows the model is placed under the fixture's
    // data folder.
    VadManager manager(VadConfig::defaultConfig(), nullptr, noWait());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_TRUE(fs::exists(temporary / "data" / "Tessaro" / "Models" / "silero-vad" / bundle / "coremldata.bin"));
    expectLoadedLines();
}

TEST_F(VadManagerLoadingTest, AHubResultWithoutTheModelFails) {
    try {
        // The map holds only another bundle's name, so the lookup must throw modelLoadingFailed
        // with the short message and log the longer line once.
        VadManager::sileroModel({{"other.mlmodelc", nullptr}});
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.errorCase(), VadError::Case::modelLoadingFailed);
        EXPECT_STREQ(error.what(), "Failed to load VAD model");
    }
    EXPECT_EQ(linesWith("Failed to load VAD model from downloaded models").size(), 1u);
}

TEST_F(VadManagerLoadingTest, HubErrorsReachTheCallerUnchanged) {
    // Offline mode with nothing cached makes the hub refuse. Only a DownloadError passes; a
    // VadError means the error was wrapped.
    tessaro::HFClient::setOfflineMode(true);
    std::unique_ptr<VadManager> manager;
    try {
        manager = std::make_unique<VadManager>(VadConfig::defaultConfig(), temporary / "base", nullptr, noWait());
        ADD_FAILURE() << "loaded offline";
    } catch (const VadError& error) {
        ADD_FAILURE() << "wrapped: " << error.what();
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Tessaro offline mode: required models missing for silero-vad: " + bundle);
    }
    // The offline log names the exact folder searched, base/Models/silero-vad.
    EXPECT_EQ(linesWith("Offline mode: required models missing at " + (temporary / "base" / "Models" / "silero-vad").string())
                  .size(),
              1u);
    // Construction threw, so no manager exists and no initialization timing was logged.
    EXPECT_FALSE(manager);
    EXPECT_TRUE(linesWith("VAD system initialized").empty());
}
