/*
 * Tests LSEENDModel, the LSEENDInput holder and loading models from a hub. Most tests load a
 * scripted model bundle from test support into a temporary folder and feed it an input emitted by
 * an LSEENDFeatureProvider. They then read back the speaker probabilities that predict extracts
 * from the probs output. The tests check that predict skips warm-up frames, writes the new state
 * into the arrays the input already holds, and rejects strided or short outputs. The hub tests
 * serve a repository over a loopback server and check which bundle is downloaded, where it lands
 * and how an empty download is reported.
 */
#include "engine/Diarizer/LS-EEND/LSEENDError.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "engine/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "engine/ModelRegistry.hpp"
#include "engine/Shared/Download/HFClient.hpp"
#include "platform/ml/MLError.hpp"
#include "tests/support/LSEENDScriptedModel.hpp"
#include "tests/support/HubRepository.hpp"
#include "tests/support/LoopbackHub.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using tessaro::LSEENDError;
using tessaro::LSEENDInput;
using tessaro::LSEENDModel;
using tessaro::LSEENDState;

// Runs the action and returns the LSEENDError message after checking its case. "no error" marks an
// action that did not throw, so the message comparison fails.
std::string errorText(const std::function<void()>& action, LSEENDError::Case expected) {
    try {
        action();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.errorCase(), expected);
        return error.message();
    }
    return "no error";
}

// Reads element by element through value(i) and narrows each value to float.
std::vector<float> valuesOf(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
    return values;
}

class LSEENDModelTest : public ::testing::Test {
protected:
    // A provider holding the voice of speaker 1, ready to emit inputs.
    LSEENDInput& heardInput() {
        provider.enqueueAudio(lseendtest::voice(1, 1.0), std::nullopt, true);
        LSEENDInput* input = provider.emitNextChunk();
        EXPECT_NE(input, nullptr);
        return *input;
    }

    testsupport::TemporaryFolder folder;
    tessaro::LSEENDFeatureProvider provider{lseendtest::smallMetadata(), std::nullopt};
};

// The scripted bundle publishes the small metadata as its config, and loading must decode it back
// unchanged.
TEST_F(LSEENDModelTest, ReadsItsConfigurationFromTheModelMetadata) {
    const auto model = lseendtest::loadScriptedModel(folder.path());
    EXPECT_EQ(model->metadata(), lseendtest::smallMetadata());
}

// Covers three ways a bundle's config can fail: none is published, a key is missing, or a value
// parses but fails validation (nHeads 3 does not divide nUnits 8). Each must fail loading as
// initializationFailed with the decoder's message.
TEST_F(LSEENDModelTest, RefusesModelsWithoutAUsableConfiguration) {
    const auto metadata = lseendtest::smallMetadata();
    auto withoutConfig = lseendtest::defaultOptions();
    withoutConfig.publishConfig = false;
    auto missingKey = lseendtest::defaultOptions();
    missingKey.publishedConfig = lseendtest::configJson(metadata, "n_mels");
    auto hostile = lseendtest::defaultOptions();
    hostile.publishedConfig = lseendtest::configJson(metadata, {}, "n_heads", "3");
    const std::pair<lseendtest::ScriptedOptions, std::string> cases[] = {
        {withoutConfig, "No `config` found in model metadata"},
        {missingKey, "Invalid LS-EEND metadata: nMels is missing"},
        {hostile, "Invalid LS-EEND metadata: nHeads must divide nUnits"},
    };
    for (const auto& [options, message] : cases) {
        EXPECT_EQ(errorText([&] { lseendtest::loadScriptedModel(folder.path(), options); },
                            LSEENDError::Case::initializationFailed),
                  message);
    }
}

// The probs output has strides 160, 16, 1, so each of its 10 frame rows holds 16 columns. With
// warm-up 2, predict returns rows 2 to 9 and only the first 4 columns (maxSpeakers) of each. That
// gives 8 frames × 4 = 32 values, where value frame*4 + speaker comes from storage (frame + 2)*16
// + speaker.
TEST_F(LSEENDModelTest, AStepReturnsTheValidFramesThroughThePaddedRows) {
    const auto model = lseendtest::loadScriptedModel(folder.path());
    LSEENDInput& input = heardInput();
    EXPECT_EQ(input.outputProbs()->strides(), (platform::ml::MLShape{160, 16, 1}));
    input.setWarmupFrames(2);
    const auto probabilities = model->predict(input);
    ASSERT_EQ(probabilities.size(), 32U);
    const auto storage = input.outputProbs()->storage<float>();
    for (std::size_t frame = 0; frame < 8; ++frame) {
        for (std::size_t speaker = 0; speaker < 4; ++speaker) {
            EXPECT_EQ(probabilities[frame * 4 + speaker], storage[(frame + 2) * 16 + speaker]);
        }
    }
    // Speaker 1 is the first voice heard, in slot 0, two frames late.
    EXPECT_FLOAT_EQ(probabilities[31 - 3], 0.95F);
    // Index 31 is slot 3 of the last returned frame, the same frame whose slot 0 sits at index 28
    // above.
    EXPECT_FLOAT_EQ(probabilities[31], 0.02F);

    // The next step goes after what the caller collected, read the same way.
    std::vector<float> collected{7.0F};
    model->predict(input, collected);
    ASSERT_EQ(collected.size(), 33U);
    // The existing 7 stays first and the 32 new values follow it.
    EXPECT_EQ(collected[0], 7.0F);
    for (std::size_t frame = 0; frame < 8; ++frame) {
        for (std::size_t speaker = 0; speaker < 4; ++speaker) {
            EXPECT_EQ(collected[1 + frame * 4 + speaker], storage[(frame + 2) * 16 + speaker]);
        }
    }
}

// A warm-up equal to chunkSize 10 leaves no valid frame, so predict returns nothing. With
// maxSpeakers 0, appendProbabilities adds no values and leaves what the vector already held.
TEST_F(LSEENDModelTest, AFullWarmUpOrNoSpeakersGiveNothing) {
    const auto model = lseendtest::loadScriptedModel(folder.path());
    LSEENDInput& input = heardInput();
    input.setWarmupFrames(10);
    EXPECT_TRUE(model->predict(input).empty());
    auto silent = lseendtest::smallMetadata();
    silent.maxSpeakers = 0;
    std::vector<float> probabilities{0.5F};
    LSEENDModel::appendProbabilities(*input.outputProbs(), silent, 0, probabilities);
    EXPECT_EQ(probabilities, std::vector<float>{0.5F});
}

// direct is a plain load of the same bundle whose prediction returns its own output arrays. It
// runs before model->predict, so both predictions start from the same state.
TEST_F(LSEENDModelTest, TheStateArraysReceiveTheNewStateWithoutACopy) {
    const auto model = lseendtest::loadScriptedModel(folder.path());
    const auto direct = platform::ml::MLModel::load(folder.path() / "ls_eend_test.mlmodelc");
    LSEENDInput& input = heardInput();
    const auto arrays = input.state().arrays();
    const auto unbacked = direct->prediction(input);
    model->predict(input);
    const char* outputs[] = {"enc_kv_new", "enc_scale_new", "enc_conv_cache_new",
                             "cnn_window_new", "dec_kv_new", "dec_scale_new"};
    // After predict, each of the six state arrays is the same object as before, yet it holds what
    // the plain prediction produced for the matching output in the list above.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(input.state().arrays()[i], arrays[i]);
        EXPECT_EQ(valuesOf(*arrays[i]), valuesOf(*unbacked->featureValue(outputs[i])->multiArrayValue())) << i;
    }
    EXPECT_EQ(arrays[5]->value(0), 1.0);  // the scripted model counts its steps here

    // With a fresh state swapped in, the next step writes into the new arrays. The new dec_scale
    // reaches 1, while the old array, still held here, stays at 1 from the first step.
    input.setState(LSEENDState(lseendtest::smallMetadata()));
    model->predict(input);
    EXPECT_EQ(input.state().decRetScale()->value(0), 1.0);
    EXPECT_EQ(arrays[5]->value(0), 1.0);
}

// featureNames lists exactly the eight model inputs. featureValue hands out the holder's own
// arrays, as pointer equality shows, and returns nothing for output names.
TEST_F(LSEENDModelTest, TheHolderOffersTheEightInputsOnly) {
    LSEENDInput input(lseendtest::smallMetadata(), std::nullopt);
    EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                           "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_EQ(input.featureValue("enc_kv")->multiArrayValue(), input.state().encRetKv());
    EXPECT_EQ(input.featureValue("features")->multiArrayValue(), input.melFeatures());
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("speakers"));
}

// Sizes are checked against chunkSize 10 for the mask and against 51 mel frames × 23 mels = 1173
// floats for the features. The mask is stored before the mel size is checked, so a refused call
// can still change the mask. When no warm-up is given, it becomes the number of zeros in the mask
// (2 here), and an explicit value such as 5 takes precedence.
TEST_F(LSEENDModelTest, LoadInputsChecksCountsAndCountsTheMaskZeros) {
    LSEENDInput input(lseendtest::smallMetadata(), std::nullopt);
    const std::vector<float> mel(51 * 23, 0.5F);
    std::vector<float> mask{0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(errorText([&] { input.loadInputs(mel, std::span(mask).first(9), std::nullopt); },
                        LSEENDError::Case::invalidInputSize),
              "Input size mismatch: new=9 expected=10");
    EXPECT_EQ(errorText([&] { input.loadInputs(std::span(mel).first(50), mask, std::nullopt); },
                        LSEENDError::Case::invalidInputSize),
              "Input size mismatch: new=50 expected=1173");
    EXPECT_EQ(input.decoderMask()->value(0), 0.0);  // the mask went in before the mel block was refused
    input.loadInputs(mel, mask, std::nullopt);
    EXPECT_EQ(input.warmupFrames(), 2);
    input.loadInputs(mel, mask, 5);
    EXPECT_EQ(input.warmupFrames(), 5);
}

// An innermost stride of 2 is refused, and so is an output with only 5 frame rows where 10 frames
// of 4 speakers are needed. Both are inferenceFailed errors, and each quotes the offending strides
// or shape.
TEST_F(LSEENDModelTest, TheReadoutRefusesStridedOrShortOutputs) {
    const auto metadata = lseendtest::smallMetadata();
    const auto wide = MLMultiArray::make({1, 10, 8}, MLMultiArrayDataType::float32);
    const auto strided = MLMultiArray::view(wide, 0, {1, 10, 4}, {80, 8, 2});
    std::vector<float> probabilities;
    EXPECT_EQ(errorText([&] { LSEENDModel::appendProbabilities(*strided, metadata, 0, probabilities); },
                        LSEENDError::Case::inferenceFailed),
              "Probs innermost stride must be 1. CoreML model produced strides: [80, 8, 2].");
    const auto shortOutput = MLMultiArray::make({1, 5, 4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(errorText([&] { LSEENDModel::appendProbabilities(*shortOutput, metadata, 2, probabilities); },
                        LSEENDError::Case::inferenceFailed),
              "The probs output has the shape [1, 5, 4], smaller than [1, 10, 4].");
}

// When the scripted model itself produces only 5 frames, the step fails with platform::ml::MLError
// instead of an LSEENDError.
TEST_F(LSEENDModelTest, AModelWithAShortOutputFailsItsStep) {
    auto options = lseendtest::defaultOptions();
    options.probsFrames = 5;
    const auto model = lseendtest::loadScriptedModel(folder.path(), options);
    EXPECT_THROW(model->predict(heardInput()), platform::ml::MLError);
}

class LSEENDModelHubTest : public ::testing::Test {
protected:
    // Each test starts from a clean registry pointed at the loopback hub, with offline mode off
    // and XDG_DATA_HOME inside the temporary folder, so downloads go to modelsFolder().
    LSEENDModelHubTest() {
        tessaro::ModelRegistry::resetForTesting();
        tessaro::ModelRegistry::setBaseURL(hub.baseUrl());
        tessaro::HFClient::setOfflineMode(false);
        environment.set("XDG_DATA_HOME", (folder.path() / "data").string());
    }
    // The registry is reset again so later tests do not see this hub's base URL.
    ~LSEENDModelHubTest() override { tessaro::ModelRegistry::resetForTesting(); }

    // The repository holds three bundles built from the same scripted model: ami at 100 ms, and ch
    // at 100 ms and 300 ms.
    static testsupport::HubRepository repository() {
        const auto function = lseendtest::scriptedFunction(lseendtest::defaultOptions());
        testsupport::HubRepository repo("Norvale/ls-eend-coreml");
        for (const char* path : {"optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc",
                                 "optimized/ch/100ms/ls_eend_ch_100ms.mlmodelc",
                                 "optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc"}) {
            repo.bundle(path, function);
        }
        return repo;
    }

    // Where the registry stores models when no cache folder is given, under the redirected
    // XDG_DATA_HOME.
    fs::path modelsFolder() const { return folder.path() / "data" / "Tessaro" / "Models"; }

    testsupport::TemporaryFolder folder;
    testsupport::ProcessEnvironment environment;
    testsupport::LoopbackHub hub;
};

// Loading callhome at 300 ms with no cache folder must download into modelsFolder()/ls-eend/ch,
// followed by the bundle's repository path. Every request must name that bundle's folder, and a
// second load must make no further requests.
TEST_F(LSEENDModelHubTest, FetchesOnlyTheStepsFolderOnceIntoTheModelsFolder) {
    hub.serve(repository());
    using tessaro::ModelNames::LSEEND::StepSize;
    using tessaro::ModelNames::LSEEND::Variant;
    const auto model = LSEENDModel::loadFromHuggingFace(Variant::callhome, StepSize::step300ms, std::nullopt,
                                                        platform::ml::MLComputeUnits::cpuOnly, nullptr);
    EXPECT_EQ(model->metadata(), lseendtest::smallMetadata());
    EXPECT_TRUE(fs::exists(modelsFolder() / "ls-eend" / "ch" / "optimized" / "ch" / "300ms" /
                           "ls_eend_ch_300ms.mlmodelc" / "coremldata.bin"));
    const auto requests = hub.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_NE(request.path.find("optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc"), std::string::npos)
            << request.path;
    }
    LSEENDModel::loadFromHuggingFace(Variant::callhome, StepSize::step300ms, std::nullopt,
                                     platform::ml::MLComputeUnits::cpuOnly, nullptr);
    // Equal request counts show that the second load used the files already on disk.
    EXPECT_EQ(hub.requests().size(), requests.size());
}

// The hub answers the tree listing for an ami 200 ms bundle, which the repository lacks, with an
// empty JSON array. The download therefore finishes with no files. Loading must then fail as
// initializationFailed, naming both the expected local path under the given cache folder and the
// repository path.
TEST_F(LSEENDModelHubTest, AnEmptyDownloadIsReportedWithTheExpectedPath) {
    const testsupport::HubRepository repo = repository();
    const std::string relative = "optimized/ami/200ms/ls_eend_ami_200ms.mlmodelc";
    testsupport::HubAnswer emptyListing;
    emptyListing.body = "[]";
    emptyListing.contentType = "application/json";
    hub.serve(repo.treePath(relative), emptyListing);
    const fs::path cache = folder.path() / "cache";
    EXPECT_EQ(errorText(
                  [&] {
                      LSEENDModel::loadFromHuggingFace(tessaro::ModelNames::LSEEND::Variant::ami,
                                                       tessaro::ModelNames::LSEEND::StepSize::step200ms, cache,
                                                       platform::ml::MLComputeUnits::cpuOnly, nullptr);
                  },
                  LSEENDError::Case::initializationFailed),
              "HF download completed but mlmodelc missing at " + (cache / "ls-eend" / "ami" / relative).string() +
                  ". Expected HF path: " + relative);
}

}  // namespace
