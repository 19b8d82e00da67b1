/*
 * Tests how PocketTtsResourceDownloader fetches, prunes and backfills PocketTTS packs, voices and
 * Mimi encoders. Each test works against a loopback hub and an empty temporary root. The fixture
 * resets the model registry and points its base URL at that hub, so every download request from
 * the downloader lands there. Each test serves a fake repository, sometimes overriding single
 * paths with scripted answers that are given out in turn. It then calls the downloader and checks
 * three things: the files under root/Models/pocket-tts, the paths asked of the resolve endpoint,
 * and the captured log lines.
 */
#include "engine/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/AssetDownloader.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/Shared/Download/RetryPolicy.hpp"
#include "engine/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ClosedPort.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/PocketTtsPackFiles.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace pack = testsupport::pocket_tts;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using testsupport::HubRepository;

// Every request path carries this repository name, and fetchedFiles strips the
// "/<repo>/resolve/main/" prefix built from it.
const std::string repoName = "Norvale/pocket-tts-coreml";
// Each name becomes a bundle whose coremldata.bin holds the name itself. Together they span every
// placement and precision, so each test can check which subset the downloader keeps.
const char* const allModels[] = {"cond_prefill",       "cond_prefill_ane", "flowlm_step", "flowlm_stepv2",
                                 "flowlm_step_ane",    "flow_decoder_fused", "mimi_decoder", "pocket_state_other"};

// Both published packs with every placement's models, the clutter the skip
// test leaves out, and the repository root's encoder and pseudo-inverse.
HubRepository repository(bool withPackEncoder = true) {
    HubRepository repo(repoName);
    // Both packs get the same layout, so the english and french_24l tests differ only in what the
    // downloader chooses to fetch for each language.
    for (const std::string language : {"english", "french_24l"}) {
        const std::string folder = "v2.1/" + language + "/";
        for (const std::string model : allModels) repo.file(folder + model + ".mlmodelc/coremldata.bin", model);
        // With false, neither pack carries its own mimi_encoderv3 bundle.
        if (withPackEncoder) repo.file(folder + "mimi_encoderv3.mlmodelc/coremldata.bin", "encoder");
        // The sizes are float counts: 32 for the BOS embedding, and one 1024-float row (4096
        // bytes) for bos_before_voice. The 4096 is the byte count the backfill log reports.
        repo.file(folder + "constants_bin/bos_emb.bin", pack::floatBytes(pack::ramp(32)));
        repo.file(folder + "constants_bin/bos_before_voice.bin", pack::floatBytes(pack::ramp(1024)));
        // 32768 floats of projection weight. A 24-layer pack downloaded fresh keeps this file, and
        // a cached 24-layer pack has it backfilled.
        repo.file(folder + "constants_bin/speaker_proj_weight.bin", pack::floatBytes(pack::ramp(32768)));
        // A voice file that the voice tests read back with two cache layers.
        repo.file(folder + "constants_bin/alba.safetensors", pack::voiceWriter(2, 1).bytes());
        // From here to the end of the loop come manifests, a nested mlpackage, an audio file, a
        // .DS_Store and an old constants folder. The first test expects none of them on disk.
        repo.file(folder + "cond_prefill.mlpackage/Manifest.json", "{}");
        repo.file(folder + "flow_decoder_fused.mlmodelc/x.mlpackage/Manifest.json", "{}");
        repo.file(folder + "verify.wav", "RIFF");
        repo.file(folder + "constants_bin/.DS_Store", "");
        repo.file(folder + "constants/old.bin", "old");
    }
    // The shared encoder and the pseudo-inverse live at the repository root, outside any pack
    // folder.
    repo.file("mimi_encoderv2.mlmodelc/coremldata.bin", "shared encoder");
    // 32768 floats, so the cached copy must be 131072 bytes, as checked after the 24-layer
    // backfill.
    repo.file("encoder_recover_pinv.bin", pack::floatBytes(pack::ramp(32768)));
    return repo;
}

// Leaves the status at the HubAnswer default. A caller wanting an error sets status itself, as the
// 404 below does.
testsupport::HubAnswer answer(std::string body, std::string contentType = "application/octet-stream") {
    testsupport::HubAnswer reply;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

class PocketTtsResourceDownloaderTest : public ::testing::Test {
protected:
    // The registry and offline mode are process-wide, so each test resets them before aiming the
    // registry at its own hub.
    PocketTtsResourceDownloaderTest() {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    // Restores the global flags so a test that went offline or changed the base URL cannot affect
    // the next one.
    ~PocketTtsResourceDownloaderTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    fs::path repositoryFolder() const { return root / "Models/pocket-tts"; }
    // Packs sit under a "v2.1/<language>" folder that mirrors the repository path.
    fs::path packFolder(const std::string& language) const { return repositoryFolder() / ("v2.1/" + language); }

    // A cached pack holding exactly these entries.
    void cachePack(const std::string& language, const std::vector<std::string>& entries) const {
        // Only empty directories are made. The cached-pack tests rely on the downloader judging a
        // cached pack by which entries exist.
        for (const auto& entry : entries) fs::create_directories(packFolder(language) / entry);
    }

    // The files asked of the resolve endpoint, as repository paths.
    std::vector<std::string> fetchedFiles() const {
        // Tree listings and other requests do not start with this prefix and are left out.
        const std::string prefix = "/" + repoName + "/resolve/main/";
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) {
            if (request.path.starts_with(prefix)) paths.push_back(request.path.substr(prefix.size()));
        }
        // Sorted so the tests do not depend on fetch order; repeated fetches of one path stay in
        // the list.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    fs::path ensure(const std::string& language, Precision precision, Placement placement) const {
        // Turns the raw language name into the enum the downloader takes and dereferences the
        // result.
        return PocketTtsResourceDownloader::ensureModels(*pocketTtsLanguageFromRawValue(language), root.path(),
                                                         precision, placement);
    }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
};

TEST_F(PocketTtsResourceDownloaderTest, FolderDownloadFetchesThePlacementsModelsAndEveryOtherPackFile) {
    hub.serve(repository());
    // With int8 on the ANE placement, the downloader should keep the _ane variants of cond_prefill
    // and flowlm_step plus the shared decoders. It should drop the other models, the pack encoder
    // and all clutter.
    EXPECT_EQ(ensure("english", Precision::int8, Placement::ane), packFolder("english"));
    const std::pair<const char*, bool> rows[] = {
        {"cond_prefill_ane.mlmodelc/coremldata.bin", true},
        {"flowlm_step_ane.mlmodelc/coremldata.bin", true},
        {"flow_decoder_fused.mlmodelc/coremldata.bin", true},
        {"mimi_decoder.mlmodelc/coremldata.bin", true},
        {"constants_bin/bos_emb.bin", true},
        {"constants_bin/alba.safetensors", true},
        {"constants_bin/speaker_proj_weight.bin", true},
        {"cond_prefill.mlmodelc", false},
        {"flowlm_stepv2.mlmodelc", false},
        {"flowlm_step.mlmodelc", false},
        {"mimi_encoderv3.mlmodelc", false},
        {"pocket_state_other.mlmodelc", false},
        {"cond_prefill.mlpackage", false},
        {"flow_decoder_fused.mlmodelc/x.mlpackage", false},
        {"verify.wav", false},
        {"constants_bin/.DS_Store", false},
        {"constants", false},
    };
    // Streaming the path makes a failing row name itself.
    for (const auto& [path, present] : rows) EXPECT_EQ(fs::exists(packFolder("english") / path), present) << path;
    // Only 24-layer packs take the root pseudo-inverse, as the french_24l tests show.
    EXPECT_FALSE(fs::exists(repositoryFolder() / "encoder_recover_pinv.bin"));  // english takes none
}

TEST_F(PocketTtsResourceDownloaderTest, CachedPackDropsTheOtherPrecisionAndBackfillsOnlyBosForSixLayers) {
    hub.serve(repository());
    // A GPU pack cached with both flowlm_step variants. int8 keeps flowlm_stepv2, and the fp16
    // call below keeps flowlm_step.
    cachePack("english", {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flowlm_step.mlmodelc",
                          "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"});
    testsupport::CapturedLog log("PocketTtsResourceDownloader");
    EXPECT_EQ(ensure("english", Precision::int8, Placement::gpu), packFolder("english"));
    EXPECT_FALSE(fs::exists(packFolder("english") / "flowlm_step.mlmodelc"));
    // A six-layer pack is backfilled with bos_before_voice only. The cached folder has no
    // speaker_proj_weight.bin, and it is not fetched.
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{"v2.1/english/constants_bin/bos_before_voice.bin"});
    // The byte count in the last line is 1024 floats × 4 bytes.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "PocketTTS english (int8) models found in cache",
                                  "Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc",
                                  "Backfilling bos_before_voice.bin for cached english pack...",
                                  "Fetching bos_before_voice.bin (english) from " + hub.baseUrl() + "/" + repoName +
                                      "/resolve/main/v2.1/english/constants_bin/bos_before_voice.bin",
                                  "Wrote bos_before_voice.bin (4096 bytes)",
                              }));

    // fp16 needs "flowlm_step.mlmodelc" again: the pack is downloaded, then the int8 step goes.
    ensure("english", Precision::fp16, Placement::gpu);
    // The step model deleted by the int8 call makes the fp16 pack incomplete, so the whole pack is
    // fetched again and the int8 step is then removed.
    EXPECT_TRUE(fs::exists(packFolder("english") / "flowlm_step.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(packFolder("english") / "flowlm_stepv2.mlmodelc"));
}

TEST_F(PocketTtsResourceDownloaderTest, CachedTwentyFourLayerPackGetsBothBackfillsAndThePseudoInverse) {
    hub.serve(repository());
    cachePack("french_24l", {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                             "mimi_decoder.mlmodelc", "constants_bin"});
    ensure("french_24l", Precision::fp16, Placement::ane);
    // The 24-layer pack gets both constants and the root pseudo-inverse. Sorting puts the root
    // file first.
    EXPECT_EQ(fetchedFiles(), (std::vector<std::string>{"encoder_recover_pinv.bin",
                                                        "v2.1/french_24l/constants_bin/bos_before_voice.bin",
                                                        "v2.1/french_24l/constants_bin/speaker_proj_weight.bin"}));
    // 32768 floats × 4 bytes.
    EXPECT_EQ(fs::file_size(repositoryFolder() / "encoder_recover_pinv.bin"), 32768U * 4);
    // A second call finds everything and asks for nothing.
    const auto before = hub.requests().size();
    ensure("french_24l", Precision::fp16, Placement::ane);
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(PocketTtsResourceDownloaderTest, FreshTwentyFourLayerDownloadFetchesThePseudoInverse) {
    hub.serve(repository());
    ensure("french_24l", Precision::int8, Placement::gpu);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "encoder_recover_pinv.bin"));
    EXPECT_TRUE(fs::exists(packFolder("french_24l") / "constants_bin/speaker_proj_weight.bin"));
}

TEST_F(PocketTtsResourceDownloaderTest, WithoutTheHubACachedPackStillLoadsAndAMissingOneFails) {
    // A closed port makes every fetch fail to connect, which tests that failed backfills are
    // logged rather than thrown.
    ModelRegistry::setBaseURL("http://127.0.0.1:" + std::to_string(testsupport::closedPort()));
    cachePack("french_24l", {"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                             "mimi_decoder.mlmodelc", "constants_bin"});
    testsupport::CapturedLog log("PocketTtsResourceDownloader");
    // The cached pack is still returned even though all three extra files failed.
    EXPECT_EQ(ensure("french_24l", Precision::int8, Placement::gpu), packFolder("french_24l"));
    const auto messages = log.messages();
    const auto logged = [&](const std::string& start) {
        return std::any_of(messages.begin(), messages.end(), [&](const auto& line) { return line.starts_with(start); });
    };
    EXPECT_TRUE(logged("Failed to backfill bos_before_voice.bin for french_24l: "));
    EXPECT_TRUE(logged("No speaker_proj_weight.bin for french_24l ("));
    EXPECT_TRUE(logged("Failed to fetch encoder_recover_pinv.bin: "));
    // With no cached english pack and no hub, there is nothing to fall back on.
    EXPECT_ANY_THROW(ensure("english", Precision::int8, Placement::gpu));
}

TEST_F(PocketTtsResourceDownloaderTest, OfflineModeFetchesNothing) {
    hub.serve(repository());
    HFClient::setOfflineMode(true);
    // Offline, an aneState pack is accepted as cached when its folder holds pocket_state.mlmodelc.
    cachePack("english", {"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"});
    EXPECT_EQ(ensure("english", Precision::int8, Placement::aneState), packFolder("english"));
    // Offline, a pack absent from the cache fails with DownloadError instead of being requested.
    EXPECT_THROW(ensure("german", Precision::int8, Placement::gpu), DownloadError);
    EXPECT_THROW(PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, packFolder("english")),
                 DownloadError);
    // None of the three calls reached the hub.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(PocketTtsResourceDownloaderTest, AneStateNeedsAModelTheFolderNeverBrings) {
    hub.serve(repository());
    try {
        // The repository never carries pocket_state.mlmodelc, so the aneState placement cannot be
        // completed.
        ensure("english", Precision::int8, Placement::aneState);
        FAIL() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::modelNotFound);
        EXPECT_EQ(error.payload(),
                  "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
                  "Install the Trial 23 multifunction artifact (pocket_flowlm_mf_state.mlmodelc) at " +
                      (packFolder("english") / "pocket_state.mlmodelc").string() + ".");
    }
    // The rest of the pack is still downloaded before the error is raised.
    EXPECT_TRUE(fs::exists(packFolder("english") / "mimi_decoder.mlmodelc/coremldata.bin"));
}

TEST_F(PocketTtsResourceDownloaderTest, VoicesAreReadFromTheCacheOrFetchedOnce) {
    hub.serve(repository());
    cachePack("english", {"constants_bin"});
    // A name made only of punctuation is refused with PocketTTSError.
    EXPECT_THROW(PocketTtsResourceDownloader::ensureVoice("-/.", PocketTtsLanguage::english, root / "nowhere"),
                 PocketTTSError);
    // The first answer is a 404, the second the file.
    testsupport::HubAnswer missing = answer("Not found");
    missing.status = 404;
    const std::string albaPath = "v2.1/english/constants_bin/alba.safetensors";
    // This path answers 404 first and the voice file second; the rest of the repository is not
    // served in this test.
    hub.serve(HubRepository(repoName).resolvePath(albaPath), {missing, answer(pack::voiceWriter(2, 1).bytes())});
    try {
        PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, packFolder("english"));
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 404);
        EXPECT_EQ(error.description(), "alba voice prompt (english)");
    }
    // A failed fetch leaves no partial voice file behind.
    EXPECT_FALSE(fs::exists(packFolder("english") / "constants_bin/alba.safetensors"));
    // "alba!" resolves to the same alba.safetensors file, and this second request gets the real
    // voice.
    const auto voice = PocketTtsResourceDownloader::ensureVoice("alba!", PocketTtsLanguage::english, packFolder("english"));
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 2U);
    // The 404 attempt and the successful one each count as a request for the path.
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>(2, albaPath));
    PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, packFolder("english"));
    // The cached voice is read without another fetch.
    EXPECT_EQ(fetchedFiles().size(), 2U);
    // A name outside ASCII reaches the hub as it was.
    EXPECT_THROW(PocketTtsResourceDownloader::ensureVoice("Zo\u00EB", PocketTtsLanguage::english, packFolder("english")),
                 AssetDownloader::Error);
    EXPECT_EQ(hub.requests().back().path, "/" + repoName + "/resolve/main/v2.1/english/constants_bin/Zo\u00EB.safetensors");
}

TEST_F(PocketTtsResourceDownloaderTest, BrokenCachedVoiceIsFetchedOnceMore) {
    hub.serve(repository());
    // An unreadable cached voice makes the downloader fetch it again.
    root.write("Models/pocket-tts/v2.1/english/constants_bin/alba.safetensors", "broken");
    const auto voice = PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, packFolder("english"));
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), 2U);
    EXPECT_EQ(fetchedFiles(), std::vector<std::string>{"v2.1/english/constants_bin/alba.safetensors"});

    // Only the fresh file's error is thrown.
    hub.serve(HubRepository(repoName).resolvePath("v2.1/english/constants_bin/alba.safetensors"), answer("still broken"));
    // The cache is broken again so the second call must fetch, and this time the hub also serves a
    // broken file.
    root.write("Models/pocket-tts/v2.1/english/constants_bin/alba.safetensors", "broken");
    try {
        PocketTtsResourceDownloader::ensureVoice("alba", PocketTtsLanguage::english, packFolder("english"));
        FAIL() << "no error";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        // The thrown error comes from loading the freshly fetched file, not from the cached copy.
        EXPECT_STREQ(error.what(), "alba.safetensors: header overflow");
    }
}

TEST_F(PocketTtsResourceDownloaderTest, CancellationOfThePackEncoderIsPassedOn) {
    hub.serve(repository());
    std::stop_source stop;
    // The stop is requested before the call, so the first cancellation check aborts the download.
    stop.request_stop();
    try {
        PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::english, root.path(),
                                                           HubTask{stop.get_token()});
        FAIL() << "no error";
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    // A cancelled fetch leaves no encoder data on disk.
    EXPECT_FALSE(fs::exists(packFolder("english") / "mimi_encoderv3.mlmodelc/coremldata.bin"));
}

TEST_F(PocketTtsResourceDownloaderTest, SharedEncoderIsFetchedOnceOrReportedMissing) {
    hub.serve(repository());
    const auto encoder = PocketTtsResourceDownloader::ensureMimiEncoder(root.path());
    // The shared encoder goes to the repository folder, not into a pack.
    EXPECT_EQ(encoder, repositoryFolder() / "mimi_encoderv2.mlmodelc");
    EXPECT_TRUE(fs::exists(encoder / "coremldata.bin"));
    const auto before = hub.requests().size();
    EXPECT_EQ(PocketTtsResourceDownloader::ensureMimiEncoder(root.path()), encoder);
    // A cached encoder is returned without asking the hub.
    EXPECT_EQ(hub.requests().size(), before);

    const testsupport::TemporaryFolder other;
    // An empty tree listing means the encoder folder has no files, so a fresh root cannot get it.
    hub.serve(HubRepository(repoName).treePath("mimi_encoderv2.mlmodelc"), answer("[]", "application/json"));
    try {
        PocketTtsResourceDownloader::ensureMimiEncoder(other.path());
        FAIL() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_STREQ(error.what(), "Download failed: Failed to download Mimi encoder model");
    }
}

TEST_F(PocketTtsResourceDownloaderTest, PackEncoderIsCompletedOrLeftToTheSharedOne) {
    // The first listing names a ".partial" file; the second does not.
    auto broken = repository();
    for (const std::string language : {"english", "french_24l"}) {
        broken.file("v2.1/" + language + "/mimi_encoderv3.mlmodelc/weights/weight.bin.partial", "half");
    }
    const std::string folder = "v2.1/english/mimi_encoderv3.mlmodelc";
    const auto listingOf = [&](const HubRepository& repo) {
        const auto answers = repo.answers(hub.baseUrl());
        return answers.at(repo.treePath(folder)).front();
    };
    hub.serve(repository());
    // The english encoder's listing is answered twice: first the broken listing, then the clean
    // one. The re-download after clearing therefore sees no partial file.
    hub.serve(repository().treePath(folder), {listingOf(broken), listingOf(repository())});
    // The weights subfolder and its partial file must be served for the first, broken pass to
    // reach them.
    hub.serve(broken.treePath(folder + "/weights"), broken.answers(hub.baseUrl()).at(broken.treePath(folder + "/weights")));
    hub.serve(broken.resolvePath(folder + "/weights/weight.bin.partial"), answer("half"));
    testsupport::CapturedLog log("PocketTtsResourceDownloader");
    const auto encoder = PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::english, root.path());
    EXPECT_EQ(encoder, packFolder("english") / "mimi_encoderv3.mlmodelc");
    // After clearing and re-downloading, the weights folder from the broken pass is gone.
    EXPECT_FALSE(fs::exists(packFolder("english") / "mimi_encoderv3.mlmodelc/weights"));
    const auto firstMessages = log.messages();
    // The corrupt bundle is cleared and fetched again exactly once.
    EXPECT_EQ(std::count(firstMessages.begin(), firstMessages.end(),
                         "Per-language Mimi encoder bundle for english is corrupt after resume; clearing and "
                         "re-downloading once..."),
              1);

    // Complete in the cache: no request.
    const auto before = hub.requests().size();
    EXPECT_EQ(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::english, root.path()), encoder);
    EXPECT_EQ(hub.requests().size(), before);

    // Still incomplete after the second transfer: absent, with the warning.
    hub.serve(broken);
    // An incomplete pack encoder gives nullopt, leaving callers to use the shared encoder.
    EXPECT_EQ(PocketTtsResourceDownloader::ensurePackMimiEncoder(PocketTtsLanguage::french24L, root.path()),
              std::nullopt);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "Per-language Mimi encoder unavailable or incomplete for french_24l; falling back to the "
                        "shared encoder + reprojection."),
              messages.end());
}

}  // namespace
}  // namespace tessaro
