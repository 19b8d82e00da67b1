/*
 * Checks how the offline Sortformer model wrapper loads a model and runs one window. The fixture
 * registers the scripted Sortformer models, then local() writes a scripted bundle into the
 * temporary folder and loads it with the v2.1 offline config. The tests cover how frame-major mel
 * input is laid out in the model's band-major input array and which outputs count as a failure.
 * They also cover how compiled bundles and uncompiled packages are loaded and logged, and
 * downloads of both precisions from the hub that the fixture serves.
 */
#include "engine/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"

#include "engine/ModelNames.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::ml::MLComputeUnits;
using sortformertest::errorText;

namespace {

namespace fs = std::filesystem;
using ModelNames::Sortformer::ModelPrecision;

// Every load in the fixture uses this preset, so the window checked below (128 bands by 3072
// frames, 384 × 4 predictions) is this preset's.
const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1();

// Input value t × 128 + f for frame t, band f.
std::vector<float> numbered(std::int64_t frames) {
    std::vector<float> values(static_cast<std::size_t>(frames * 128));
    // Counting up across the flat buffer gives each cell t × 128 + f; frame 2, band 3 holds 2 ×
    // 128 + 3 = 259.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    return values;
}

class OfflineSortformerModelsTest : public hubtest::HubFixture {
protected:
    // Registration happens in the constructor, before local() loads a scripted bundle.
    OfflineSortformerModelsTest() { testsupport::registerSortformerScriptedModels(); }

    OfflineSortformerModels local(const testsupport::OfflineSortformerScriptedOptions& options = {}) {
        // Each call rewrites the same bundle path, so a second local() replaces the earlier bundle
        // on disk.
        const auto bundle = folder.path() / "Offline.mlmodelc";
        platform::ml::writeScriptedBundle(bundle, testsupport::offlineSortformerFunction(options));
        return OfflineSortformerModels::load(config, bundle, MLComputeUnits::cpuOnly);
    }

    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST_F(OfflineSortformerModelsTest, AWindowIsTransposedBandMajorAndZeroedPastItsValidFrames) {
    auto models = local();
    // The mel input is one fixed window of 128 bands by 3072 frames, whatever length a later run
    // passes.
    EXPECT_EQ(models.melArray->shape(), (platform::ml::MLShape{1, 128, 3072}));
    models.runOffline(numbered(3072), 3072);
    const auto full = models.melArray->storage<float>();
    // Band-major: frame t, band f sits at f × 3072 + t, so frame 3071, band 5 is at 5 × 3072 +
    // 3071 and holds 3071 × 128 + 5.
    EXPECT_EQ(full[5 * 3072 + 3071], 3071.0F * 128 + 5);

    // The first run filled every frame, so this run with 100 valid frames must clear what the
    // first one left.
    const auto preds = models.runOffline(numbered(3072), 100);
    // The prediction count follows the fixed window, not the valid length.
    EXPECT_EQ(preds.size(), 384u * 4);
    const auto mel = models.melArray->storage<float>();
    for (std::int64_t f = 0; f < 128; f += 9) {
        // Every ninth band and seventh frame is sampled; valid frames keep their transposed input
        // values.
        for (std::int64_t t = 0; t < 100; t += 7) EXPECT_EQ(mel[f * 3072 + t], static_cast<float>(t * 128 + f));
        // Frames 100 to 3071 of each band must read zero, not the values left from the full run.
        EXPECT_TRUE(std::all_of(mel.begin() + f * 3072 + 100, mel.begin() + (f + 1) * 3072,
                                [](float v) { return v == 0.0F; }));
    }
    EXPECT_EQ(models.melLengthArray->storage<std::int32_t>()[0], 100);
    // A negative length is rejected, and so is 11 valid frames from an input of only 10 frames
    // (1280 values).
    EXPECT_THROW(models.runOffline(numbered(10), -1), std::invalid_argument);
    EXPECT_THROW(models.runOffline(numbered(10), 11), std::invalid_argument);
}

TEST_F(OfflineSortformerModelsTest, AnOutputThatIsNotFloatSpeakerPredsIsAnInferenceFailure) {
    // A wrongly named output and a correctly named int32 output give the same error.
    for (const auto& options : {testsupport::OfflineSortformerScriptedOptions{.predsName = "speaker_probs"},
                                testsupport::OfflineSortformerScriptedOptions{.predsType = "int32"}}) {
        auto models = local(options);
        EXPECT_EQ(errorText([&] { models.runOffline(numbered(8), 8); }), "Inference failed: Missing speaker_preds");
    }
}

TEST_F(OfflineSortformerModelsTest, ACompiledBundleLoadsAsItIsAndAnythingElseIsCompiled) {
    // A compiled .mlmodelc bundle keeps the requested compute units and still reports a positive
    // load duration.
    const auto models = local();
    EXPECT_EQ(models.mainModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GT(models.compilationDuration, 0.0);
    const auto package = folder.path() / "Offline.mlpackage";
    platform::ml::writeScriptedPackage(package, testsupport::offlineSortformerFunction());
    // A .mlpackage is compiled first and then runs like the bundle.
    const auto compiled = OfflineSortformerModels::load(config, package, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(compiled.runOffline(numbered(8), 8).size(), 384u * 4);
    // There is one log line per load, in load order: computeUnits=0 comes from the cpuOnly load
    // and 1 from the cpuAndGPU one.
    const auto lines = linesWith("Loaded offline Sortformer model in ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("s (computeUnits=0)"), std::string::npos);
    EXPECT_NE(lines[1].find("s (computeUnits=1)"), std::string::npos);
}

TEST_F(OfflineSortformerModelsTest, TheHubServesBothPrecisions) {
    // Both precisions are published in one repository at the fixture's sortformer path and
    // revision before the hub serves it.
    testsupport::HubRepository repository(remotePath(Repo::sortformer), revision(Repo::sortformer));
    for (const auto precision : {ModelPrecision::fp16, ModelPrecision::palettized}) {
        repository.bundle(ModelNames::Sortformer::offlineBundle(precision), testsupport::offlineSortformerFunction());
    }
    hub.serve(repository);
    for (const auto precision : {ModelPrecision::fp16, ModelPrecision::palettized}) {
        // Each precision is loaded through the hub with all compute units and noWait(), and its
        // bundle must then exist under the temporary data folder.
        const auto models = OfflineSortformerModels::loadFromHuggingFace(OfflineSortformerConfig(precision, 100),
                                                                         std::nullopt, MLComputeUnits::all, nullptr,
                                                                         noWait());
        EXPECT_EQ(models.runOffline(numbered(8), 8).size(), 384u * 4);
        EXPECT_TRUE(fs::exists(temporary / "data" / "Tessaro" / "Models" / "sortformer" /
                               ModelNames::Sortformer::offlineBundle(precision)));
    }
    // Only the palettized download line is checked, and it appears once; each of the two loads
    // logs its own success line.
    EXPECT_EQ(linesWith("Downloading offline Sortformer model: v3/palettized/SortformerOffline_v2.1.mlmodelc...").size(),
              1u);
    EXPECT_EQ(linesWith("Offline Sortformer model loaded from HuggingFace in ").size(), 2u);
}
