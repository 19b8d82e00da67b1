/*
 * Tests the one-time preload of the shared multilingual model set and how recognisers adopt it.
 * Each test writes a model folder with the chosen assets in compiled or package form and calls
 * preloadShared. It then checks which models loaded, the lines logged under
 * NemotronMultilingualStreaming, the compute units, and the exact error an unusable folder raises.
 * Recognisers that adopt one preload must share its models but not their decoder state.
 */
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ProcessEnvironment.hpp"
#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

using nemotrontest::AssetForm;
using platform::ml::MLComputeUnits;
using tessaro::ASRError;
using tessaro::StreamingNemotronMultilingualAsrManager;

namespace {

constexpr auto compiled = AssetForm::compiled;
constexpr auto package = AssetForm::package;

class StreamingNemotronMultilingualAsrManagerSharedTest : public ::testing::Test {
protected:
    // Always writes into the same folder. Tests that preload a second time remove the folder
    // first, so assets from the earlier call do not linger.
    tessaro::SharedNemotronMultilingualModels preload(const std::map<std::string, AssetForm>& assets) {
        nemotrontest::writeMultilingualFolder(folder, assets);
        return StreamingNemotronMultilingualAsrManager::preloadShared(folder);
    }

    // Passes only when the preload throws an ASRError of kind processingFailed with exactly this
    // message.
    void expectFailure(const std::map<std::string, AssetForm>& assets, const std::string& message) {
        try {
            preload(assets);
            ADD_FAILURE() << "no error for " << message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), message);
        }
    }

    // Matches whole captured lines, not substrings.
    bool logged(const std::string& line) const {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }

    testsupport::TemporaryFolder temporary;
    const std::filesystem::path folder = temporary / "latin" / "20ms";
    testsupport::ProcessEnvironment environment;
    testsupport::CapturedLog log{"NemotronMultilingualStreaming"};
};

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, LoadsEveryAssetInStepOrder) {
    environment.set("TESSARO_JOINT_BATCHED_CU", std::nullopt);
    const auto shared = preload({{"encoder", compiled},
                                 {"decoder", compiled},
                                 {"joint", package},
                                 {"decoder_joint_argmax", compiled},
                                 {"decoder_joint", compiled},
                                 {"joint_noencproj_batched", compiled}});
    EXPECT_TRUE(shared.encoder && shared.decoder && shared.joint && shared.decoderJointArgmax);
    EXPECT_TRUE(shared.jointNoEncProjBatched);
    // Both decoder_joint_argmax and decoder_joint are present, but only the argmax model is
    // loaded.
    EXPECT_FALSE(shared.decoderJoint) << "only the first fused model is loaded";
    EXPECT_FALSE(shared.decoderJointNoEncProj);
    EXPECT_FALSE(shared.encoderIsStateful);
    EXPECT_EQ(shared.config.blankIdx, 43);
    EXPECT_EQ(shared.tokenizer->langTagTokenId("fr"), 41);
    // With TESSARO_JOINT_BATCHED_CU unset, the shared configuration uses CPU and Neural Engine and
    // allows low-precision GPU accumulation.
    EXPECT_EQ(shared.mlConfiguration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(shared.mlConfiguration.allowLowPrecisionAccumulationOnGPU);
    // The sequence must match exactly: the encoder and the skipped decoder_joint get no load line,
    // and the joint package is compiled before it is loaded.
    const std::vector<std::string> expected{
        "Preloading shared Nemotron multilingual models from " + folder.string() + "...",
        "Loaded multilingual config: 20ms chunks, vocab=43, 5 prompts",
        "Loaded shared decoder.mlmodelc",
        "Compiled + loaded shared joint.mlpackage",
        "Loaded shared decoder_joint_argmax.mlmodelc",
        "Loaded shared joint_noencproj_batched.mlmodelc",
        "Shared models preload complete \u2014 ready for N consumers",
    };
    EXPECT_EQ(log.messages(), expected);
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, FusedChoiceFollowsItsOrder) {
    // The no-projection fused model is chosen over decoder_joint. With no bare decoder or joint
    // present, the lean notice is logged.
    auto shared = preload({{"encoder", compiled}, {"decoder_joint_noencproj", package}, {"decoder_joint", compiled}});
    EXPECT_TRUE(shared.decoderJointNoEncProj);
    EXPECT_FALSE(shared.decoderJoint);
    EXPECT_TRUE(logged("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
    std::filesystem::remove_all(folder);
    shared = preload({{"encoder", compiled}, {"decoder_joint", compiled}});
    EXPECT_TRUE(shared.decoderJoint);
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, BareModelsAloneNeedNoLeanNotice) {
    const auto shared = preload({{"encoder", package}, {"decoder", compiled}, {"joint", compiled}});
    EXPECT_TRUE(shared.encoder);
    EXPECT_FALSE(logged("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."));
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, MissingAssetsAreNamed) {
    const std::string noPath = "No decode path in " + folder.string() +
                               ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
    const std::string smartSpec =
        "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. Either "
        "add them or remove the smart-spec asset.";
    struct Case {
        std::map<std::string, AssetForm> assets;
        std::string message;
    };
    // Cases: no encoder in either form; a decoder without its joint; an encoder alone; and the
    // batched joint next to a fused model and a decoder but no joint.
    const std::vector<Case> cases{
        {{{"decoder", compiled}, {"joint", compiled}},
         "Neither encoder.mlmodelc nor encoder.mlpackage found in " + folder.string()},
        {{{"encoder", compiled}, {"decoder", compiled}}, noPath},
        {{{"encoder", compiled}}, noPath},
        {{{"encoder", compiled}, {"decoder_joint", compiled}, {"decoder", compiled}, {"joint_noencproj_batched", compiled}},
         smartSpec},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        expectFailure(c.assets, c.message);
    }
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, MissingMetadataOrVocabularyStopsThePreload) {
    nemotrontest::writeMultilingualFolder(folder, {{"encoder", compiled}, {"decoder_joint", compiled}}, false);
    try {
        StreamingNemotronMultilingualAsrManager::preloadShared(folder);
        ADD_FAILURE() << "no error without metadata";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.message(), "metadata.json not found at " + (folder / "metadata.json").string() + ".");
    }
    std::filesystem::remove_all(folder);
    // A folder with metadata but no vocabulary fails with std::system_error, not ASRError.
    nemotrontest::writeMultilingualFolder(folder, {{"encoder", compiled}, {"decoder_joint", compiled}}, true, false);
    EXPECT_THROW(StreamingNemotronMultilingualAsrManager::preloadShared(folder), std::system_error);
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, BatchedJointTakesItsOwnComputeUnits) {
    const std::map<std::string, AssetForm> assets{
        {"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}, {"joint_noencproj_batched", compiled}};
    environment.set("TESSARO_JOINT_BATCHED_CU", "cpu_and_gpu");
    auto shared = preload(assets);
    // The override reaches only the batched joint: the encoder and shared configuration keep CPU
    // and Neural Engine. The override also clears low-precision accumulation.
    EXPECT_EQ(shared.jointNoEncProjBatched->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(shared.jointNoEncProjBatched->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(shared.encoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(shared.mlConfiguration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    // The logged value is upper-cased.
    EXPECT_TRUE(logged("TESSARO_JOINT_BATCHED_CU=CPU_AND_GPU \u2192 MLComputeUnits.1"));

    // An unknown value is logged and ignored, so the default units stay.
    environment.set("TESSARO_JOINT_BATCHED_CU", "xpu");
    shared = preload(assets);
    EXPECT_EQ(shared.jointNoEncProjBatched->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(logged("Unknown value for TESSARO_JOINT_BATCHED_CU: XPU; ignoring"));
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, ComputeUnitOverrideReadsTheTable) {
    const tessaro::AppLogger logger("NemotronMultilingualStreaming");
    platform::ml::MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndGPU;
    base.allowLowPrecisionAccumulationOnGPU = true;
    // Names match regardless of case, and cpu and CPU_ONLY both select CPU only.
    const std::vector<std::pair<std::string, MLComputeUnits>> cases{
        {"cpu", MLComputeUnits::cpuOnly},       {"CPU_ONLY", MLComputeUnits::cpuOnly},
        {"Cpu_And_Ne", MLComputeUnits::cpuAndNeuralEngine}, {"all", MLComputeUnits::all},
    };
    for (const auto& [value, units] : cases) {
        environment.set("TESSARO_TEST_CU", value);
        const auto chosen = StreamingNemotronMultilingualAsrManager::computeUnitOverride("TESSARO_TEST_CU", base, logger);
        EXPECT_EQ(chosen.computeUnits, units) << value;
        EXPECT_FALSE(chosen.allowLowPrecisionAccumulationOnGPU) << value;
    }
    // With the variable unset, the base comes back with its low-precision flag. Four log lines
    // means one per set value and none when unset.
    environment.set("TESSARO_TEST_CU", std::nullopt);
    EXPECT_TRUE(
        StreamingNemotronMultilingualAsrManager::computeUnitOverride("TESSARO_TEST_CU", base, logger)
            .allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(log.messages().size() == 4u);
}

TEST_F(StreamingNemotronMultilingualAsrManagerSharedTest, AdoptersOfAPreloadedSetShareItsModels) {
    // Exposes protected members for the checks. Chunk processing is replaced with a no-op, and
    // only the loaded state is inspected.
    class Adopter : public StreamingNemotronMultilingualAsrManager {
    public:
        Model encoderForTest() const { return encoder_; }
        Array hStateForTest() const { return hState_; }

    protected:
        void processChunkTracked(std::span<const float>, std::optional<std::span<const float>>) override {}
    };
    const auto shared = preload({{"encoder", compiled}, {"decoder", compiled}, {"joint", compiled}});
    Adopter first;
    Adopter second;
    first.loadFromShared(shared);
    second.loadFromShared(shared);
    // Both adopters hold the same encoder, but each has its own hState.
    EXPECT_EQ(first.encoderForTest(), second.encoderForTest());
    EXPECT_NE(first.hStateForTest(), second.hStateForTest());
    EXPECT_EQ(first.config(), shared.config);
    EXPECT_TRUE(logged("Nemotron multilingual manager initialized from shared models (20ms chunks)."));
}

}  // namespace
