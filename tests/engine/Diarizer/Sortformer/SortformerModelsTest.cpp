/*
 * Exercises the model wrapper around the streaming main model: how runMainModel fills its
 * fixed-size input arrays and reads outputs back, what errors it raises, how the chunk geometry is
 * parsed from creator metadata, and which compute units are chosen from host memory and the CI
 * variable. The fixture registers the scripted models before any load and keeps a temporary folder
 * for bundles. Loading is checked from a local bundle or package and from a served hub repository,
 * with the expected log lines counted through the fixture.
 */
#include "engine/Diarizer/Sortformer/SortformerModels.hpp"

#include "engine/Diarizer/Sortformer/SortformerError.hpp"
#include "engine/ModelNames.hpp"
#include "platform/foundation/Environment.hpp"
#include "platform/system/HostInfo.hpp"
#include "tests/engine/Diarizer/Sortformer/SortformerTestSupport.hpp"
#include "tests/engine/Shared/Download/HubTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>

using namespace tessaro;
using platform::ml::MLComputeUnits;
using sortformertest::errorText;

namespace {

namespace fs = std::filesystem;
using ModelNames::Sortformer::ModelPrecision;
using ModelNames::Sortformer::Variant;

const SortformerConfig& defaults = SortformerConfig::defaultPreset();

// A configuration with no model variant; otherwise its fields match the default geometry. Units
// fall back to all for it, and the hub loader rejects it before making any request.
SortformerConfig withoutVariant() {
    return SortformerConfig(std::nullopt, ModelPrecision::fp16, 6, 1, 7, 40, 188, 31, 0.2F, 3, 0.25F, 0.05F, 0.75F,
                            1.5F, 0.5F, false);
}

// Takes a variant's default configuration and swaps only its precision.
SortformerConfig variant(Variant which, ModelPrecision precision) {
    SortformerConfig config = ModelNames::Sortformer::defaultConfiguration(which);
    config.precision = precision;
    return config;
}

// The memory size the host reports while it lives.
class PosedMemory {
public:
    // Converts gibibytes to bytes using 2^30 per GiB, truncating, so 7.9 and 8.0 land on either
    // side of the eight-GiB boundary.
    explicit PosedMemory(double gib) {
        platform::system::HostInfo::overridePhysicalMemoryBytes(static_cast<std::uint64_t>(gib * 1073741824.0));
    }
    // Clearing the override when the object leaves scope gives the next case a clean host.
    ~PosedMemory() { platform::system::HostInfo::overridePhysicalMemoryBytes(std::nullopt); }
};

// Element i holds from + i, so any value read back from an array shows which input position it
// came from.
std::vector<float> ramp(std::size_t count, float from = 1.0F) {
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), from);
    return values;
}

class SortformerModelsTest : public hubtest::HubFixture {
protected:
    // The scripted models must be registered before any test loads a bundle.
    SortformerModelsTest() { testsupport::registerSortformerScriptedModels(); }

    SortformerModels local(const testsupport::SortformerScriptedOptions& options) {
        return sortformertest::loadModels(folder, defaults, options);
    }
    SortformerModels local() { return local(sortformertest::optionsFor(defaults)); }

    // Voices in the chunk: 104 mel frames of one voice.
    static std::vector<float> chunkOfVoice(int speaker) {
        // The first 104 frames form one full first chunk: 48 core frames plus 56 frames of right
        // context.
        const SortformerFeatureLoader loader(defaults, sortformertest::voice(speaker, 1.1));
        return {loader.featSeq.begin(), loader.featSeq.begin() + 104 * 128};
    }

    SortformerModels::MainModelOutput step(const SortformerModels& models) {
        // Runs one chunk of 104 frames against an empty speaker cache and an empty FIFO.
        return models.runMainModel(chunkOfVoice(1), 104, {}, 0, {}, 0, defaults);
    }

    void serveRepository() {
        testsupport::HubRepository repository(remotePath(Repo::sortformer), revision(Repo::sortformer));
        const auto function = testsupport::sortformerStreamingFunction(sortformertest::optionsFor(defaults));
        // Only fastV2_1 is bundled, in both precisions. Asking for any other variant therefore
        // fails at the hub.
        for (const auto precision : {ModelPrecision::fp16, ModelPrecision::palettized}) {
            repository.bundle(ModelNames::Sortformer::fileName(Variant::fastV2_1, precision), function);
        }
        hub.serve(repository);
    }

    testsupport::TemporaryFolder folder;
};

}  // namespace

TEST_F(SortformerModelsTest, InputsAreCutOrPaddedAndEveryLengthIsWritten) {
    auto models = local();
    // The chunk array holds 112 frames: 8 of left context, 48 core and 56 of right context.
    EXPECT_EQ(models.chunkArray->shape(), (platform::ml::MLShape{1, 112, 128}));
    EXPECT_EQ(models.fifoArray->shape(), (platform::ml::MLShape{1, 40, 512}));
    EXPECT_EQ(models.spkcacheArray->shape(), (platform::ml::MLShape{1, 188, 512}));

    // The 50 extra values are dropped: the chunk array's last slot gets ramp value 112 * 128, the
    // last value that fits.
    const auto longChunk = ramp(112 * 128 + 50);
    models.runMainModel(longChunk, 112, ramp(3 * 512), 3, ramp(2 * 512), 2, defaults);
    auto chunk = models.chunkArray->storage<float>();
    EXPECT_EQ(chunk.back(), static_cast<float>(112 * 128));
    // The three cache rows are copied, and everything from row 3 onward is zero-filled.
    EXPECT_EQ(models.spkcacheArray->storage<float>()[3 * 512 - 1], 3.0F * 512);
    EXPECT_EQ(models.spkcacheArray->storage<float>()[3 * 512], 0.0F);

    // Ten values are less than one frame. The rest of the chunk array is zeroed, and the FIFO and
    // cache arrays filled by the previous call are cleared too, so nothing carries over between
    // runs.
    models.runMainModel(ramp(10), 7, {}, 0, {}, 0, defaults);
    chunk = models.chunkArray->storage<float>();
    EXPECT_EQ(chunk[9], 10.0F);
    EXPECT_TRUE(std::all_of(chunk.begin() + 10, chunk.end(), [](float v) { return v == 0.0F; }));
    for (const auto* array : {models.fifoArray.get(), models.spkcacheArray.get()}) {
        const auto values = array->storage<float>();
        EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](float v) { return v == 0.0F; }));
    }
    // The length inputs hold the lengths passed in, here 7, not anything derived from the size of
    // the data.
    EXPECT_EQ(models.chunkLengthArray->storage<std::int32_t>()[0], 7);
    EXPECT_EQ(models.fifoLengthArray->storage<std::int32_t>()[0], 0);
    EXPECT_EQ(models.spkcacheLengthArray->storage<std::int32_t>()[0], 0);
}

TEST_F(SortformerModelsTest, OutputNamesWithOrWithoutSuffixAndHalfPrecisionEmbeddingsReadAlike) {
    const auto reference = step(local());
    // 104 mel frames give 13 encoder frames, while the embeddings cover 14 rows (1 + 6 + 7). The
    // predictions span every cache, FIFO and chunk slot for 4 speakers.
    EXPECT_EQ(reference.chunkLength, 13);
    EXPECT_EQ(reference.chunkEmbeddings.size(), 14u * 512);
    EXPECT_EQ(reference.chunkEmbeddings[1], 1.0F);
    EXPECT_EQ(reference.predictions.size(), (188u + 40 + 14) * 4);
    EXPECT_EQ(reference.predictions[0], 0.95F);

    const std::vector<std::function<void(testsupport::SortformerScriptedOptions&)>> variants = {
                           [](testsupport::SortformerScriptedOptions& o) { o.plainNames = true; },
                           [](testsupport::SortformerScriptedOptions& o) { o.unusableLengths = true; },
                           [](testsupport::SortformerScriptedOptions& o) { o.float16Embeddings = true; }};
    // Plain output names, the unusableLengths option and half-precision embeddings must each give
    // results identical to the reference.
    for (const auto& change : variants) {
        auto options = sortformertest::optionsFor(defaults);
        change(options);
        const auto output = step(local(options));
        EXPECT_EQ(output.chunkLength, reference.chunkLength);
        EXPECT_EQ(output.chunkEmbeddings, reference.chunkEmbeddings);
        EXPECT_EQ(output.predictions, reference.predictions);
    }
}

TEST_F(SortformerModelsTest, MissingOutputsAndImpossibleLengthsAreInferenceFailures) {
    // Predictions and lengths are looked up under both names, but the embeddings are looked up
    // only under their _out name, so the third message names just one.
    const std::pair<std::string, std::string> missing[] = {
        {"speaker_preds_out", "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"chunk_pre_encoder_lengths_out",
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"chunk_pre_encoder_embs_out", "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& [output, text] : missing) {
        auto options = sortformertest::optionsFor(defaults);
        options.omit = output;
        auto models = local(options);
        EXPECT_EQ(errorText([&] { step(models); }), text);
    }
    // A reported length must fall within 0 to 14, the number of embedding rows; 15 and -1 both
    // fail.
    for (const std::int64_t reported : {15, -1}) {
        auto options = sortformertest::optionsFor(defaults);
        options.chunkLengthOverride = reported;
        auto models = local(options);
        EXPECT_EQ(errorText([&] { step(models); }),
                  "Inference failed: chunk_pre_encoder_lengths is " + std::to_string(reported) + ", expected 0 to 14");
    }
}

TEST_F(SortformerModelsTest, TheEmbeddedGeometryIsReadFromTheCreatorMetadata) {
    struct Case {
        std::string key;
        std::optional<std::string> text;  // absent: the key is left out
        bool readable;
    };
    // A leading + or - parses, so -6 is accepted. Trailing text, an empty value, a doubled sign
    // and a value beyond the 64-bit range make the whole embedded geometry unreadable, as does a
    // missing key.
    const Case cases[] = {{"chunk_len", "+6", true}, {"chunk_len", "-6", true},  {"chunk_len", "6a", false},
                          {"chunk_len", "", false},  {"chunk_len", "+-6", false}, {"fifo_len", std::nullopt, false},
                          {"spkcache_len", "99999999999999999999", false}};
    for (const auto& test : cases) {
        auto options = sortformertest::optionsFor(defaults);
        if (test.text) {
            options.geometry[test.key] = *test.text;
        } else {
            options.geometry.erase(test.key);
        }
        const auto embedded = local(options).embeddedConfig();
        EXPECT_EQ(embedded.has_value(), test.readable) << test.key << " " << test.text.value_or("(none)");
        if (embedded && test.key == "chunk_len") {
            EXPECT_EQ(embedded->chunkLen, std::stoll(*test.text));
        }
    }
    // Untouched metadata yields the default geometry.
    EXPECT_EQ(local().embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
}

TEST_F(SortformerModelsTest, LargeHalfPrecisionModelsRunOnTheCpuBelowEightGibibytes) {
    struct Case {
        Variant variant;
        ModelPrecision precision;
        double gib;
        MLComputeUnits units;
    };
    // Only fp16 high-context variants below 8 GiB get the CPU alone. Palettized builds, the fast
    // variant, and exactly 8.0 GiB all keep every unit.
    const Case cases[] = {{Variant::highContextV2_1, ModelPrecision::fp16, 7.9, MLComputeUnits::cpuOnly},
                          {Variant::highContextV2, ModelPrecision::fp16, 7.9, MLComputeUnits::cpuOnly},
                          {Variant::highContextV2_1, ModelPrecision::palettized, 7.9, MLComputeUnits::all},
                          {Variant::fastV2, ModelPrecision::fp16, 4.0, MLComputeUnits::all},
                          {Variant::highContextV2_1, ModelPrecision::fp16, 8.0, MLComputeUnits::all}};
    for (const auto& test : cases) {
        const PosedMemory memory(test.gib);
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(variant(test.variant, test.precision)), test.units);
    }
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(withoutVariant()), MLComputeUnits::all);
    // The warning appears once for each of the two CPU-only cases.
    EXPECT_EQ(linesWith("GB device").size(), 2u);
    EXPECT_EQ(linesWith("Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the "
                        "multi-minute ANE compile hang (issue #726). Use SortformerConfig.precision = .palettized for "
                        "an ANE-friendly ~330MB build, or pass computeUnits explicitly to override.")
                  .size(),
              1u);
}

TEST_F(SortformerModelsTest, TheDefaultConfigurationAvoidsTheGpuOnCi) {
    {
        const hubtest::ScopedEnvironment ci("CI", "true");
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    const hubtest::ScopedEnvironment ci("CI", std::nullopt);
    const auto configuration = SortformerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

TEST_F(SortformerModelsTest, ALocalModelIsCompiledOrUsedAsItIsWithTheUnitsLogged) {
    const auto bundle = testsupport::writeSortformerBundle(folder.path(), sortformertest::optionsFor(defaults));
    // Units passed in explicitly are kept, and loading the bundle reports a nonzero compilation
    // time.
    const auto models = SortformerModels::load(defaults, bundle, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.mainModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_GT(models.compilationDuration, 0.0);
    EXPECT_EQ(linesWith("Loading Sortformer models from local paths (combined pipeline mode)").size(), 1u);
    EXPECT_EQ(linesWith("Compiling main model...").size(), 1u);
    EXPECT_EQ(linesWith("Loaded main Sortformer model (computeUnits=1)").size(), 1u);
    EXPECT_EQ(linesWith("Models loaded in ").size(), 1u);

    const auto package = folder.path() / "Sortformer.mlpackage";
    platform::ml::writeScriptedPackage(package,
                                       testsupport::sortformerStreamingFunction(sortformertest::optionsFor(defaults)));
    // A package loaded without explicit units gets every unit and still produces 13 frames per
    // chunk.
    const auto compiled = SortformerModels::load(defaults, package);
    EXPECT_EQ(compiled.mainModel->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_EQ(step(compiled).chunkLength, 13);
}

TEST_F(SortformerModelsTest, TheHubServesTheConfigurationsVariantAndPrecision) {
    serveRepository();
    for (const auto precision : {ModelPrecision::fp16, ModelPrecision::palettized}) {
        SortformerConfig config = defaults;
        config.precision = precision;
        // With no directory given, each precision is downloaded into the models folder under the
        // temporary data path.
        const auto models = SortformerModels::loadFromHuggingFace(config, std::nullopt, std::nullopt, nullptr, noWait());
        EXPECT_EQ(step(models).chunkLength, 13);
        EXPECT_TRUE(fs::exists(temporary / "data" / "Tessaro" / "Models" / "sortformer" /
                               ModelNames::Sortformer::fileName(Variant::fastV2_1, precision)));
    }
    EXPECT_EQ(linesWith("Downloading Sortformer models from HuggingFace from bundle: "
                        "v3/palettized/Sortformer_v2.1.mlmodelc...")
                  .size(),
              1u);
    EXPECT_EQ(linesWith("Sortformer models loaded from HuggingFace in ").size(), 2u);

    // An unsupported configuration fails before any request is made, and the target directory is
    // never created.
    const std::size_t before = requestCount();
    EXPECT_EQ(errorText([&] { SortformerModels::loadFromHuggingFace(withoutVariant(), models(), std::nullopt); }),
              "Failed to load Sortformer model: Unsupported Sortformer configuration");
    EXPECT_EQ(requestCount(), before);
    EXPECT_FALSE(fs::exists(models()));
}

TEST_F(SortformerModelsTest, HubErrorsArePassedOn) {
    serveRepository();
    SortformerConfig config = defaults;
    // This variant is absent from the served repository, so the hub's failure has to reach the
    // caller as an exception.
    config.modelVariant = Variant::efficientV2_1;
    EXPECT_ANY_THROW(SortformerModels::loadFromHuggingFace(config, models(), std::nullopt, nullptr, noWait()));
}
