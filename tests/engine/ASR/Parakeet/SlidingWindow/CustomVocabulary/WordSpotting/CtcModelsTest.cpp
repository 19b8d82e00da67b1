/*
 * Tests CtcModels against a fake model hub and scripted model bundles. It covers variant names and
 * folders, which files make a folder complete, when download skips, clears or refuses a folder,
 * how load fetches and opens bundles, offline and cancelled loads, direct loading from disk, and
 * parsing of the id-keyed vocabulary. The fixture constructor registers and drains the record of
 * opened bundles, so later take calls list, in order, only the opens made by the test itself.
 * repository builds the hub's copy of a variant and writeFolder lays the same files out on disk.
 * Log lines are read through the base fixture's capture.
 */
#include "engine/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "engine/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "engine/Shared/Download/CancellationError.hpp"
#include "engine/Shared/Download/DownloadError.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace fs = std::filesystem;
using fs::path;
using platform::ml::MLComputeUnits;
using tessaro::AsrModelsError;
using tessaro::CtcModels;
using tessaro::CtcModelVariant;

namespace {

using hubtest::OpenedBundles;

// The scripted function tags its bundle with `id`, which is what OpenedBundles::take later lists
// when that bundle is opened.
platform::ml::ScriptedFunction recorded(const std::string& id) { return OpenedBundles::bundle(id); }

// Holds three entries keyed by the ids 0 to 2, which load back as a three-token TokenVocabulary.
const std::string vocabularyJson = R"({"0": "<unk>", "1": "\u2581a", "2": "b"})";
const std::string variant110m = "Parakeet CTC 110M (hybrid)";

class CtcModelsTest : public hubtest::HubFixture {
protected:
    CtcModelsTest() {
        // Registration happens once per process, and the take call drops opens left over from
        // earlier tests.
        OpenedBundles::registerOnce();
        OpenedBundles::take();
    }

    // The repository lives at the variant's remote path. Passing false leaves out vocab.json so a
    // test can see what happens when the hub lacks it.
    static testsupport::HubRepository repository(CtcModelVariant variant, bool withVocabulary = true) {
        testsupport::HubRepository repo(tessaro::remotePath(tessaro::repository(variant)));
        repo.bundle("MelSpectrogram.mlmodelc", recorded("mel")).bundle("AudioEncoder.mlmodelc", recorded("encoder"));
        if (withVocabulary) repo.file("vocab.json", vocabularyJson);
        repo.file("tokenizer.json", R"({"model": {"type": "BPE", "vocab": {}, "merges": []}})");
        return repo;
    }
    // The folder is created even when every flag is off, and a null vocabulary pointer writes no
    // vocab.json.
    static void writeFolder(const path& folder, bool melSpectrogram, bool encoder, const std::string* vocabulary) {
        fs::create_directories(folder);
        if (melSpectrogram) platform::ml::writeScriptedBundle(folder / "MelSpectrogram.mlmodelc", recorded("mel"));
        if (encoder) platform::ml::writeScriptedBundle(folder / "AudioEncoder.mlmodelc", recorded("encoder"));
        if (vocabulary) std::ofstream(folder / "vocab.json") << *vocabulary;
    }
    // This matches the default cache directory the variant rows check, under the temporary data
    // root.
    path folder110m() const { return temporary / "data" / "Tessaro" / "Models" / "parakeet-ctc-110m-coreml"; }
    bool hasLine(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The wait callback throws on its first call, so any load that has to wait between hub retries
    // is cancelled at that point.
    static tessaro::HubTask cancelledOnFirstWait() {
        return {{}, [](std::chrono::nanoseconds, std::stop_token) { throw tessaro::CancellationError(); }};
    }
};

}  // namespace

TEST_F(CtcModelsTest, VariantsByRawValueWithTheirNamesAndFolders) {
    struct Row {
        CtcModelVariant variant;
        std::string raw, display, folder, remote;
    };
    const std::vector<Row> rows{
        {CtcModelVariant::ctc110m, "ctc110m", variant110m, "parakeet-ctc-110m-coreml", "Norvale/parakeet-ctc-110m-coreml"},
        {CtcModelVariant::ctc06b, "ctc06b", "Parakeet CTC 0.6B (pure)", "parakeet-ctc-0.6b-coreml",
         "Norvale/parakeet-ctc-0.6b-coreml"},
    };
    ASSERT_EQ(tessaro::allCtcModelVariants.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // The order of allCtcModelVariants must match the rows.
        EXPECT_EQ(tessaro::allCtcModelVariants[i], row.variant);
        EXPECT_EQ(tessaro::rawValue(row.variant), row.raw);
        EXPECT_EQ(tessaro::ctcModelVariantFromRawValue(row.raw), row.variant);
        EXPECT_EQ(tessaro::displayName(row.variant), row.display);
        EXPECT_EQ(tessaro::folderName(tessaro::repository(row.variant)), row.folder);
        EXPECT_EQ(tessaro::remotePath(tessaro::repository(row.variant)), row.remote);
        EXPECT_EQ(CtcModels::defaultCacheDirectory(row.variant), temporary / "data" / "Tessaro" / "Models" / row.folder);
    }
    // Raw values parse only on an exact, case-sensitive match: trailing spaces, an empty string
    // and prefixes all give nullopt.
    for (const char* raw : {"CTC110M", "Ctc06b", "ctc110m ", "", "ctc"}) {
        EXPECT_EQ(tessaro::ctcModelVariantFromRawValue(raw), std::nullopt) << raw;
    }
    const auto configuration = CtcModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

// A folder counts as present only when both bundles and vocab.json exist, and a missing folder is
// simply absent.
TEST_F(CtcModelsTest, PresenceNeedsBothModelsAndTheVocabulary) {
    struct Row {
        bool melSpectrogram, encoder, vocabulary, present;
    };
    const std::vector<Row> rows{{true, true, true, true},
                                {false, true, true, false},
                                {true, false, true, false},
                                {true, true, false, false},
                                {false, false, false, false}};
    int index = 0;
    for (const Row& row : rows) {
        const path folder = temporary / ("set" + std::to_string(index++));
        writeFolder(folder, row.melSpectrogram, row.encoder, row.vocabulary ? &vocabularyJson : nullptr);
        EXPECT_EQ(CtcModels::modelsExist(folder), row.present) << folder;
    }
    EXPECT_FALSE(CtcModels::modelsExist(temporary / "absent"));
}

TEST_F(CtcModelsTest, DownloadSkipsACompleteFolderUnlessForced) {
    hub.serve(repository(CtcModelVariant::ctc110m));
    const path folder = folder110m();
    writeFolder(folder, true, true, &vocabularyJson);
    std::ofstream(folder / "stale.txt") << "old";

    // A complete folder with no force flag returns at once, with no hub request and no bundle
    // opened. A nullopt path resolves to the default folder.
    EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false, noWait()), folder);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_TRUE(hasLine("Preparing CTC models (" + variant110m + ") at: " + folder.string()));
    EXPECT_TRUE(hasLine("CTC models already present at: " + folder.string()));
    EXPECT_TRUE(OpenedBundles::take().empty());

    // Forcing clears the folder first, which is why the stale file vanishes, and then fetches both
    // bundles again.
    EXPECT_EQ(CtcModels::download(folder, CtcModelVariant::ctc110m, true, noWait()), folder);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_GT(requestCount(), 0u);
    EXPECT_TRUE(CtcModels::modelsExist(folder));
    // One hub load per model, front end first.
    EXPECT_EQ(OpenedBundles::take(), (std::vector<std::string>{"mel", "encoder"}));
    EXPECT_TRUE(hasLine("Successfully downloaded CTC models (" + variant110m + ")"));
}

TEST_F(CtcModelsTest, ForcedDownloadRefusesAFolderNotNamedForTheVariant) {
    hub.serve(repository(CtcModelVariant::ctc110m));
    // Forcing deletes only a folder named for the requested variant, so both a plain folder and
    // the other variant's folder are refused.
    for (const path& given : {temporary / "documents", temporary / "parakeet-ctc-0.6b-coreml"}) {
        fs::create_directories(given);
        std::ofstream(given / "mine.txt") << "keep";
        try {
            CtcModels::download(given, CtcModelVariant::ctc110m, true, noWait());
            FAIL() << "no error for " << given;
        } catch (const AsrModelsError& error) {
            EXPECT_EQ(error.errorCase(), AsrModelsError::Case::downloadFailed);
            EXPECT_EQ(std::string(error.what()), "Failed to download ASR models: Refusing to delete " +
                                                     given.string() + ": it is not a parakeet-ctc-110m-coreml folder");
        }
        // Each refused folder keeps its own files, and no request reaches the hub.
        EXPECT_TRUE(fs::exists(given / "mine.txt"));
    }
    EXPECT_EQ(requestCount(), 0u);
    // A trailing separator still names the variant's folder.
    writeFolder(folder110m(), true, true, &vocabularyJson);
    // The trailing separator must not hide the folder name from the check.
    EXPECT_NO_THROW(CtcModels::download(folder110m().string() + "/", CtcModelVariant::ctc110m, true, noWait()));
    EXPECT_TRUE(CtcModels::modelsExist(folder110m()));
}

TEST_F(CtcModelsTest, WithoutVocabularyDownloadAsksTheHubAndLoadFails) {
    hub.serve(repository(CtcModelVariant::ctc110m, false));
    const path folder = folder110m();
    writeFolder(folder, true, true, nullptr);
    // With no vocab.json, the folder is incomplete, so download asks the hub even without force,
    // and it still reports success when the hub has no vocabulary either.
    EXPECT_EQ(CtcModels::download(folder, CtcModelVariant::ctc110m, false, noWait()), folder);
    EXPECT_EQ(OpenedBundles::take(), (std::vector<std::string>{"mel", "encoder"}));
    EXPECT_TRUE(hasLine("Successfully downloaded CTC models (" + variant110m + ")"));
    try {
        // Loading needs the vocabulary, so it fails with modelNotFound and names the missing
        // file's full path.
        CtcModels::load(folder, CtcModelVariant::ctc110m, noWait());
        FAIL() << "no error";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(std::string(error.what()), "ASR model 'vocab.json' not found at: " + (folder / "vocab.json").string());
    }
}

TEST_F(CtcModelsTest, LoadFetchesAnEmptyFolderAndOpensBothModelsInOneHubCall) {
    hub.serve(repository(CtcModelVariant::ctc06b));
    const path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b);
    // Starting from an empty default folder, the download opens each bundle once and the load
    // opens both again.
    const CtcModels models = CtcModels::downloadAndLoad(std::nullopt, CtcModelVariant::ctc06b, noWait());
    // download opens each once, load both once more.
    EXPECT_EQ(OpenedBundles::take(), (std::vector<std::string>{"mel", "encoder", "mel", "encoder"}));
    ASSERT_TRUE(models.melSpectrogram && models.encoder);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
    EXPECT_EQ(models.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(models.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.vocabulary, (tessaro::TokenVocabulary{{0, "<unk>"}, {1, "\u2581a"}, {2, "b"}}));
    // tokenizer.json is fetched along with the rest, though it plays no part in the vocabulary.
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    const std::string name = "Parakeet CTC 0.6B (pure)";
    EXPECT_TRUE(hasLine("Loading CTC models (" + name + ") from: " + folder.string()));
    EXPECT_TRUE(hasLine("Loaded CTC vocabulary with 3 tokens from " + (folder / "vocab.json").string()));
    EXPECT_TRUE(hasLine("Successfully loaded CTC models (" + name + ") and vocabulary"));

    // Copying CtcModels shares the loaded encoder rather than loading it again.
    const CtcModels copy = models;
    EXPECT_EQ(copy.encoder.get(), models.encoder.get());
}

// The given folder "custom" supplies only its vocabulary, and the models are fetched into the
// variant's default folder next to it.
TEST_F(CtcModelsTest, AFolderNamedUnlikeTheVariantTakesModelsFromItsSibling) {
    hub.serve(repository(CtcModelVariant::ctc110m));
    const path given = temporary / "data" / "Tessaro" / "Models" / "custom";
    const std::string ownVocabulary = R"({"7": "x"})";
    writeFolder(given, false, false, &ownVocabulary);
    const CtcModels models = CtcModels::load(given, CtcModelVariant::ctc110m, noWait());
    EXPECT_EQ(models.vocabulary, (tessaro::TokenVocabulary{{7, "x"}}));
    EXPECT_TRUE(CtcModels::modelsExist(folder110m()));
    EXPECT_TRUE(hasLine("CTC models come from " + folder110m().string() + "; the vocabulary from " + given.string()));
}

TEST_F(CtcModelsTest, OfflineAndCancelledLoadsKeepTheFolder) {
    hub.serve(repository(CtcModelVariant::ctc110m));
    const path folder = folder110m();
    // Leaves the encoder out, so the load has to reach the hub.
    writeFolder(folder, true, false, &vocabularyJson);

    tessaro::HFClient::setOfflineMode(true);
    try {
        // In offline mode the missing encoder becomes a modelMissing DownloadError, no request is
        // sent and the folder's files are kept.
        CtcModels::load(folder, CtcModelVariant::ctc110m, noWait());
        FAIL() << "no error offline";
    } catch (const tessaro::DownloadError& error) {
        EXPECT_EQ(error.kind(), tessaro::DownloadError::Kind::modelMissing);
        EXPECT_TRUE(hasLine("Offline mode: load failed and re-download blocked. " + std::string(error.what())));
    }
    EXPECT_TRUE(fs::exists(folder / "MelSpectrogram.mlmodelc"));
    EXPECT_EQ(requestCount(), 0u);

    tessaro::HFClient::setOfflineMode(false);
    // A 503 on the encoder file sends the load into a retry wait, and cancelledOnFirstWait throws
    // there.
    hub.serve(repository(CtcModelVariant::ctc110m).fault("AudioEncoder.mlmodelc/coremldata.bin", {testsupport::RepositoryFault::Kind::unavailable503}));
    // The CancellationError passes through unchanged and the cache is left in place.
    EXPECT_THROW(CtcModels::load(folder, CtcModelVariant::ctc110m, cancelledOnFirstWait()), tessaro::CancellationError);
    EXPECT_TRUE(hasLine("Load cancelled; preserving model cache. The operation was cancelled."));
    EXPECT_TRUE(fs::exists(folder / "MelSpectrogram.mlmodelc"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
}

TEST_F(CtcModelsTest, DirectLoadOpensTheFolderWithoutTheHub) {
    const path folder = temporary / "direct";
    writeFolder(folder, true, true, &vocabularyJson);
    // loadDirect makes no hub request and opens the mel bundle and then the encoder from the
    // folder as they stand.
    const CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
    EXPECT_EQ(OpenedBundles::take(), (std::vector<std::string>{"mel", "encoder"}));
    EXPECT_EQ(models.vocabulary.size(), 3u);
    EXPECT_EQ(models.melSpectrogram->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(requestCount(), 0u);
    for (const std::string& line :
         {"Loading CTC models directly from: " + folder.string(),
          "Loaded MelSpectrogram directly from: " + (folder / "MelSpectrogram.mlmodelc").string(),
          "Loaded AudioEncoder directly from: " + (folder / "AudioEncoder.mlmodelc").string(),
          std::string("CTC models loaded with computeUnits: cpuAndNeuralEngine"),
          std::string("Successfully loaded CTC models directly (3 vocab tokens)")}) {
        EXPECT_TRUE(hasLine(line)) << line;
    }
}

TEST_F(CtcModelsTest, DirectLoadFailures) {
    const path withoutEncoder = temporary / "no-encoder";
    writeFolder(withoutEncoder, true, false, &vocabularyJson);
    try {
        // The mel bundle opens first, so the missing encoder is reported with its bundle path
        // after only "mel" has been opened.
        CtcModels::loadDirect(withoutEncoder, CtcModelVariant::ctc110m);
        FAIL() << "no error";
    } catch (const AsrModelsError& error) {
        EXPECT_EQ(error.errorCase(), AsrModelsError::Case::modelNotFound);
        EXPECT_EQ(std::string(error.what()),
                  "ASR model 'AudioEncoder' not found at: " + (withoutEncoder / "AudioEncoder.mlmodelc").string());
    }
    EXPECT_EQ(OpenedBundles::take(), std::vector<std::string>{"mel"});

    const path broken = temporary / "broken";
    writeFolder(broken, false, true, &vocabularyJson);
    // An empty MelSpectrogram.mlmodelc directory fails the direct load, then a compile attempt,
    // and the MLError escapes.
    fs::create_directories(broken / "MelSpectrogram.mlmodelc");
    EXPECT_THROW(CtcModels::loadDirect(broken, CtcModelVariant::ctc110m), platform::ml::MLError);
    EXPECT_TRUE(hasLine("Direct load failed, attempting compilation..."));
    // The single "Loaded MelSpectrogram directly" line comes from the first call, because the
    // broken mel bundle never loads.
    EXPECT_TRUE(linesWith("Loaded MelSpectrogram directly").size() == 1u);
}

// Keys must be plain decimal int64 values with one optional sign, so "+2", the int64 minimum and
// the int64 maximum pass. Empty, fractional, hex, double-signed, space-padded and out-of-range
// keys are skipped without a warning.
TEST_F(CtcModelsTest, VocabularyKeysAndShapes) {
    struct Row {
        std::string json;
        tessaro::TokenVocabulary ids;
        bool wrongShape;
    };
    const std::vector<Row> rows{
        {R"({"0": "a", "x": "b", "+2": "c"})", {{0, "a"}, {2, "c"}}, false},
        {R"({"-3": "m", "": "e", "1.5": "f", "+-1": "g", " 4": "h", "5 ": "i", "9223372036854775807": "max",
             "9223372036854775808": "over", "-9223372036854775808": "min", "0x10": "hex"})",
         {{-3, "m"}, {INT64_MAX, "max"}, {INT64_MIN, "min"}},
         false},
        {R"({})", {}, false},
        {R"(["a", "b"])", {}, true},
        {R"({"0": "a", "1": 5})", {}, true},
        {R"("text")", {}, true},
    };
    const path folder = temporary / "vocabulary";
    writeFolder(folder, true, true, nullptr);
    for (const Row& row : rows) {
        std::ofstream(folder / "vocab.json", std::ios::trunc) << row.json;
        // Remembering the log size limits the checks below to lines added by this row's load.
        const auto before = log.lines().size();
        const CtcModels models = CtcModels::loadDirect(folder, CtcModelVariant::ctc110m);
        EXPECT_EQ(models.vocabulary, row.ids) << row.json;
        EXPECT_EQ(tessaro::parseIdObjectVocabulary(row.json).has_value(), !row.wrongShape) << row.json;
        const auto lines = log.lines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
        const std::string counted = "Loaded CTC vocabulary with " + std::to_string(row.ids.size()) + " tokens from " +
                                    (folder / "vocab.json").string();
        EXPECT_NE(std::find(added.begin(), added.end(), counted), added.end()) << row.json;
        const std::string warning = "CTC vocabulary at " + (folder / "vocab.json").string() +
                                    " is empty: the file is not an object of strings";
        EXPECT_EQ(std::find(added.begin(), added.end(), warning) != added.end(), row.wrongShape) << row.json;
    }
    // A cut-off object is malformed JSON, and its parse_error escapes from loadDirect rather than
    // turning into an empty vocabulary.
    std::ofstream(folder / "vocab.json", std::ios::trunc) << "{\"0\": ";
    EXPECT_THROW(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m), nlohmann::json::parse_error);
}
