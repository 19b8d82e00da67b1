#include "engine/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"

#include "engine/Repo.hpp"
#include "engine/TTS/DudevaRer/Assets/DudevaRerResourceDownloader.hpp"
#include "tests/engine/TTS/StyleTTS2/StyleTTS2Fixtures.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FileBytes.hpp"

#include <algorithm>

namespace tessaro {
namespace {

namespace fs = std::filesystem;
namespace fixtures = testsupport::styletts2;
using fixtures::errorOf;
using Case = StyleTTS2Error::Case;
using Downloader = StyleTTS2ResourceDownloader;

class StyleTTS2ResourceDownloaderTest : public fixtures::HubFixture {
protected:
    testsupport::TemporaryFolder root;
};

TEST_F(StyleTTS2ResourceDownloaderTest, CompleteDefaultSetSkipsTheNetwork) {
    fixtures::writeModels(root / "styletts2", {}, fixtures::defaultFiles());
    testsupport::CapturedLog log("StyleTTS2ResourceDownloader");
    EXPECT_EQ(Downloader::ensureDefaultModels(root.path()), root / "styletts2");
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"StyleTTS2 default models found in cache at " + (root / "styletts2").string()});
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, MissingDefaultModelIsFetchedFromTheCompiledFolder) {
    hub->serve(fixtures::repository());
    fixtures::writeModels(root / "styletts2", {}, {fixtures::defaultFiles()[0]});
    testsupport::CapturedLog log("StyleTTS2ResourceDownloader");
    EXPECT_EQ(Downloader::ensureDefaultModels(root.path()), root / "styletts2");
    EXPECT_EQ(log.messages().front(), "Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    for (const auto& file : fixtures::defaultFiles()) EXPECT_TRUE(fs::exists(root / "styletts2" / file)) << file;
    EXPECT_FALSE(fs::exists(root / "styletts2" / "bert_fp16_t64.mlmodelc"));
}

TEST_F(StyleTTS2ResourceDownloaderTest, DefaultRootIsTheSynthesisCache) {
    hub->serve(fixtures::repository());
    EXPECT_EQ(Downloader::ensureDefaultModels(std::nullopt), defaultRoot() / "styletts2");
    EXPECT_TRUE(fs::exists(defaultRoot() / "styletts2" / "decoder_upsample_fp16.mlmodelc"));
}

TEST_F(StyleTTS2ResourceDownloaderTest, BucketFetchesItsTwoBundlesOnce) {
    hub->serve(fixtures::repository());
    const auto folder = root / "styletts2";
    testsupport::CapturedLog log("StyleTTS2ResourceDownloader");
    Downloader::ensureBucket(128, folder);
    EXPECT_TRUE(fs::exists(folder / "bert_fp16_t128.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "fused_diffusion_sampler_fp16_t128.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Fetching StyleTTS2 bucket T=128 (2 bundles)"});
    const auto requests = hub->requests().size();
    Downloader::ensureBucket(128, folder);
    EXPECT_EQ(hub->requests().size(), requests);
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(StyleTTS2ResourceDownloaderTest, UnknownBucketFailsWithoutTheNetwork) {
    const auto error = errorOf([&] { Downloader::ensureBucket(100, root / "styletts2"); });
    EXPECT_EQ(error.errorCase(), Case::noBucketAvailable);
    EXPECT_STREQ(error.what(), "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    EXPECT_TRUE(hub->requests().empty());
}

TEST_F(StyleTTS2ResourceDownloaderTest, G2PAssetsLandInTheKokoroFolderOfTheRoot) {
    hub->serve(fixtures::kokoroRepository("{}"));
    testsupport::CapturedLog log("StyleTTS2ResourceDownloader");
    Downloader::ensureG2PAssets(root.path());
    for (const std::string name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(root / "kokoro" / name)) << name;
    }
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"});
    const auto requests = hub->requests().size();
    Downloader::ensureG2PAssets(root.path());
    EXPECT_EQ(hub->requests().size(), requests);
    EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(StyleTTS2ResourceDownloaderTest, LexiconGoesToTheDefaultKokoroFolder) {
    hub->serve(fixtures::kokoroRepository(R"({"lower": {}})"));
    const auto folder = defaultRoot() / "kokoro";
    EXPECT_EQ(Downloader::ensureLexiconCache(), folder);
    EXPECT_EQ(testsupport::readFileBytes(folder / "us_lexicon_cache.json"), R"({"lower": {}})");
    const auto requests = hub->requests().size();
    EXPECT_EQ(Downloader::ensureLexiconCache(), folder);
    EXPECT_EQ(hub->requests().size(), requests);
}

// The text of what a call throws.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// Every hub failure is the client's own text after what was being fetched; offline, nothing is asked.
TEST_F(StyleTTS2ResourceDownloaderTest, HubFailuresBecomeDownloadFailed) {
    const auto download = [](Repo repo, std::optional<std::string> variant, const fs::path& into) {
        return [repo, variant, into] {
            ModelHub::download(repo, into, variant, {}, DownloadConfig::defaultConfig(), {});
        };
    };
    struct Row {
        std::string name;
        std::function<void()> action;
        std::string prefix;
        std::function<void()> underlying;
    };
    const std::vector<Row> rows{
        {"default models", [&] { Downloader::ensureDefaultModels(root.path()); }, "",
         download(Repo::styletts2, std::nullopt, root.path())},
        {"bucket", [&] { Downloader::ensureBucket(128, root / "styletts2"); }, "bucket T=128 \u2014 ",
         download(Repo::styletts2, "t128", root.path())},
        {"g2p", [&] { Downloader::ensureG2PAssets(root.path()); }, "kokoro G2P assets: ",
         download(Repo::kokoro, "g2p-only", root.path())},
        {"lexicon", [] { Downloader::ensureLexiconCache(); }, "us_lexicon_cache.json: ",
         [&] { DudevaRerResourceDownloader::ensureLexiconCache("us_lexicon_cache.json", defaultRoot()); }},
    };
    for (const bool offline : {false, true}) {
        HFClient::setOfflineMode(offline);
        for (const auto& row : rows) {
            const auto before = hub->requests().size();
            const auto error = errorOf(row.action);
            EXPECT_EQ(error.errorCase(), Case::downloadFailed) << row.name;
            if (offline) {
                EXPECT_EQ(hub->requests().size(), before) << row.name;
            }
            EXPECT_EQ(std::string(error.what()),
                      "StyleTTS2 download failed: " + row.prefix + failureOf(row.underlying))
                << row.name;
        }
    }
}

TEST_F(StyleTTS2ResourceDownloaderTest, InvalidRegistryAddressFailsTheLexicon) {
    environment.set("REGISTRY_URL", "http://exa mple.invalid:99999");
    const auto error = errorOf([] { Downloader::ensureLexiconCache(); });
    EXPECT_EQ(error.errorCase(), Case::downloadFailed);
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("StyleTTS2 download failed: us_lexicon_cache.json: Invalid URL construction: ", 0), 0u)
        << text;
}

TEST_F(StyleTTS2ResourceDownloaderTest, StopEndsAFetchWithCancellation) {
    hub->serve(fixtures::repository());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(fixtures::isCancellation(
        [&] { Downloader::ensureDefaultModels(root.path(), {}, HubTask{stop.get_token()}); }));
    EXPECT_TRUE(fixtures::isCancellation([&] { Downloader::ensureLexiconCache(stop.get_token()); }));
}

}  // namespace
}  // namespace tessaro
