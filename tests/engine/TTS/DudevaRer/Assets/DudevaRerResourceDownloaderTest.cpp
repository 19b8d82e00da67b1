/*
 * Tests DudevaRerResourceDownloader against a loopback hub that serves a small Kokoro repository
 * built by kokoroRepository. The repository holds stage bundles, voice packs and front-end G2P
 * assets in per-language folders. Each test gets a fresh fixture: the model registry is reset and
 * pointed at the hub, offline mode is off, HOME and XDG_CACHE_HOME point into a temporary folder,
 * and the downloader's log is captured. Tests first fill, damage or empty the local cache, then
 * call ensureModels, ensureVoicePack or one of the front-end ensure functions. They check the
 * returned path, the file bytes, the requests the hub recorded and the log lines. Offline mode is
 * switched on where a test must show that present files need no request and that missing ones
 * raise networkDisabled without reaching the hub.
 */
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"

#include "engine/ModelNames.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/DudevaRer/DudevaRerError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/KokoroStageProgram.hpp"
#include "tests/support/KokoroV3Release.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"
#include "tests/support/TinyMecabDictionary.hpp"

#include "StageBundleFiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// Hub repository id: resolvePath and the tree listing URLs are built from it, and the cache
// folders checked below end in its last component.
const std::string repositoryName = "Norvale/kokoro-82m-coreml";
// Program text written as model.mil into every plain bundle built by plainBundle.
const std::string flexible = testsupport::kokoro::stageProgram(true);
// The one stage bundle whose files a test can replace, through the tailFiles argument of
// addHubFolder.
const std::string tail = "KokoroTail_v2.mlmodelc";
// Fetched from ANE-ja/assets and expected under the Japanese variant's g2p folder; the Japanese
// tests compare each one byte for byte with the compiled dictionary.
const std::vector<std::string> japaneseFiles{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
// Each multilingual G2P bundle on the hub gets all five files, and the front-end test expects
// every one under models/kokoro.
const std::vector<std::string> multilingualBundleFiles{"coremldata.bin", "model.mil", "metadata.json",
                                                       "weights/weight.bin", "analytics/coremldata.bin"};

// The Japanese files as mecab-dict-index writes them, compiled once.
const fs::path& japaneseDictionary() {
    // Function-local statics are built on the first call and kept for the whole process, so every
    // test shares one folder and the mecab compile runs only once.
    static const testsupport::TemporaryFolder folder;
    // The lambda runs once, when the static is initialised; it writes the compiled files and then
    // the word list into the folder, and its true result only gives the static a value.
    static const bool compiled = [] {
        // A single-entry dictionary source; its compiled files become both the hub's ANE-ja assets
        // and the reference the Japanese tests compare against.
        testsupport::TinyMecabDictionary{"\u732b,1,1,100,名詞,ネコ,ネコ\n"}.compile(folder.path());
        testsupport::TinyMecabDictionary::write(folder / "ja_words.txt", "\u732b\n");
        return true;
    }();
    (void)compiled;
    return folder.path();
}

// The front end's assets: shared G2P models and lexicons at the top level,
// Mandarin and Japanese files under their language folders.
void addFrontEndAssets(HubRepository& repository) {
    // A name ending in .mlmodelc becomes a folder holding one coremldata.bin, and any other name
    // becomes a single file; each body is "g2p " plus the name, so the contents differ per model.
    for (const auto& name : tessaro::ModelNames::G2P::requiredModels()) {
        repository.file(name.ends_with(".mlmodelc") ? name + "/coremldata.bin" : name, "g2p " + name);
    }
    // The body names both the model and the file, so no two files on the hub have the same bytes.
    for (const auto& name : tessaro::ModelNames::MultilingualG2P::requiredModels()) {
        for (const auto& file : multilingualBundleFiles) repository.file(name + "/" + file, name + " " + file);
    }
    // Three top-level lexicon caches, each a one-word JSON object; us_lexicon_cache.json is the
    // one ensureEnglishLexicon fetches.
    for (const std::string name : {"us_lexicon_cache.json", "fr_lexicon_cache.json", "es_lexicon_cache.json"}) {
        repository.file(name, R"({"word": "w"})");
    }
    for (const std::string name : {"pinyin_phrases.bin", "pinyin_single.bin", "jieba_hmm_start.bin",
                                   "jieba_hmm_trans.bin", "jieba_hmm_emit.bin"}) {
        // Each asset is 2048 bytes, which is why the log lines below report "(2 KB)".
        repository.file("ANE-zh/assets/" + name, std::string(2048, 'p'));
    }
    // The g2pW text files; the g2pw.mlmodelc bundle that sits beside them is added in
    // kokoroRepository.
    repository.file("ANE-zh/g2pw/vocab.txt", "[PAD]\n");
    repository.file("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "\u884c\thang2\n");
    for (const auto& name : japaneseFiles) {
        // Copied from the compiled dictionary, so the hub serves real mecab files that pass the
        // Japanese validation.
        repository.file("ANE-ja/assets/" + name, readFileBytes(japaneseDictionary() / name));
    }
}

// Builds a single answer for a per-path hub.serve override; the status defaults to 200, so only
// failing answers need to pass one.
HubAnswer answer(std::string body, int status = 200) {
    HubAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// A current bundle whose program names no weights.
stagebundles::BundleFiles plainBundle(const std::string& name) {
    // Each bundle's coremldata.bin names its bundle, so bundles differ in content even though they
    // share the same model.mil.
    return {{"coremldata.bin", "compiled " + name}, {"model.mil", flexible}};
}

// The hub folder of one language group: current stage bundles and the
// vocabulary (the caller adds the group's voices).
void addHubFolder(HubRepository& repository, const std::string& folder,
                  const std::optional<stagebundles::BundleFiles>& tailFiles) {
    // Every required CoreML model gets a bundle in the folder, and only the tail takes tailFiles
    // when some are given. For example, addHubFolder(repository, "ANE", files) puts those files
    // under ANE/KokoroTail_v2.mlmodelc and plain bundles everywhere else.
    for (const auto& name : tessaro::ModelNames::DudevaRer::requiredCoreMLModels()) {
        stagebundles::addBundle(repository, folder + "/" + name,
                                name == tail && tailFiles ? *tailFiles : plainBundle(name));
    }
    // Each language folder also carries a minimal vocab.json; removing it locally is enough to
    // make a folder incomplete.
    repository.file(folder + "/vocab.json", R"({"vocab": {"a": 1}})");
}

// `englishTail`: the files of the "ANE" folder's tail bundle, when not plain.
HubRepository kokoroRepository(const std::optional<stagebundles::BundleFiles>& englishTail = std::nullopt) {
    // English, Spanish and French share the ANE folder, and Mandarin and Japanese use ANE-zh and
    // ANE-ja. Voice packs 1 to 4 have distinct bytes, so assertions can tell which one landed on
    // disk.
    HubRepository repository(repositoryName);
    addHubFolder(repository, "ANE", englishTail);
    // English-side voices sit at the top of their folder, while the Mandarin and Japanese ones sit
    // under voices/.
    repository.file("ANE/af_heart.bin", KokoroV3Release::voicePack(1));
    addHubFolder(repository, "ANE-zh", std::nullopt);
    repository.file("ANE-zh/voices/zf_001.bin", KokoroV3Release::voicePack(2));
    stagebundles::addBundle(repository, "ANE-zh/g2pw/g2pw.mlmodelc", plainBundle("g2pw.mlmodelc"));
    addHubFolder(repository, "ANE-ja", std::nullopt);
    repository.file("ANE-ja/voices/jf_alpha.bin", KokoroV3Release::voicePack(3));
    // Only the JSON form of bf_emma is added, at the repository root, and no ANE/bf_emma.bin
    // exists. Fetching this voice therefore exercises the JSON conversion path.
    repository.file("voices/bf_emma.json", KokoroV3Release::englishVoiceJson(4));
    addFrontEndAssets(repository);
    return repository;
}

// Members are built in declaration order before the constructor body runs, so the hub already
// exists when the registry is pointed at its URL. The destructor switches offline mode back off
// and resets the registry, so a test that ends offline does not carry that into the next one.
class DudevaRerResourceDownloaderTest : public ::testing::Test {
protected:
    DudevaRerResourceDownloaderTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        // The default cache root comes from these variables: with no models folder given, paths
        // resolve under home/cache/tessaro/Models, as the folder test shows.
        environment.set("HOME", home.path().string());
        environment.set("XDG_CACHE_HOME", (home / "cache").string());
        // The default repository; a test may serve another repository or add per-path answers that
        // replace single files.
        hub.serve(kokoroRepository());
    }
    ~DudevaRerResourceDownloaderTest() override {
        tessaro::HFClient::setOfflineMode(false);
        tessaro::ModelRegistry::resetForTesting();
    }

    // URL path of a single-file fetch on the main branch, used both to count requests per file and
    // to override one file's answer.
    static std::string resolvePath(const std::string& path) { return "/" + repositoryName + "/resolve/main/" + path; }
    fs::path repoDirectory(DudevaRerVariant variant) const {
        return DudevaRerResourceDownloader::repositoryDirectory(variant, models.path());
    }
    // Every required name present (the bundles carrying the attribute), nothing fetched.
    void fillRepository(DudevaRerVariant variant) const {
        // Writes every name getRequiredModelNames reports: .mlmodelc names become plain bundles
        // and the rest become placeholder files, so ensureModels has nothing to fetch.
        const auto folder = repoDirectory(variant);
        for (const auto& name :
             tessaro::ModelNames::getRequiredModelNames(tessaro::repo(variant), std::nullopt)) {
            if (name.ends_with(".mlmodelc")) {
                stagebundles::writeBundle(folder / name, plainBundle(name));
            } else {
                writeFileBytes(folder / name, "present");
            }
        }
    }
    std::string voiceNotFound(const std::string& voice, DudevaRerVariant variant) const {
        // Builds the message a voiceNotFound error carries for this variant's known voices, so a
        // test can compare the whole what() string.
        const auto& known = tessaro::knownVoices(variant);
        return DudevaRerError::voiceNotFound(voice, variant, std::vector<std::string>(known.begin(), known.end()))
            .what();
    }

    testsupport::TemporaryFolder home;
    testsupport::ProcessEnvironment environment;
    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder models;
    // Collects the messages logged under this category; the tests read messages().back() for the
    // latest line.
    testsupport::CapturedLog log{"DudevaRerResourceDownloader"};
};

TEST_F(DudevaRerResourceDownloaderTest, RepositoryFoldersWithAndWithoutADirectory) {
    // English, Spanish and French map to the same ANE folder, and Mandarin and Japanese each have
    // their own folder.
    const std::vector<std::pair<DudevaRerVariant, std::string>> rows{
        {DudevaRerVariant::english, "kokoro-82m-coreml/ANE"}, {DudevaRerVariant::spanish, "kokoro-82m-coreml/ANE"},
        {DudevaRerVariant::french, "kokoro-82m-coreml/ANE"},  {DudevaRerVariant::mandarin, "kokoro-82m-coreml/ANE-zh"},
        {DudevaRerVariant::japanese, "kokoro-82m-coreml/ANE-ja"},
    };
    for (const auto& [variant, folder] : rows) {
        EXPECT_EQ(DudevaRerResourceDownloader::repositoryDirectory(variant, fs::path("/m")), fs::path("/m") / folder);
        // With no models folder, the path falls under the XDG cache root set by the fixture rather
        // than under /m.
        EXPECT_EQ(DudevaRerResourceDownloader::repositoryDirectory(variant, std::nullopt),
                  home / "cache/tessaro/Models" / folder);
    }
}

TEST_F(DudevaRerResourceDownloaderTest, PresentFoldersAreFoundWithoutARequestAlsoOffline) {
    // Each variant's folder is filled and then looked up twice, online and offline, and both
    // lookups must return the same folder.
    for (const auto variant : tessaro::allDudevaRerVariants) {
        SCOPED_TRACE(std::string(tessaro::rawValue(variant)));
        fillRepository(variant);
        for (const bool offline : {false, true}) {
            tessaro::HFClient::setOfflineMode(offline);
            EXPECT_EQ(DudevaRerResourceDownloader::ensureModels(variant, models.path()), repoDirectory(variant));
        }
        // Offline mode is switched back off so the next variant's first lookup runs online again.
        tessaro::HFClient::setOfflineMode(false);
        EXPECT_EQ(log.messages().back(), "Kokoro models (" + std::string(tessaro::rawValue(variant)) +
                                             ") found in cache at " + repoDirectory(variant).string());
    }
    // Across every variant and both modes the hub saw no request at all, so a complete folder is
    // judged from the disk alone.
    EXPECT_TRUE(hub.requests().empty());
}

// The hub places a bundle's files one at a time, so a download cut short
// leaves a bundle that is there but not whole; a file too short for the
// records its program names is fetched again too.
TEST_F(DudevaRerResourceDownloaderTest, ABundleNotWholeIsFetchedAgain) {
    // The tail files are served by the hub as well, so a fetch after damage brings back exactly
    // these bytes.
    const auto tailFiles = stagebundles::stageBundle(true);
    hub.serve(kokoroRepository(tailFiles));
    const auto folder = repoDirectory(DudevaRerVariant::english);
    for (const auto& row : stagebundles::gapRows) {
        SCOPED_TRACE(row.name);
        // The whole folder is rewritten each round, so only the tail carries this row's defect.
        fillRepository(DudevaRerVariant::english);
        // withGap applies this row's defect to the tail files; the gap rows are defined elsewhere
        // in the test support.
        stagebundles::writeBundle(folder / tail, stagebundles::withGap(tailFiles, row.gap));
        EXPECT_EQ(DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, models.path()), folder);
        // The last log line is the download message rather than the found-in-cache one, which
        // shows the damaged bundle was not accepted.
        EXPECT_EQ(log.messages().back(), "Downloading Kokoro models (english) from HuggingFace...");
        // After the fetch, the tail on disk summarises the same as the hub's copy.
        EXPECT_EQ(stagebundles::summary(stagebundles::readBundle(folder / tail)), stagebundles::summary(tailFiles));
    }
}

TEST_F(DudevaRerResourceDownloaderTest, OneMissingNameFetchesTheWholeHubFolder) {
    fillRepository(DudevaRerVariant::mandarin);
    // Removing g2pw leaves a single required name missing, and that is enough to trigger a fetch.
    fs::remove_all(repoDirectory(DudevaRerVariant::mandarin) / "g2pw");
    const auto folder = DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::mandarin, models.path());
    EXPECT_TRUE(fs::exists(folder / "g2pw/g2pw.mlmodelc/coremldata.bin"));
    // The fetch lists the whole ANE-zh tree rather than asking for the missing files alone.
    EXPECT_FALSE(hub.requestsFor("/api/models/" + repositoryName + "/tree/main/ANE-zh").empty())
        << "the hub client lists the whole hub folder";
    EXPECT_EQ(log.messages().back(), "Downloading Kokoro models (mandarin) from HuggingFace...");

    tessaro::HFClient::setOfflineMode(true);
    // With vocab.json missing, the folder is incomplete again, and this time the mode is offline.
    fs::remove(folder / "vocab.json");
    const auto before = hub.requests().size();
    try {
        DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::mandarin, models.path());
        ADD_FAILURE() << "downloaded offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    // The refusal happens before any request, so the hub's count is unchanged.
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(DudevaRerResourceDownloaderTest, VoiceNamesAreSanitisedBeforeTheyReachTheDisk) {
    const auto folder = repoDirectory(DudevaRerVariant::english);
    // Distinct packs (5 and 6) are served for the two names that sanitising can produce, so the
    // bytes show which name was used.
    hub.serve(resolvePath("ANE/afheart.bin"), answer(KokoroV3Release::voicePack(5)));
    hub.serve(resolvePath("ANE/af_heart.bin"), answer(KokoroV3Release::voicePack(6)));
    const std::vector<std::pair<std::string, std::string>> rows{
        {"af_heart!", "af_heart.bin"}, {"af heart", "afheart.bin"}, {"../af_heart", "af_heart.bin"}};
    for (const auto& [voice, file] : rows) {
        // The folder is cleared each round, so every row goes through a fresh download.
        fs::remove_all(folder);
        EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack(voice, folder, DudevaRerVariant::english), folder / file);
    }
    // A name in Han characters is kept as it is (the hub answers 404 here).
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("心_01", folder, DudevaRerVariant::mandarin),
                 DudevaRerError);
    // The Han name reaches the hub unchanged, in exactly one request, and the hub's 404 turns into
    // the DudevaRerError expected above.
    EXPECT_EQ(hub.requestsFor(resolvePath("ANE-zh/voices/心_01.bin")).size(), 1u);
    try {
        DudevaRerResourceDownloader::ensureVoicePack("!!!", folder, DudevaRerVariant::english);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::downloadFailed);
        // A name that sanitises to nothing fails as downloadFailed before any fetch, and the
        // payload keeps the original text.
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
    // Spanish takes af_heart from the English ANE folder. Mandarin and Japanese packs live under
    // voices/, both locally and on the hub.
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
        // Clearing the folder forces a download, so exactly one new request to the remote path is
        // expected.
        fs::remove_all(folder);
        const auto before = hub.requestsFor(resolvePath(row.remote)).size();
        EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack(row.voice, folder, row.variant), folder / row.local);
        EXPECT_EQ(readFileBytes(folder / row.local), row.bytes);
        EXPECT_EQ(hub.requestsFor(resolvePath(row.remote)).size(), before + 1);
        const auto messages = log.messages();
        // A voice pack is 522240 bytes, and 522240 / 1024 = 510, which gives the "510 KB" in the
        // message.
        EXPECT_EQ(messages.back(), "Downloaded voice pack '" + row.voice + "' (510 KB)");
    }
}

TEST_F(DudevaRerResourceDownloaderTest, AShortDirectAnswerFallsBackToTheJsonVoiceForEnglishOnly) {
    const auto english = repoDirectory(DudevaRerVariant::english);
    // 522239 bytes is one short of a full 522240-byte pack, so the direct answer is rejected and
    // English falls back to voices/bf_emma.json.
    hub.serve(resolvePath("ANE/bf_emma.bin"), answer(std::string(522239, '\0')));
    const auto pack = DudevaRerResourceDownloader::ensureVoicePack("bf_emma", english, DudevaRerVariant::english);
    EXPECT_EQ(pack, english / "bf_emma.bin");
    EXPECT_EQ(readFileBytes(pack), KokoroV3Release::voicePack(4));
    const auto jsonBytes = KokoroV3Release::englishVoiceJson(4).size();
    // The source size uses integer division: a JSON of, say, 3000 bytes is reported as 2 KB,
    // followed by the 510 KB pack it became.
    EXPECT_EQ(log.messages().back(), "Converted voice pack 'bf_emma' from voices/bf_emma.json (" +
                                         std::to_string(jsonBytes / 1024) + " KB \u2192 510 KB)");

    hub.serve(resolvePath("ANE-zh/voices/zf_002.bin"), answer(std::string(522239, '\0')));
    const auto mandarin = repoDirectory(DudevaRerVariant::mandarin);
    try {
        DudevaRerResourceDownloader::ensureVoicePack("zf_002", mandarin, DudevaRerVariant::mandarin);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        // For Mandarin the short answer ends as voiceNotFound: the JSON location is never asked
        // and no partial pack is left behind.
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::voiceNotFound);
    }
    EXPECT_TRUE(hub.requestsFor(resolvePath("voices/zf_002.json")).empty());
    EXPECT_FALSE(fs::exists(mandarin / "voices/zf_002.bin"));
}

TEST_F(DudevaRerResourceDownloaderTest, MissingOrUndecodableVoicesAreNotFound) {
    const auto japanese = repoDirectory(DudevaRerVariant::japanese);
    try {
        // jf_nezumi! is not on the hub; the payload keeps the name as it was given, and the
        // available list holds five known Japanese voices.
        DudevaRerResourceDownloader::ensureVoicePack("jf_nezumi!", japanese, DudevaRerVariant::japanese);
        ADD_FAILURE() << "no error";
    } catch (const DudevaRerError& error) {
        EXPECT_EQ(error.errorCase(), DudevaRerError::Case::voiceNotFound);
        EXPECT_EQ(error.payload(), "jf_nezumi!");
        EXPECT_EQ(error.available().size(), 5u);
        EXPECT_EQ(std::string(error.what()), voiceNotFound("jf_nezumi!", DudevaRerVariant::japanese));
    }
    const auto english = repoDirectory(DudevaRerVariant::english);
    // No ANE/am_adam.bin exists, so the JSON fallback is reached; this body is JSON but does not
    // decode to a voice, and the call throws.
    hub.serve(resolvePath("voices/am_adam.json"), answer(R"({"1": [1, 2]})"));
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("am_adam", english, DudevaRerVariant::english),
                 DudevaRerError);
    // A server error on the JSON fallback also ends in DudevaRerError, and neither failure leaves
    // a pack on disk.
    hub.serve(resolvePath("voices/am_adam.json"), answer("gone", 500));
    EXPECT_THROW(DudevaRerResourceDownloader::ensureVoicePack("am_adam", english, DudevaRerVariant::english),
                 DudevaRerError);
    EXPECT_FALSE(fs::exists(english / "am_adam.bin"));
}

TEST_F(DudevaRerResourceDownloaderTest, PresentPacksOfTheRightSizeAreTrustedOthersFetchedAgain) {
    const auto folder = repoDirectory(DudevaRerVariant::english);
    // A file of exactly 522240 bytes counts as a full pack, and offline mode shows it is returned
    // without any fetch.
    writeFileBytes(folder / "af_heart.bin", std::string(522240, 'x'));
    tessaro::HFClient::setOfflineMode(true);
    EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english),
              folder / "af_heart.bin");
    // The placeholder bytes are untouched, so the file's contents were not checked beyond its
    // size.
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), std::string(522240, 'x'));

    // A pack of the wrong size is fetched again, which fails offline with networkDisabled before
    // any request.
    writeFileBytes(folder / "af_heart.bin", "short");
    try {
        DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english);
        ADD_FAILURE() << "fetched offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    EXPECT_TRUE(hub.requests().empty());
    tessaro::HFClient::setOfflineMode(false);
    // Back online, the refetch replaces the short file with the hub's pack 1.
    DudevaRerResourceDownloader::ensureVoicePack("af_heart", folder, DudevaRerVariant::english);
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), KokoroV3Release::voicePack(1));
}

TEST_F(DudevaRerResourceDownloaderTest, TheStoresCallsFromAnEmptyCacheThenWithoutRequests) {
    // Starting from an empty default cache, ensureModels fetches the whole ANE folder, so
    // af_heart.bin arrives with it.
    const auto folder = DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, std::nullopt);
    EXPECT_EQ(folder, home / "cache/tessaro/Models/kokoro-82m-coreml/ANE");
    EXPECT_EQ(readFileBytes(folder / "af_heart.bin"), KokoroV3Release::voicePack(1));
    // bf_emma exists only as JSON on the hub, so this call goes through the conversion path.
    const auto emma = DudevaRerResourceDownloader::ensureVoicePack("bf_emma", folder, DudevaRerVariant::english);
    EXPECT_EQ(readFileBytes(emma), KokoroV3Release::voicePack(4));

    const auto before = hub.requests().size();
    EXPECT_EQ(DudevaRerResourceDownloader::ensureModels(DudevaRerVariant::english, std::nullopt), folder);
    EXPECT_EQ(DudevaRerResourceDownloader::ensureVoicePack("bf_emma", folder, DudevaRerVariant::english), emma);
    // The second round finds the folder and the converted pack in place and makes no new request.
    EXPECT_EQ(hub.requests().size(), before);
}

using AssetError = tessaro::AssetDownloader::Error;

std::string invalidResponse(const std::string& description, int status) {
    // Gives the what() text of an invalidResponse error, since the degraded-asset log lines embed
    // that text.
    return AssetError::invalidResponse(description, status).what();
}

TEST_F(DudevaRerResourceDownloaderTest, FrontEndAssetsFromAnEmptyCacheThenWithoutRequestsOrInfo) {
    const auto shared = models / "kokoro";
    const auto zh = repoDirectory(DudevaRerVariant::mandarin);
    const auto ja = repoDirectory(DudevaRerVariant::japanese);
    // Runs every front-end ensure call in one fixed order; the second run checks that a warm cache
    // makes no request and logs nothing.
    const auto fetchAll = [&] {
        // Lexicons first: the hub client's whole transfer brings top-level JSON files too.
        EXPECT_EQ(DudevaRerResourceDownloader::ensureLexiconCache("fr_lexicon_cache.json", models.path()),
                  shared / "fr_lexicon_cache.json");
        EXPECT_EQ(DudevaRerResourceDownloader::ensureEnglishLexicon(models.path()), shared);
        DudevaRerResourceDownloader::ensureG2PAssets(models.path());
        DudevaRerResourceDownloader::ensureMultilingualG2PAssets(models.path());
        EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2P(zh), zh / "g2p");
        EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinJiebaHmm(zh), zh / "g2p");
        EXPECT_EQ(DudevaRerResourceDownloader::ensureJapaneseG2P(ja), ja / "g2p");
    };
    fetchAll();
    // Checks the top-level path for each shared G2P model, which for a bundle is its folder.
    for (const auto& name : tessaro::ModelNames::G2P::requiredModels()) EXPECT_TRUE(fs::exists(shared / name)) << name;
    for (const auto& name : tessaro::ModelNames::MultilingualG2P::requiredModels()) {
        for (const auto& file : multilingualBundleFiles) EXPECT_TRUE(fs::exists(shared / name / file)) << file;
    }
    EXPECT_TRUE(fs::exists(shared / "us_lexicon_cache.json"));
    EXPECT_EQ(readFileBytes(zh / "g2p/jieba_hmm_emit.bin"), std::string(2048, 'p'));
    for (const auto& name : japaneseFiles) {
        EXPECT_EQ(readFileBytes(ja / "g2p" / name), readFileBytes(japaneseDictionary() / name)) << name;
    }
    const auto messages = log.messages();
    const auto has = [&](const std::string& line) {
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    };
    EXPECT_TRUE(has("Downloading shared kokoro G2P assets from HuggingFace..."));
    EXPECT_TRUE(has("Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace..."));
    // The lexicon download line ends with a single ellipsis character, not three dots.
    EXPECT_TRUE(has("Downloading us_lexicon_cache.json\u2026"));
    EXPECT_TRUE(has("Cached us_lexicon_cache.json at " + (shared / "us_lexicon_cache.json").string()));
    EXPECT_TRUE(has("Downloading Mandarin G2P asset 'pinyin_phrases.bin' from "
                    "Norvale/kokoro-82m-coreml/ANE-zh/assets/..."));
    EXPECT_TRUE(has("Downloading jieba HMM asset 'jieba_hmm_start.bin' from "
                    "Norvale/kokoro-82m-coreml/ANE-zh/assets/..."));
    EXPECT_TRUE(has("Cached jieba_hmm_start.bin (2 KB)"));
    EXPECT_TRUE(has("Downloading Japanese G2P asset 'matrix.bin' from Norvale/kokoro-82m-coreml/ANE-ja/assets/..."));
    const auto decoder = std::find(messages.begin(), messages.end(),
                                   "Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace...");
    const auto encoder = std::find(messages.begin(), messages.end(),
                                   "Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace...");
    // The decoder's download line is logged before the encoder's, matching their ascending name
    // order.
    EXPECT_LT(decoder, encoder) << "sorted ascending";

    const auto requests = hub.requests().size();
    const auto lines = log.messages().size();
    fetchAll();
    EXPECT_EQ(hub.requests().size(), requests);
    // The second run adds neither requests nor log lines; on failure the message shows the last
    // line logged.
    EXPECT_EQ(log.messages().size(), lines) << log.messages().back();
}

TEST_F(DudevaRerResourceDownloaderTest, MandarinDictionariesFetchOnlyWhatIsMissingAndPassFailuresOn) {
    const auto zh = repoDirectory(DudevaRerVariant::mandarin);
    // The file already present is skipped; only the missing one is requested, once.
    writeFileBytes(zh / "g2p/pinyin_phrases.bin", "present");
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2P(zh), zh / "g2p");
    EXPECT_TRUE(hub.requestsFor(resolvePath("ANE-zh/assets/pinyin_phrases.bin")).empty());
    EXPECT_EQ(hub.requestsFor(resolvePath("ANE-zh/assets/pinyin_single.bin")).size(), 1u);
    EXPECT_EQ(log.messages().back(), "Cached pinyin_single.bin (2 KB)");

    fs::remove(zh / "g2p/pinyin_phrases.bin");
    fs::remove(zh / "g2p/pinyin_single.bin");
    // With both files gone and the first one answering 404, the error carries the asset's
    // description and the status.
    hub.serve(resolvePath("ANE-zh/assets/pinyin_phrases.bin"), answer("missing", 404));
    try {
        DudevaRerResourceDownloader::ensureMandarinG2P(zh);
        ADD_FAILURE() << "no error";
    } catch (const AssetError& error) {
        EXPECT_EQ(error.description(), "Mandarin G2P asset pinyin_phrases.bin");
        EXPECT_EQ(error.statusCode(), 404);
    }
    // The single-syllable file was not requested again, so the fetch stops at the first failure,
    // and the failed file is not left behind.
    EXPECT_EQ(hub.requestsFor(resolvePath("ANE-zh/assets/pinyin_single.bin")).size(), 1u) << "not tried";
    EXPECT_FALSE(fs::exists(zh / "g2p/pinyin_phrases.bin"));
}

TEST_F(DudevaRerResourceDownloaderTest, OptionalAssetsDegradeWithTheirMessage) {
    const auto zh = repoDirectory(DudevaRerVariant::mandarin);
    // The transition table failing makes the whole HMM optional asset absent: the call returns
    // nullopt instead of throwing.
    hub.serve(resolvePath("ANE-zh/assets/jieba_hmm_trans.bin"), answer("missing", 404));
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinJiebaHmm(zh), std::nullopt);
    EXPECT_TRUE(fs::exists(zh / "g2p/jieba_hmm_start.bin"));
    // The start table, fetched before the failure, stays on disk, while the emission table after
    // it is never requested.
    EXPECT_TRUE(hub.requestsFor(resolvePath("ANE-zh/assets/jieba_hmm_emit.bin")).empty());
    EXPECT_EQ(log.messages().back(), "Jieba HMM asset 'jieba_hmm_trans.bin' unavailable (" +
                                         invalidResponse("jieba HMM asset jieba_hmm_trans.bin", 404) +
                                         "); HMM segmentation disabled.");

    // Both texts present, no bundle: nothing fetched.
    writeFileBytes(zh / "g2pw/vocab.txt", "v");
    writeFileBytes(zh / "g2pw/POLYPHONIC_CHARS.txt", "p");
    const auto before = hub.requests().size();
    // With both text files present and no bundle folder, nothing is fetched and Mandarin degrades
    // to dictionary-only.
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_EQ(hub.requests().size(), before);
    EXPECT_EQ(log.messages().back(), "g2pW CoreML bundle missing at " + (zh / "g2pw/g2pw.mlmodelc").string() +
                                         " \u2014 Mandarin G2P will run dict-only");
    // An empty bundle directory is enough for the g2pW folder to be returned.
    fs::create_directories(zh / "g2pw/g2pw.mlmodelc");
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2pw(zh), zh / "g2pw");

    fs::remove(zh / "g2pw/vocab.txt");
    // The missing vocabulary answers 500 and degrades the same way, with the invalidResponse text
    // inside the log line.
    hub.serve(resolvePath("ANE-zh/g2pw/vocab.txt"), answer("down", 500));
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2pw(zh), std::nullopt);
    EXPECT_EQ(log.messages().back(), "g2pW asset 'vocab.txt' unavailable (" +
                                         invalidResponse("Mandarin g2pW asset vocab.txt", 500) +
                                         ") \u2014 Mandarin G2P will run dict-only");

    // A file where the folder belongs.
    writeFileBytes(models / "blocked", "file");
    // The two optional assets log the failure to create their folder and return nullopt, while the
    // required Mandarin dictionaries throw.
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinJiebaHmm(models / "blocked"), std::nullopt);
    EXPECT_TRUE(log.messages().back().starts_with("Could not create jieba HMM cache dir: ")) << log.messages().back();
    EXPECT_EQ(DudevaRerResourceDownloader::ensureMandarinG2pw(models / "blocked"), std::nullopt);
    EXPECT_TRUE(log.messages().back().starts_with("g2pW assets unavailable (could not create cache dir: "));
    EXPECT_THROW(DudevaRerResourceDownloader::ensureMandarinG2P(models / "blocked"), std::exception);

    hub.serve(resolvePath("us_lexicon_cache.json"), answer("missing", 404));
    // A 404 on the English lexicon returns nullopt, logs the BART-only fallback, and leaves no
    // file behind.
    EXPECT_EQ(DudevaRerResourceDownloader::ensureEnglishLexicon(models.path()), std::nullopt);
    EXPECT_EQ(log.messages().back(), "English lexicon cache unavailable (" +
                                         invalidResponse("us_lexicon_cache.json", 404) +
                                         ") \u2014 falling back to BART G2P only");
    EXPECT_FALSE(fs::exists(models / "kokoro/us_lexicon_cache.json"));
}

TEST_F(DudevaRerResourceDownloaderTest, JapaneseFilesAreValidatedOnEveryCallAndRejectedOnesFetchedAgain) {
    const auto ja = repoDirectory(DudevaRerVariant::japanese);
    const auto g2p = ja / "g2p";
    for (const auto& name : japaneseFiles) writeFileBytes(g2p / name, readFileBytes(japaneseDictionary() / name));
    const auto matrix = readFileBytes(japaneseDictionary() / "matrix.bin");
    // matrix.bin is written one byte short so that it fails validation while every other file
    // passes.
    writeFileBytes(g2p / "matrix.bin", matrix.substr(0, matrix.size() - 1));
    EXPECT_EQ(DudevaRerResourceDownloader::ensureJapaneseG2P(ja), g2p);
    EXPECT_EQ(readFileBytes(g2p / "matrix.bin"), matrix);
    // The only request of the call is for matrix.bin; the other four cached files were validated
    // and kept.
    EXPECT_EQ(hub.requests().size(), 1u);
    const auto messages = log.messages();
    const auto rejected = std::find_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.starts_with("Cached Japanese G2P asset 'matrix.bin' rejected (") &&
               line.ends_with("); re-downloading");
    });
    EXPECT_NE(rejected, messages.end());

    // A fresh file is not validated; the next call rejects it.
    fs::remove(g2p / "unk.dic");
    // The answers are served in order: the first fetch gets junk and the second gets the real
    // dictionary.
    hub.serve(resolvePath("ANE-ja/assets/unk.dic"),
              std::vector<HubAnswer>{answer("not a dictionary"), answer(readFileBytes(japaneseDictionary() / "unk.dic"))});
    EXPECT_EQ(DudevaRerResourceDownloader::ensureJapaneseG2P(ja), g2p);
    // The fresh download is kept as it is, even though it is junk.
    EXPECT_EQ(readFileBytes(g2p / "unk.dic"), "not a dictionary");
    DudevaRerResourceDownloader::ensureJapaneseG2P(ja);
    EXPECT_EQ(readFileBytes(g2p / "unk.dic"), readFileBytes(japaneseDictionary() / "unk.dic"));
    // The next call rejects the junk and fetches again, for a total of two requests.
    EXPECT_EQ(hub.requestsFor(resolvePath("ANE-ja/assets/unk.dic")).size(), 2u);

    // A rejected file that cannot be removed is left to the transfer, which finds it present.
    fs::remove(g2p / "char.bin");
    // char.bin is a directory with content, so it cannot be removed as a file; the transfer then
    // sees the name present and asks nothing.
    writeFileBytes(g2p / "char.bin/inside", "x");
    EXPECT_EQ(DudevaRerResourceDownloader::ensureJapaneseG2P(ja), g2p);
    EXPECT_TRUE(hub.requestsFor(resolvePath("ANE-ja/assets/char.bin")).empty());

    fs::remove_all(g2p / "char.bin");
    hub.serve(resolvePath("ANE-ja/assets/char.bin"), answer("missing", 404));
    // With char.bin truly missing and the hub answering 404, the required Japanese asset failure
    // propagates as AssetError.
    EXPECT_THROW(DudevaRerResourceDownloader::ensureJapaneseG2P(ja), AssetError);
}

TEST_F(DudevaRerResourceDownloaderTest, SharedG2PModelsAreFetchedAsWholeTransfersOnlyWhenIncomplete) {
    const auto shared = models / "kokoro";
    DudevaRerResourceDownloader::ensureMultilingualG2PAssets(models.path());
    // Removing one nested file makes the encoder bundle incomplete.
    fs::remove(shared / "MultilingualG2PEncoder.mlmodelc/analytics/coremldata.bin");
    const auto listing = "/api/models/" + repositoryName + "/tree/main/MultilingualG2PEncoder.mlmodelc";
    const auto listings = hub.requestsFor(listing).size();
    DudevaRerResourceDownloader::ensureMultilingualG2PAssets(models.path());
    // The repair lists the bundle's whole hub folder once more rather than asking for the one
    // missing file.
    EXPECT_EQ(hub.requestsFor(listing).size(), listings + 1) << "the whole hub folder again";
    EXPECT_TRUE(fs::exists(shared / "MultilingualG2PEncoder.mlmodelc/analytics/coremldata.bin"));
    EXPECT_EQ(log.messages().back(), "Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace...");

    DudevaRerResourceDownloader::ensureG2PAssets(models.path());
    const auto lines = log.messages().size();
    DudevaRerResourceDownloader::ensureG2PAssets(models.path());
    // A second call on a complete set logs nothing.
    EXPECT_EQ(log.messages().size(), lines);

    // Offline, a missing model and a missing lexicon both refuse without a request.
    fs::remove(shared / "g2p_vocab.json");
    fs::remove(shared / "us_lexicon_cache.json");
    tessaro::HFClient::setOfflineMode(true);
    const auto requests = hub.requests().size();
    try {
        DudevaRerResourceDownloader::ensureG2PAssets(models.path());
        ADD_FAILURE() << "downloaded offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::networkDisabled);
    }
    // The lexicon is optional, so offline it returns nullopt with a log line instead of throwing,
    // unlike the models above.
    EXPECT_EQ(DudevaRerResourceDownloader::ensureEnglishLexicon(models.path()), std::nullopt);
    EXPECT_TRUE(log.messages().back().starts_with("English lexicon cache unavailable ("));
    EXPECT_EQ(hub.requests().size(), requests);
    tessaro::HFClient::setOfflineMode(false);
    // Back online, the missing g2p_vocab.json is fetched again.
    DudevaRerResourceDownloader::ensureG2PAssets(models.path());
    EXPECT_TRUE(fs::exists(shared / "g2p_vocab.json"));
}

}  // namespace
