/*
 * Exercises DudevaRerV3ModelFolder against real directories. buckets() reads numeric length
 * suffixes from entry names. open() loads a compiled bundle if one exists, or else compiles the
 * package and publishes the bundle beside it before loading. Each test points XDG_RUNTIME_DIR at
 * its own "runtime" folder, so an empty listing of that folder afterwards shows that no compiler
 * temporaries were left. Listings of the models folder show what open() published.
 */
#include "engine/TTS/DudevaRer/V3/DudevaRerV3ModelFolder.hpp"

#include "engine/TTS/DudevaRer/V3/DudevaRerV3Error.hpp"
#include "platform/ml/MLError.hpp"
#include "platform/ml/ScriptedModel.hpp"
#include "tests/support/DudevaRerV3ScriptedModels.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ModelFolder = tessaro::DudevaRerV3ModelFolder;
namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using tessaro::DudevaRerV3Error;

namespace {

// Sorted so that comparisons do not depend on directory iteration order; it lists only the
// folder's direct entries.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compiler temporaries go to a folder of the test's own.
class DudevaRerV3ModelFolder : public ::testing::Test {
protected:
    // scratch is created before XDG_RUNTIME_DIR is set, so the variable names an existing folder
    // from the start.
    DudevaRerV3ModelFolder() {
        fs::create_directories(scratch);
        environment.set("XDG_RUNTIME_DIR", scratch.string());
        fs::create_directories(models);
    }

    testsupport::TemporaryFolder folder;
    fs::path scratch = folder / "runtime";
    fs::path models = folder / "fast";
    testsupport::ProcessEnvironment environment;
};

}  // namespace

TEST_F(DudevaRerV3ModelFolder, BucketsAreDistinctDecimalLengthsInOrder) {
    // Only the prefix, then decimal digits, then .mlpackage or .mlmodelc counts. 64 exists in both
    // forms but appears once. An empty number, x1, 1e3, .bin, a bare name, another prefix, a
    // 20-digit number beyond int64 and a trailing space are all skipped, which leaves {64, 128,
    // 512} ascending.
    for (const char* name : {"KokoroAlbert_512.mlpackage", "KokoroAlbert_64.mlmodelc", "KokoroAlbert_128.mlpackage",
                             "KokoroAlbert_64.mlpackage", "KokoroAlbert_.mlpackage", "KokoroAlbert_x1.mlmodelc",
                             "KokoroAlbert_1e3.mlpackage", "KokoroAlbert_32.bin", "KokoroAlbert_16", "OtherAlbert_8.mlmodelc",
                             "KokoroAlbert_99999999999999999999.mlpackage", "KokoroAlbert_12 .mlpackage"}) {
        fs::create_directories(models / name);
    }
    EXPECT_EQ(ModelFolder::buckets(models, "KokoroAlbert_"), (std::vector<std::int64_t>{64, 128, 512}));
    EXPECT_TRUE(ModelFolder::buckets(models, "KokoroDecoderPre_").empty());
    // A missing folder is not read as empty; the filesystem_error reaches the caller.
    EXPECT_THROW(ModelFolder::buckets(folder / "missing", "KokoroAlbert_"), fs::filesystem_error);
}

TEST_F(DudevaRerV3ModelFolder, APackageIsCompiledOncePublishedAndLeavesNothingBehind) {
    testsupport::dudevarerv3::writeModel(models, "KokoroAlbert_128", "Albert_128", {}, true);
    // The requested compute units and GPU precision flag must reach the loaded model's
    // configuration.
    const auto model = ModelFolder::open(models, "KokoroAlbert_128", MLComputeUnits::cpuAndNeuralEngine, false);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_FALSE(model->configuration().allowLowPrecisionAccumulationOnGPU);
    // Only the package and its one published bundle remain, with nothing left in scratch.
    EXPECT_EQ(entries(models), (std::vector<std::string>{"KokoroAlbert_128.mlmodelc", "KokoroAlbert_128.mlpackage"}));
    EXPECT_TRUE(entries(scratch).empty());

    // The published bundle is loaded as it stands: no package is needed any more.
    fs::remove_all(models / "KokoroAlbert_128.mlpackage");
    // A different configuration on the reload shows that these settings come from the open call,
    // not from the compiled bundle.
    const auto again = ModelFolder::open(models, "KokoroAlbert_128", MLComputeUnits::cpuAndGPU, true);
    EXPECT_EQ(again->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(again->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(again->modelDescription().inputDescriptionsByName.contains("input_ids"));
}

TEST_F(DudevaRerV3ModelFolder, ACompiledBundleWinsOverItsPackage) {
    // The empty package next to this bundle could not compile, so a successful open with the
    // 64-length shape proves that the bundle was used.
    testsupport::dudevarerv3::writeModel(models, "KokoroAlbert_64", "Albert_64");
    fs::create_directories(models / "KokoroAlbert_64.mlpackage");  // would not compile
    const auto model = ModelFolder::open(models, "KokoroAlbert_64", MLComputeUnits::cpuAndNeuralEngine, false);
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("input_ids").multiArrayConstraint->shape,
              (platform::ml::MLShape{1, 64}));
    EXPECT_TRUE(entries(scratch).empty());
}

TEST_F(DudevaRerV3ModelFolder, AModelInNeitherFormIsMissing) {
    try {
        ModelFolder::open(models, "KokoroVocoder", MLComputeUnits::cpuAndNeuralEngine, true);
        FAIL() << "no error";
    } catch (const DudevaRerV3Error& error) {
        EXPECT_EQ(error, DudevaRerV3Error::missingModel("KokoroVocoder"));
    }
}

TEST_F(DudevaRerV3ModelFolder, TwoThreadsCompilingOnePackageBothSucceed) {
    // A fresh stem each round makes both threads find only a package and race to compile it.
    for (int round = 0; round < 5; ++round) {
        const std::string stem = "KokoroDecoderPre_" + std::to_string(100 + round);
        testsupport::dudevarerv3::writeModel(models, stem, "Decoder_" + std::to_string(100 + round), {}, true);
        std::shared_ptr<platform::ml::MLModel> first;
        std::shared_ptr<platform::ml::MLModel> second;
        std::thread a([&] { first = ModelFolder::open(models, stem, MLComputeUnits::cpuAndNeuralEngine, false); });
        std::thread b([&] { second = ModelFolder::open(models, stem, MLComputeUnits::cpuAndNeuralEngine, false); });
        a.join();
        b.join();
        EXPECT_TRUE(first && second);
    }
    std::vector<std::string> expected;
    for (int round = 0; round < 5; ++round) {
        expected.push_back("KokoroDecoderPre_" + std::to_string(100 + round) + ".mlmodelc");
        expected.push_back("KokoroDecoderPre_" + std::to_string(100 + round) + ".mlpackage");
    }
    // The expected list is already sorted: the stems ascend, and .mlmodelc sorts before
    // .mlpackage.
    EXPECT_EQ(entries(models), expected);
    EXPECT_TRUE(entries(scratch).empty());
}

TEST_F(DudevaRerV3ModelFolder, AFailedLoadAfterCompilingLeavesNoStagingOrTemporary) {
    // This package compiles but names an unknown scripted model, so the failure comes at load
    // time, after the bundle is published.
    platform::ml::writeScriptedPackage(models / "KokoroTail_v2.mlpackage", {"NoSuchScriptedModel", {}});
    EXPECT_THROW(ModelFolder::open(models, "KokoroTail_v2", MLComputeUnits::cpuAndGPU, true), platform::ml::MLError);
    EXPECT_EQ(entries(models), (std::vector<std::string>{"KokoroTail_v2.mlmodelc", "KokoroTail_v2.mlpackage"}));
    EXPECT_TRUE(entries(scratch).empty());
}

TEST_F(DudevaRerV3ModelFolder, ACompileErrorPassesUnchanged) {
    // An empty package directory fails to compile; the MLError propagates and no bundle appears.
    fs::create_directories(models / "KokoroTail_v2.mlpackage");
    EXPECT_THROW(ModelFolder::open(models, "KokoroTail_v2", MLComputeUnits::cpuAndGPU, true), platform::ml::MLError);
    EXPECT_EQ(entries(models), (std::vector<std::string>{"KokoroTail_v2.mlpackage"}));
    EXPECT_TRUE(entries(scratch).empty());
}
