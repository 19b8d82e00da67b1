/*
 * Tests how LuxTtsModelStore finds, downloads, loads, caches and releases the LuxTTS models. The
 * scripted repositories are either served from a loopback hub or written straight into temporary
 * folders. The fixture points ModelRegistry at the hub and redirects XDG_CACHE_HOME to its own
 * folder, so a store built without a root downloads into the test's cache. Each test calls
 * loadIfNeeded for one variant, then checks accessors, recorded hub requests, captured log lines,
 * scripted load counts, and the case and sentence of any LuxTtsError.
 */
#include "engine/TTS/LuxTTS/LuxTtsModelStore.hpp"

#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "engine/TTS/LuxTTS/LuxTtsError.hpp"
#include "engine/TTS/LuxTTS/LuxTtsResourceDownloader.hpp"
#include "platform/foundation/Environment.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/LuxTtsScriptedModels.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace lux = testsupport::luxtts;
using platform::ml::MLComputeUnits;

// The case of a LuxTtsError thrown by `work`, with its sentence.
template <typename Work> std::pair<LuxTtsError::Case, std::string> luxFailure(Work&& work) {
    try {
        work();
    } catch (const LuxTtsError& error) {
        return {error.errorCase(), error.what()};
    }
    // Reached only when work returns normally; any other exception type propagates out to the
    // test.
    ADD_FAILURE() << "no LuxTtsError";
    return {};
}

class LuxTtsModelStoreTest : public ::testing::Test {
protected:
    // cacheVariable is initialized from cache, so it must stay declared after cache. The registry
    // and offline mode are set through static calls, so they are reset here and again in the
    // destructor to keep one test's settings out of the next.
    LuxTtsModelStoreTest() : cacheVariable("XDG_CACHE_HOME", (cache / "xdg").string()) {
        ModelRegistry::resetForTesting();
        ModelRegistry::setBaseURL(hub.baseUrl());
        HFClient::setOfflineMode(false);
    }
    ~LuxTtsModelStoreTest() override {
        HFClient::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    // A store given root.path() keeps its assets in the luxtts folder below that root.
    fs::path repository() const { return root / "luxtts"; }
    std::vector<testsupport::RecordedRequest> requests() const { return hub.requests(); }

    testsupport::LoopbackHub hub;
    testsupport::TemporaryFolder root;
    testsupport::TemporaryFolder cache;
    platform::foundation::ScopedEnvironment cacheVariable;
};

TEST_F(LuxTtsModelStoreTest, DownloadsTheVariantIntoTheSynthesisCacheAndLoadsIt) {
    hub.serve(lux::hubRepository());
    // Without a root, the store falls back to the synthesis cache under XDG_CACHE_HOME, here
    // cache/xdg.
    LuxTtsModelStore store(std::nullopt, "gpu");
    std::atomic<int> progressReports = 0;  // reported from the transfer threads
    store.loadIfNeeded([&progressReports](const DownloadProgress&) { ++progressReports; });
    const fs::path folder = cache / "xdg/tessaro/Models/luxtts";
    // Only the requested gpu variant is fetched, along with the shared vocoder bundles, tokens.txt
    // and config.json; no ane folder appears.
    for (const auto& name : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                             "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder / "ane"));
    EXPECT_GT(progressReports, 0);
    EXPECT_NE(store.textEncoder(), nullptr);
    EXPECT_NE(store.fmDecoder(), nullptr);
    EXPECT_EQ(store.tokenizer()->tokenToId().at("a"), 2);
}

TEST_F(LuxTtsModelStoreTest, ACompleteCacheIsUsedWithoutAnyHubRequest) {
    // With the gpu variant already written, no request reaches the hub, and the downloader logs
    // only where it found the assets.
    lux::writeRepository(repository(), {"gpu"});
    testsupport::CapturedLog log("LuxTtsResourceDownloader");
    LuxTtsModelStore store(root.path(), "gpu");
    store.loadIfNeeded();
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"LuxTTS assets found in cache at " + repository().string()}));
}

TEST_F(LuxTtsModelStoreTest, AnIncompleteBundleInACompleteCacheFailsAsCorrupted) {
    lux::writeRepository(repository(), {"gpu"});
    // With one file missing inside a bundle, nothing is downloaded; the failure surfaces as
    // corruptedModel when that bundle is loaded.
    fs::remove(repository() / "gpu/FmDecoder.mlmodelc/coremldata.bin");
    LuxTtsModelStore store(root.path(), "gpu");
    const auto [errorCase, sentence] = luxFailure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(errorCase, LuxTtsError::Case::corruptedModel);
    // rfind(prefix, 0) == 0 checks that the sentence starts with the prefix, whatever reason the
    // loader appends.
    EXPECT_EQ(sentence.rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0), 0u) << sentence;
    EXPECT_TRUE(requests().empty());
}

TEST_F(LuxTtsModelStoreTest, ComputeUnitsFollowTheVariantUnlessOverridden) {
    struct Row {
        std::string variant;
        std::optional<MLComputeUnits> override;
        MLComputeUnits encoderAndDecoder;
        MLComputeUnits vocoders;
    };
    // Only the lowercase ane variant puts the encoder and decoder on the Neural Engine; ANE gets
    // cpuAndGPU like gpu. Vocoders use cpuAndGPU in every variant, and an override sets all four
    // models.
    const Row rows[] = {
        {"ane", std::nullopt, MLComputeUnits::cpuAndNeuralEngine, MLComputeUnits::cpuAndGPU},
        {"ANE", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"gpu", std::nullopt, MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU},
        {"ane", MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly},
    };
    // All three variant folders are written, so no row downloads anything.
    lux::writeRepository(repository(), {"ane", "ANE", "gpu"});
    for (const auto& row : rows) {
        LuxTtsModelStore store(root.path(), row.variant, row.override);
        store.loadIfNeeded();
        EXPECT_EQ(store.textEncoder()->configuration().computeUnits, row.encoderAndDecoder) << row.variant;
        EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, row.encoderAndDecoder) << row.variant;
        EXPECT_EQ(store.vocoder(282)->configuration().computeUnits, row.vocoders) << row.variant;
        EXPECT_EQ(store.vocoder(555)->configuration().computeUnits, row.vocoders) << row.variant;
    }
    EXPECT_TRUE(requests().empty());
}

TEST_F(LuxTtsModelStoreTest, HubFailuresAndOfflineModeBecomeDownloadFailed) {
    LuxTtsModelStore store(root.path(), "gpu");
    // The hub serves nothing, so the first load contacts it, fails and reports downloadFailed.
    const auto [notFound, notFoundSentence] = luxFailure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(notFound, LuxTtsError::Case::downloadFailed);
    EXPECT_EQ(notFoundSentence.rfind("LuxTTS model download failed: ", 0), 0u);
    EXPECT_FALSE(requests().empty());

    const auto before = requests().size();
    // In offline mode the same case carries a non-empty reason after the prefix, and the hub sees
    // no new request.
    HFClient::setOfflineMode(true);
    const auto [offline, offlineSentence] = luxFailure([&] { store.loadIfNeeded(); });
    EXPECT_EQ(offline, LuxTtsError::Case::downloadFailed);
    EXPECT_GT(offlineSentence.size(), std::string("LuxTTS model download failed: ").size());
    EXPECT_EQ(requests().size(), before);
}

TEST_F(LuxTtsModelStoreTest, ADownloadIsAnnouncedWithItsVariant) {
    hub.serve(lux::hubRepository());
    testsupport::CapturedLog log("LuxTtsResourceDownloader");
    // ensureModels downloads without a store and names the variant folder in a single log line.
    LuxTtsResourceDownloader::ensureModels(root.path(), "ane");
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Downloading LuxTTS CoreML assets (ane/) from HuggingFace\u2026"}));
    EXPECT_TRUE(fs::exists(repository() / "ane/TextEncoder.mlmodelc"));
}

TEST_F(LuxTtsModelStoreTest, AVariantThatIsNotAFolderNameFailsBeforeAnyPathIsMade) {
    hub.serve(lux::hubRepository());
    // Rejected names: empty, the dot names, names with a slash, one with an embedded NUL (built
    // with length 3 so the NUL is kept) and one containing two dots.
    for (const std::string& variant : {std::string(), std::string("."), std::string(".."), std::string("../gpu"),
                                      std::string("gpu/"), std::string("g\0u", 3), std::string("a..b")}) {
        LuxTtsModelStore store(root.path(), variant);
        try {
            store.loadIfNeeded();
            ADD_FAILURE() << "loaded variant " << variant;
        } catch (const LuxTtsError& error) {
            EXPECT_EQ(error.errorCase(), LuxTtsError::Case::downloadFailed);
            EXPECT_EQ(error.payload(), "invalid variant '" + variant + "'");
        }
    }
    // The refusal comes before any hub request and before anything is created under root.
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST_F(LuxTtsModelStoreTest, AccessorsReportNotInitializedUntilLoaded) {
    LuxTtsModelStore store(root.path(), "gpu");
    for (const auto& access : std::vector<std::function<void()>>{[&] { store.textEncoder(); },
                                                                 [&] { store.fmDecoder(); },
                                                                 [&] { store.tokenizer(); },
                                                                 [&] { store.vocoder(282); }}) {
        // Every accessor throws notInitialized before the first load, and none of them creates
        // files.
        EXPECT_EQ(luxFailure(access).first, LuxTtsError::Case::notInitialized);
    }
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST_F(LuxTtsModelStoreTest, VocodersLoadOncePerRequestedBucket) {
    lux::writeRepository(repository(), {"gpu"});
    LuxTtsModelStore store(root.path(), "gpu");
    store.loadIfNeeded();
    const int before555 = lux::loadCount("vocoder/Vocoder555.mlmodelc");
    const int before282 = lux::loadCount("vocoder/Vocoder282.mlmodelc");
    // 400 loads the Vocoder555 bundle, and the result is kept under 400, so asking again returns
    // the same model without another load.
    const auto odd = store.vocoder(400);
    EXPECT_EQ(store.vocoder(400), odd);
    EXPECT_EQ(lux::loadCount("vocoder/Vocoder555.mlmodelc"), before555 + 1);
    // Asking for 555 loads that bundle again into a distinct model, so models are cached per
    // requested size, not per bundle.
    const auto largest = store.vocoder(555);
    EXPECT_NE(largest, odd);
    EXPECT_EQ(lux::loadCount("vocoder/Vocoder555.mlmodelc"), before555 + 2);
    store.vocoder(282);
    store.vocoder(282);
    EXPECT_EQ(lux::loadCount("vocoder/Vocoder282.mlmodelc"), before282 + 1);
}

TEST_F(LuxTtsModelStoreTest, AMissingVocoderIsNamedByItsRelativePath) {
    lux::writeRepository(repository(), {"gpu"});
    LuxTtsModelStore store(root.path(), "gpu");
    store.loadIfNeeded();
    // Vocoders are read from disk when first requested, so a bundle removed after loadIfNeeded
    // fails at vocoder(282), named by its path relative to the repository.
    fs::remove_all(repository() / "vocoder/Vocoder282.mlmodelc");
    const auto [errorCase, sentence] = luxFailure([&] { store.vocoder(282); });
    EXPECT_EQ(errorCase, LuxTtsError::Case::modelFileNotFound);
    EXPECT_EQ(sentence, "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc");
}

TEST_F(LuxTtsModelStoreTest, ALoadedStoreReturnsAtOnceWithoutLookingAtTheDisk) {
    lux::writeRepository(repository(), {"gpu"});
    LuxTtsModelStore store(root.path(), "gpu");
    store.loadIfNeeded();
    // With the repository gone, a second loadIfNeeded still returns without logging or contacting
    // the hub.
    fs::remove_all(repository());
    testsupport::CapturedLog log("LuxTtsModelStore");
    store.loadIfNeeded();
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(LuxTtsModelStoreTest, UnloadDropsModelsButKeepsTheRepositoryForVocoders) {
    lux::writeRepository(repository(), {"gpu"});
    LuxTtsModelStore store(root.path(), "gpu");
    store.loadIfNeeded();
    store.vocoder(282);
    const int loads = lux::loadCount("vocoder/Vocoder282.mlmodelc");
    // After unload the encoder and tokenizer report notInitialized, yet vocoder(282) loads again
    // from the kept repository path; the next loadIfNeeded reloads the encoder.
    store.unload();
    EXPECT_EQ(luxFailure([&] { store.textEncoder(); }).first, LuxTtsError::Case::notInitialized);
    EXPECT_EQ(luxFailure([&] { store.tokenizer(); }).first, LuxTtsError::Case::notInitialized);
    EXPECT_NE(store.vocoder(282), nullptr);
    EXPECT_EQ(lux::loadCount("vocoder/Vocoder282.mlmodelc"), loads + 1);
    const int encoderLoads = lux::loadCount("gpu/TextEncoder.mlmodelc");
    store.loadIfNeeded();
    EXPECT_EQ(lux::loadCount("gpu/TextEncoder.mlmodelc"), encoderLoads + 1);
}

TEST_F(LuxTtsModelStoreTest, AFailurePartWayIsFinishedByTheNextLoad) {
    lux::writeRepository(repository(), {"gpu"});
    // A tokens file without the pad token '_' fails the tokenizer step after the encoder has
    // loaded, and the loaded encoder stays available.
    std::ofstream(repository() / "tokens.txt", std::ios::trunc) << "a\t1\n";
    LuxTtsModelStore store(root.path(), "gpu");
    EXPECT_EQ(luxFailure([&] { store.loadIfNeeded(); }).second,
              "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
    EXPECT_NE(store.textEncoder(), nullptr);
    EXPECT_EQ(luxFailure([&] { store.loadIfNeeded(); }).first, LuxTtsError::Case::tokenizerFailed);

    std::ofstream(repository() / "tokens.txt", std::ios::trunc) << lux::tokensText();
    const int encoderLoads = lux::loadCount("gpu/TextEncoder.mlmodelc");
    const int decoderLoads = lux::loadCount("gpu/FmDecoder.mlmodelc");
    // With tokens.txt restored, the next load builds only the tokenizer; the encoder and decoder
    // load counts stay unchanged.
    store.loadIfNeeded();
    EXPECT_EQ(store.tokenizer()->padId(), 0);
    EXPECT_EQ(lux::loadCount("gpu/TextEncoder.mlmodelc"), encoderLoads);
    EXPECT_EQ(lux::loadCount("gpu/FmDecoder.mlmodelc"), decoderLoads);
}

TEST_F(LuxTtsModelStoreTest, AnUnloadDuringALoadCancelsIt) {
    hub.serve(lux::hubRepository());
    LuxTtsModelStore store(root.path(), "gpu");
    std::atomic<bool> unloaded = false;  // reported from the transfer threads
    EXPECT_THROW(store.loadIfNeeded([&](const DownloadProgress&) {
        // exchange lets only the first progress report unload, even if several transfer threads
        // report at once; the load then throws CancellationError.
        if (!unloaded.exchange(true)) store.unload();
    }),
                 CancellationError);
    EXPECT_TRUE(unloaded);
    // The cancelled load leaves nothing initialized, and a later load on the same store completes
    // normally.
    EXPECT_EQ(luxFailure([&] { store.textEncoder(); }).first, LuxTtsError::Case::notInitialized);
    store.loadIfNeeded();
    EXPECT_NE(store.textEncoder(), nullptr);
}

}  // namespace
}  // namespace tessaro
