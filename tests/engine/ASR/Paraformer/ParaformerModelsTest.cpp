/*
 * Tests ParaformerModels and ParaformerManager against scripted models, either served by a fake
 * hub or written into a local folder. The fixture registers the scripted model kinds and clears
 * the shared call and load log before each test, so refusal counts and logged lines start fresh.
 * serveModels publishes both precisions under one repository, and fileRequests counts file
 * requests against it, which lets the download tests tell a cached run from a fetching one. Local
 * tests build a complete folder with writeParaformerFolder and then delete or corrupt single files
 * to reach each failure path.
 */
#include "engine/ASR/Paraformer/ParaformerManager.hpp"
#include "engine/ASR/Paraformer/ParaformerModels.hpp"

#include "engine/ASR/Parakeet/AsrTypes.hpp"
#include "tests/engine/ASR/Paraformer/ScriptedParaformerModels.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <system_error>

using namespace paraformertest;
using platform::ml::MLComputeUnits;
using tessaro::ASRError;
using tessaro::ParaformerModels;
using tessaro::ParaformerPrecision;
using testsupport::HubRepository;

namespace {

namespace fs = std::filesystem;

// Repository id served by the fake hub; fileRequests matches request paths that contain it.
const std::string remote = "Norvale/paraformer-large-zh-coreml";
// Five entries, so a successful load reports vocab size 5, and the decoders' scripted ids 3 and 4
// index its last two entries.
const std::string vocabulary = R"(["<blank>", "<s>", "</s>", "你", "好"])";

class ParaformerModelsTest : public hubtest::HubFixture {
protected:
    ParaformerModelsTest() {
        // Guarded by call_once, so calling it from every fixture constructor registers the model
        // kinds a single time.
        registerOnce();
        // Resets the per-id load counts; without this, loads of "hub-encoder" in an earlier test
        // would use up the refusals that serveModels(1) sets for a later one.
        Calls::clear();
    }

    // Expected download destination under the fixture's temporary root;
    // EachPrecisionRequiresFiveFiles checks that modelFolder() resolves to exactly this path.
    fs::path folder() const { return temporary / "data" / "Tessaro" / "Models" / "paraformer-large-zh"; }
    fs::path local() const { return temporary / "local"; }

    // Both precisions, as the hub publishes them; the fp16 encoder refuses
    // its first `refusals` loads.
    void serveModels(int refusals = 0) {
        // Only the fp16 encoder gets an id and a refusal count; the other bundles fall back to the
        // shared "?" id with no refusals.
        const ScriptedParameters encoder{{"id", "hub-encoder"}, {"refuseLoads", std::to_string(refusals)}};
        // The fp16 decoder scripts ids 3,4 and the int8 decoder 4,3, so the order of the
        // transcribed characters shows which precision was loaded.
        hub.serve(HubRepository(remote)
                      .bundle("ParaformerPreprocessor.mlmodelc", {"paraformer-preprocessor", {}})
                      .bundle("ParaformerEncoder.mlmodelc", {"paraformer-encoder", encoder})
                      .bundle("ParaformerEncoder_int8.mlmodelc", {"paraformer-encoder", {}})
                      .bundle("ParaformerCifAlphas.mlmodelc", {"paraformer-cif", {{"alphas", "1,1"}}})
                      .bundle("ParaformerDecoder.mlmodelc", {"paraformer-decoder", {{"tokens", "3,4"}}})
                      .bundle("ParaformerDecoder_int8.mlmodelc", {"paraformer-decoder", {{"tokens", "4,3"}}})
                      .file("vocab.json", vocabulary));
    }
    // Number of hub requests whose path contains the repository's resolve prefix, counted by the
    // fixture's requestCount.
    std::size_t fileRequests() const { return requestCount("/" + remote + "/resolve/"); }
};

}  // namespace

TEST_F(ParaformerModelsTest, PrecisionsByRawValue) {
    EXPECT_EQ(tessaro::rawValue(ParaformerPrecision::fp16), "fp16");
    EXPECT_EQ(tessaro::rawValue(ParaformerPrecision::int8), "int8");
    EXPECT_EQ(tessaro::paraformerPrecisionFromRawValue("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(tessaro::paraformerPrecisionFromRawValue("fp16"), ParaformerPrecision::fp16);
    // Parsing is exact and case-sensitive: the empty string, upper-case "FP16" and unknown
    // precisions all give an empty result.
    for (const char* other : {"", "FP16", "int4", "fp32"}) {
        EXPECT_FALSE(tessaro::paraformerPrecisionFromRawValue(other)) << other;
    }
}

// Preprocessor, CIF alphas and vocabulary are shared; only the encoder and decoder names take the
// _int8 suffix.
TEST_F(ParaformerModelsTest, EachPrecisionRequiresFiveFiles) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::modelFolder(), folder());
}

TEST_F(ParaformerModelsTest, LoadsWithThePreprocessorOnTheCpuOnly) {
    // Only int8-named encoder and decoder bundles are written, so the fp16 check below fails
    // because ParaformerEncoder.mlmodelc is absent.
    writeParaformerFolder(local(), {}, vocabulary, "ParaformerEncoder_int8", "ParaformerDecoder_int8");
    const auto models = ParaformerModels::load(local(), ParaformerPrecision::int8);
    // Only the preprocessor is pinned to the CPU; the other three models run on CPU and neural
    // engine.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    for (const auto& model : {models.encoder, models.cifAlphas, models.decoder}) {
        EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    EXPECT_EQ(models.vocabulary.size(), 5u);
    EXPECT_EQ(linesWith("Loaded Paraformer (encoder/decoder: int8, vocab: 5)").size(), 1u);
    EXPECT_TRUE(ParaformerModels::modelsExist(local(), ParaformerPrecision::int8));
    EXPECT_FALSE(ParaformerModels::modelsExist(local(), ParaformerPrecision::fp16));
}

// Bundles are removed from last to first, and each load names the one just removed, which shows
// loading checks preprocessor, encoder, CIF alphas, decoder in that order and reports the first
// that is missing.
TEST_F(ParaformerModelsTest, EachMissingModelIsNamed) {
    writeParaformerFolder(local(), {}, vocabulary);
    for (const char* name : {"ParaformerDecoder", "ParaformerCifAlphas", "ParaformerEncoder", "ParaformerPreprocessor"}) {
        fs::remove_all(local() / (std::string(name) + ".mlmodelc"));
        EXPECT_EQ(errorText([&] { ParaformerModels::load(local(), ParaformerPrecision::fp16); }),
                  std::string("ASR processing failed: Paraformer model not found: ") + name);
    }
    // With every bundle gone, int8 also reports the preprocessor first, even though its own
    // encoder and decoder are missing too.
    EXPECT_EQ(errorText([&] { ParaformerModels::load(local(), ParaformerPrecision::int8); }),
              "ASR processing failed: Paraformer model not found: ParaformerPreprocessor");
}

// An uncompiled .mlpackage is accepted by load in place of the compiled encoder, but modelsExist
// only recognises .mlmodelc bundles, and the load leaves no compiled bundle behind in the folder.
TEST_F(ParaformerModelsTest, APackageLoadsButDoesNotCountAsPresent) {
    writeParaformerFolder(local(), {}, vocabulary);
    fs::remove_all(local() / "ParaformerEncoder.mlmodelc");
    platform::ml::writeScriptedPackage(local() / "ParaformerEncoder.mlpackage", {"paraformer-encoder", {}});
    EXPECT_TRUE(ParaformerModels::load(local(), ParaformerPrecision::fp16).encoder);
    EXPECT_FALSE(ParaformerModels::modelsExist(local(), ParaformerPrecision::fp16));
    EXPECT_FALSE(fs::exists(local() / "ParaformerEncoder.mlmodelc"));
}

TEST_F(ParaformerModelsTest, ABundleHoldingAPartialFileIsIncomplete) {
    writeParaformerFolder(local(), {}, vocabulary);
    EXPECT_TRUE(ParaformerModels::modelsExist(local(), ParaformerPrecision::fp16));
    // A file ending in .partial inside a bundle marks that bundle incomplete even though the
    // bundle directory exists.
    std::ofstream(local() / "ParaformerDecoder.mlmodelc" / "weights.bin.partial") << "half";
    EXPECT_FALSE(ParaformerModels::modelsExist(local(), ParaformerPrecision::fp16));
    fs::remove(local() / "ParaformerDecoder.mlmodelc" / "weights.bin.partial");
    // A missing vocab.json also makes the set incomplete.
    fs::remove(local() / "vocab.json");
    EXPECT_FALSE(ParaformerModels::modelsExist(local(), ParaformerPrecision::fp16));
}

// Arrays map position to token; objects map decimal string keys to tokens, keeping negative ids
// and skipping non-numeric or out-of-range keys. Any non-string value, malformed JSON, a bare
// string or extreme nesting gives the same parse error.
TEST_F(ParaformerModelsTest, VocabularyIsAnArrayOrAnObjectOfDecimalIds) {
    const std::string parseFailure = "ASR processing failed: Failed to parse vocab.json (expected array or dict)";
    struct Case {
        const char* name;
        std::string json;
        std::string error;  // empty: loads
        tessaro::TokenVocabulary expected;
    };
    const std::vector<Case> cases{
        {"array", R"(["<blank>", "\u2581a", "中"])", "", {{0, "<blank>"}, {1, "\u2581a"}, {2, "中"}}},
        {"object", R"({"3": "好", "-1": "x", "name": "skipped", "99999999999999999999": "too large"})", "",
         {{3, "好"}, {-1, "x"}}},
        {"empty array", "[]", "", {}},
        {"array of numbers", "[1, 2]", parseFailure, {}},
        {"object of numbers", R"({"1": 2})", parseFailure, {}},
        {"malformed", "[\"a\",", parseFailure, {}},
        {"string", "\"a\"", parseFailure, {}},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), parseFailure, {}},
    };
    writeParaformerFolder(local(), {}, vocabulary);
    for (const auto& c : cases) {
        writeFile(local() / "vocab.json", c.json);
        if (c.error.empty()) {
            // Successful cases compare the whole id-to-token map, so skipped object keys must be
            // absent rather than present with empty text.
            EXPECT_EQ(ParaformerModels::load(local(), ParaformerPrecision::fp16).vocabulary, c.expected) << c.name;
        } else {
            EXPECT_EQ(errorText([&] { ParaformerModels::load(local(), ParaformerPrecision::fp16); }), c.error) << c.name;
        }
    }
    // Only the "empty array" case logs a vocabulary of zero, and it is logged as a successful
    // load.
    EXPECT_EQ(linesWith("Loaded Paraformer (encoder/decoder: fp16, vocab: 0)").size(), 1u);
    fs::remove(local() / "vocab.json");
    // Without vocab.json the failure is a std::system_error from reading the file, not the parse
    // error above.
    EXPECT_THROW(ParaformerModels::load(local(), ParaformerPrecision::fp16), std::system_error);
}

TEST_F(ParaformerModelsTest, DownloadsOnlyWhenIncompleteOrForced) {
    // A first download fetches every file of both precisions, which is why the int8 set is
    // complete afterwards as well.
    serveModels();
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, false, nullptr, noWait()), folder());
    EXPECT_EQ(linesWith("Downloading Paraformer models from HuggingFace...").size(), 1u);
    EXPECT_EQ(linesWith("Successfully downloaded Paraformer models").size(), 1u);
    const auto fetched = fileRequests();
    EXPECT_GT(fetched, 0u);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));

    // A second unforced call makes no new file requests and logs that the models are already
    // present.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, false, nullptr, noWait()), folder());
    EXPECT_EQ(fileRequests(), fetched);
    EXPECT_EQ(linesWith("Paraformer models already present at: " + folder().string()).size(), 1u);

    // A stray file in the folder disappears on a forced download, showing the folder is cleared
    // before refetching.
    const auto stray = folder() / "stray.txt";
    std::ofstream(stray) << "old";
    ParaformerModels::download(ParaformerPrecision::fp16, true, nullptr, noWait());
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_GT(fileRequests(), fetched);
    EXPECT_EQ(linesWith("Successfully downloaded Paraformer models").size(), 2u);
}

TEST_F(ParaformerModelsTest, LoadsThroughTheHub) {
    serveModels();
    // Loads int8 through the hub; the manager below then loads fp16 from the same cached folder.
    const auto models = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8, nullptr, noWait());
    EXPECT_EQ(models.vocabulary.size(), 5u);
    auto manager = tessaro::ParaformerManager::load(ParaformerPrecision::fp16, nullptr, noWait());
    // silence(4) is 3840 zero samples; the fp16 decoder's ids 3,4 map to the vocabulary's fourth
    // and fifth entries in that order.
    EXPECT_EQ(manager->transcribe(silence(4)), "你好");
    tessaro::ParaformerManager int8(models);
    // Built from the int8 models, whose decoder scripts 4,3, so the same two characters come out
    // reversed.
    EXPECT_EQ(int8.transcribe(silence(4)), "好你");
    EXPECT_TRUE(linesWith("First load failed").empty());
}

TEST_F(ParaformerModelsTest, AFailedLoadPurgesAndLoadsAgain) {
    // The fp16 encoder's first load throws an invalid-bundle error; the manager logs the failure,
    // deletes its cache, re-downloads and its second load (count 1, not below 1) succeeds.
    serveModels(1);
    auto manager = tessaro::ParaformerManager::load(ParaformerPrecision::fp16, nullptr, noWait());
    EXPECT_EQ(manager->transcribe(silence(4)), "你好");
    EXPECT_EQ(linesWith("First load failed").size(), 1u);
    EXPECT_EQ(linesWith("Deleting cache and re-downloading").size(), 1u);
}
