#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;
using tessaro::DudevaRerError;
using tessaro::DudevaRerResourceDownloader;
using tessaro::DudevaRerVariant;
using testsupport::HubAnswer;
using testsupport::HubRepository;
using testsupport::KokoroV3Release;

const std::string repositoryName = "Norvale/kokoro-82m-coreml";
const std::string flexible = "program main [FlexibleShapeInformation = tuple()]\n";



HubAnswer answer(std::string body, int status = 200) {
    HubAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The hub folder of one language group: current stage bundles and the
// vocabulary (the caller adds the group's voices).
void addHubFolder(HubRepository& repository, const std::string& folder) {
    for (const auto& name : tessaro::ModelNames::DudevaRer::requiredCoreMLModels()) {
        repository.file(folder + "/" + name + "/coremldata.bin", "compiled " + name);
        repository.file(folder + "/" + name + "/model.mil", flexible);
    }
    repository.file(folder + "/vocab.json", R"({"vocab": {"a": 1}})");
}

HubRepository kokoroRepository() {
    HubRepository repository(repositoryName);
    addHubFolder(repository, "ANE");
    repository.file("ANE/af_heart.bin", KokoroV3Release::voicePack(1));
    addHubFolder(repository, "ANE-zh");
    repository.file("ANE-zh/voices/zf_001.bin", KokoroV3Release::voicePack(2));
    repository.file("ANE-zh/g2pw/g2pw.mlmodelc/coremldata.bin", "g2pw");
    addHubFolder(repository, "ANE-ja");
    repository.file("ANE-ja/voices/jf_alpha.bin", KokoroV3Release::voicePack(3));
    repository.file("voices/bf_emma.json", KokoroV3Release::englishVoiceJson(4));
    return repository;
}

class DudevaRerResourceDownloaderTest : public ::testing::Test {
protected:
    DudevaRerResourceDownloaderTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        hub.serve(kokoroRepository());
    }
    ~DudevaRerResourceDownloaderTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    static std::string resolvePath(const std::string& path) { return "/" + repositoryName + "/resolve/main/" + path; }
    fs::path repoDirectory(DudevaRerVariant variant) const {
        return DudevaRerResourceDownloader::repositoryDirectory(variant, models.path());
    }
    // Every required name present (the bundles carrying the attribute), nothing fetched.
    void fillRepository(DudevaRerVariant variant) const {
        const auto folder = repoDirectory(variant);
        for (const auto& name :
             tessaro::ModelNames::getRequiredModelNames(tessaro::repo(variant), std::nullopt)) {
            if (name.ends_with(".mlmodelc")) {
                writeFileBytes(folder / name / "model.mil", flexible);
            } else {
                writeFileBytes(folder / name, "present");
            }
        }
    }
    std::string voiceNotFound(const std::string& voice, DudevaRerVariant variant) const {
        const auto& known = tessaro::knownVoices(variant);
        return DudevaRerError::voiceNotFound(voice, variant, std::vector<std::string>(known.begin(), known.end()))
            .what();
    }

    testsupport::TemporaryFolder home;
    testsupport::ProcessEnvironment environment;
    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder models;
    testsupport::CapturedLog log{"DudevaRerResourceDownloader"};
};

TEST_F(DudevaRerResourceDownloaderTest, RepositoryFoldersWithAndWithoutADirectory) {
    const std::vector<std::pair<DudevaRerVariant, std::string>> rows{
        {DudevaRerVariant::english, "kokoro-82m-coreml/ANE"}, {DudevaRerVariant::spanish, "kokoro-82m-coreml/ANE"},
        {DudevaRerVariant::french, "kokoro-82m-coreml/ANE"},  {DudevaRerVariant::mandarin, "kokoro-82m-coreml/ANE-zh"},
        {DudevaRerVariant::japanese, "kokoro-82m-coreml/ANE-ja"},
    };
    for (const auto& [variant, folder] : rows) {
        EXPECT_EQ(DudevaRerResourceDownloader::repositoryDirectory(variant, fs::path("/m")), fs::path("/m") / folder);
        EXPECT_EQ(DudevaRerResourceDownloader::repositoryDirectory(variant, std::nullopt),
                  home / "cache/tessaro/Models" / folder);
    }
}

TEST_F(DudevaRerResourceDownloaderTest, PresentFoldersAreFoundWithoutARequestAlsoOffline) {
    for (const auto variant : tessaro::allDudevaRerVariants) {
        SCOPED_TRACE(std::string(tessaro::rawValue(variant)));
        fillRepository(variant);
        for (const bool offline : {false, true}) {
            tessaro::HFClient::setOfflineMode(offline);
            EXPECT_EQ(DudevaRerResourceDownloader::ensureModels(variant, models.path()), repoDirectory(variant));
        }
        tessaro::HFClient::setOfflineMode(false);
        EXPECT_EQ(log.messages().back(), "Kokoro models (" + std::string(tessaro::rawValue(variant)) +
                                             ") found in cache at " + repoDirectory(variant).string());
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(DudevaRerResourceDownloaderTest, OneMissingNameFetchesTheWholeHubFolder) {
    fillRepository(DudevaRerVariant::mandarin);
    fs::remove_all(repoDirectory(DudevaRerVariant::mandarin) / "g2pw");
    const auto folder = DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::mandarin, models.path());
    EXPECT_TRUE(fs::exists(folder / "g2pw/g2pw.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(hub.requestsFor("/api/models/" + repositoryName + "/tree/main/ANE-zh").empty())
        << "the hub client lists the whole hub folder";
    EXPECT_EQ(log.messages().back(), "Downloading Kokoro models (mandarin) from HuggingFace...");

    tessaro::HFClient::setOfflineMode(true);
    fs::remove(folder / "vocab.json");
    const auto before = hub.requests().size();
    try {
        DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::mandarin, models.path());
        ADD_FAILURE() << "downloaded offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(DudevaRerResourceDownloaderTest, VoiceNamesAreSanitisedBeforeTheyReachTheDisk) {
    const auto folder = repoDirectory(DudevaRerVariant::english);
    hub.serve(resolvePath("ANE/afheart.bin"), answer(KokoroV3Release::voicePack(5)));
    hub.serve(resolvePath("ANE/af_heart.bin"), answer(KokoroV3Release::voicePack(6)));
    const std::vector<std::pair<std::string, std::string>> rows{
        {"af_heart!", "af_heart.bin"}, {"af heart", "afheart.bin"}, {"../af_heart", "af_heart.bin"}};
    for (const auto& [voice, file] : rows) {
        fs::remove_all(folder);
        EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack(voice, folder, DudevaRerVariant::english), folder / file);
    }
    // A name in Han characters is kept as it is (the hub answers 404 here).
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("心_01", folder, DudevaRerVariant::mandarin),
                 DudevaRerError);
    EXPECT_EQ(hub.requestsFor(resolvePath("ANE-zh/voices/心_01.bin")).size(), 1u);
    try {
        DudevaRerResourceDownloader::ensureVoicePack("!!!", folder, DudevaRerVariant::english);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::downloadFailed);
        EXPECT_EQ(error.payload(), "Invalid voice name: !!!");
    }
}

TEST_F(DudevaRerResourceDownloaderTest, VoicesComeFromTheirVariantsPlaces) {
    struct Row {
        std::string voice;
        DudevaRerVariant variant;
        std::string local;
        std::string remote;
        std::string bytes;
    };
    const std::vector<Row> rows{
        {"af_heart", DudevaRerVariant::english, "af_heart.bin", "ANE/af_heart.bin", KokoroV3Release::voicePack(1)},
        {"af_heart", DudevaRerVariant::spanish, "af_heart.bin", "ANE/af_heart.bin", KokoroV3Release::voicePack(1)},
        {"zf_001", DudevaRerVariant::mandarin, "voices/zf_001.bin", "ANE-zh/voices/zf_001.bin",
         KokoroV3Release::voicePack(2)},
        {"jf_alpha", DudevaRerVariant::japanese, "voices/jf_alpha.bin", "ANE-ja/voices/jf_alpha.bin",
         KokoroV3Release::voicePack(3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.voice);
        const auto folder = repoDirectory(row.variant);
        fs::remove_all(folder);
        const auto before = hub.requestsFor(resolvePath(row.remote)).size();
        EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack(row.voice, folder, row.variant), folder / row.local);
        EXPECT_EQ(readFileBytes(folder / row.local), row.bytes);
        EXPECT_EQ(hub.requestsFor(resolvePath(row.remote)).size(), before + 1);
        const auto messages = log.messages();
        EXPECT_EQ(messages.back(), "Downloaded voice pack '" + row.voice + "' (510 KB)");
    }
}

TEST_F(DudevaRerResourceDownloaderTest, AShortDirectAnswerFallsBackToTheJsonVoiceForEnglishOnly) {
    const auto english = repoDirectory(DudevaRerVariant::english);
    hub.serve(resolvePath("ANE/bf_emma.bin"), answer(std::string(522239, '\0')));
    const auto pack = DudevaRerResourceDownloader::ensureVoicePack("bf_emma", english, DudevaRerVariant::english);
    EXPECT_EQ(pack, english / "bf_emma.bin");
    EXPECT_EQ(readFileBytes(pack), KokoroV3Release::voicePack(4));
    const auto jsonBytes = KokoroV3Release::englishVoiceJson(4).size();
    EXPECT_EQ(log.messages().back(), "Converted voice pack 'bf_emma' from voices/bf_emma.json (" +
                                         std::to_string(jsonBytes / 1024) + " KB \u2192 510 KB)");

    hub.serve(resolvePath("ANE-zh/voices/zf_002.bin"), answer(std::string(522239, '\0')));
    const auto mandarin = repoDirectory(DudevaRerVariant::mandarin);
    try {
        DudevaRerResourceDownloader::ensureVoicePack("zf_002", mandarin, DudevaRerVariant::mandarin);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::voiceNotFound);
    }
    EXPECT_TRUE(hub.requestsFor(resolvePath("voices/zf_002.json")).empty());
    EXPECT_FALSE(fs::exists(mandarin / "voices/zf_002.bin"));
}

TEST_F(DudevaRerResourceDownloaderTest, MissingOrUndecodableVoicesAreNotFound) {
    const auto japanese = repoDirectory(DudevaRerVariant::japanese);
    try {
        DudevaRerResourceDownloader::ensureVoicePack("jf_nezumi!", japanese, DudevaRerVariant::japanese);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::voiceNotFound);
        EXPECT_EQ(error.payload(), "jf_nezumi!");
        EXPECT_EQ(error.available().size(), 5u);
        EXPECT_EQ(std::string(error.what()), voiceNotFound("jf_nezumi!", DudevaRerVariant::japanese));
    }
    const auto english = repoDirectory(DudevaRerVariant::english);
    hub.serve(resolvePath("voices/am_adam.json"), answer(R"({"1": [1, 2]})"));
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("am_adam", english, DudevaRerVariant::english),
                 DudevaRerError);
    hub.serve(resolvePath("voices/am_adam.json"), answer("gone", 500));
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("am_adam", english, DudevaRerVariant::english),
                 DudevaRerError);
    EXPECT_FALSE(fs::exists(english / "am_adam.bin"));
}

TEST_F(DudevaRerResourceDownloaderTest, PresentPacksOfTheRightSizeAreTrustedOthersFetchedAgain) {
    const auto folder = repoDirectory(DudevaRerVariant::english);
    writeFileBytes(folder / "af_heart.bin", std::string(522240, 'x'));
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english),
              folder / "af_heart.bin");
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), std::string(522240, 'x'));

    writeFileBytes(folder / "af_heart.bin", "short");
    try {
        DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english);
        ADD_FAILURE() << "fetched offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    EXPECT_TRUE(hub.requests().empty());
    tessaro::HFClient::setOfflineMode(false);
    DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english);
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), KokoroV3Release::voicePack(1));
}

TEST_F(DudevaRerResourceDownloaderTest, TheStoresCallsFromAnEmptyCacheThenWithoutRequests) {
    const auto folder = DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, std::nullopt);
    EXPECT_EQ(folder, home / "cache/tessaro/Models/kokoro-82m-coreml/ANE");
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), KokoroV3Release::voicePack(1));
    const auto emma = DudevaRerResourceDownloader::ensureVoicePack("bf_emma", folder, DudevaRerVariant::english);
    EXPECT_EQ(readFileBytes(emma), KokoroV3Release::voicePack(4));

    const auto before = hub.requests().size();
    EXPECT_EQ(DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, std::nullopt), folder);
    EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack("bf_emma", folder, DudevaRerVariant::english), emma);
    EXPECT_EQ(hub.requests().size(), before);
}

}  // namespace
