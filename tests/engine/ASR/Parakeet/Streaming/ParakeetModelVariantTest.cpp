/*
 * Checks the eleven streaming model variants against a table. Each Row pairs a variant with its
 * raw string, display name, engine family, repository and family-specific chunk setting, and every
 * lookup function is compared with it in table order. Raw-string parsing must be exact.
 * createManager must build the recogniser class matching each row's family, carrying the given ML
 * configuration or a default one. A hub-fixture test then loads a scripted Nemotron repository
 * through a created recogniser and transcribes with it.
 */
#include "engine/ASR/Parakeet/Streaming/ParakeetModelVariant.hpp"

#include "engine/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "engine/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "tests/engine/ASR/Parakeet/Streaming/Nemotron/NemotronHubFixture.hpp"

#include <gtest/gtest.h>

using tessaro::NemotronChunkSize;
using tessaro::Repo;
using tessaro::StreamingChunkSize;
using tessaro::StreamingEngineFamily;
using tessaro::StreamingModelVariant;

namespace {

// The EOU and Nemotron rows set only their own chunk field, and the streaming unified rows set
// only unifiedChunkAndRight. The offline row sets none of the three, and
// CreateManagerBuildsEachRecogniserWithItsSettings treats that as the batch recogniser.
struct Row {
    StreamingModelVariant variant;
    const char* raw;
    const char* displayName;
    StreamingEngineFamily family;
    Repo repo;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    // Chunk and right-context counts passed to unifiedGeometry.
    std::optional<std::pair<std::int64_t, std::int64_t>> unifiedChunkAndRight;
};

// The order must match allStreamingModelVariants, because the first test compares the two by
// index.
const std::vector<Row>& rows() {
    using F = StreamingEngineFamily;
    using V = StreamingModelVariant;
    static const std::vector<Row> table{
        {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", F::parakeetEou, Repo::parakeetEou160,
         StreamingChunkSize::ms160, std::nullopt, std::nullopt},
        {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", F::parakeetEou, Repo::parakeetEou320,
         StreamingChunkSize::ms320, std::nullopt, std::nullopt},
        {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", F::parakeetEou,
         Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
        {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", F::nemotron, Repo::nemotronStreaming2240,
         std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
        {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", F::nemotron, Repo::nemotronStreaming1120,
         std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
        {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", F::nemotron, Repo::nemotronStreaming560,
         std::nullopt, NemotronChunkSize::ms560, std::nullopt},
        {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair{13, 13}},
        {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair{7, 7}},
        {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair{2, 2}},
        {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", F::parakeetUnified,
         Repo::parakeetUnified, std::nullopt, std::nullopt, std::pair{7, 1}},
        {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
         F::parakeetUnified, Repo::parakeetUnified, std::nullopt, std::nullopt, std::nullopt},
    };
    return table;
}

// Only the chunk and right-context arguments vary between unified variants. The other constructor
// arguments are the same for all of them.
tessaro::UnifiedConfig unifiedGeometry(std::int64_t chunk, std::int64_t right) {
    return tessaro::UnifiedConfig(70, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10, true);
}

TEST(ParakeetModelVariantTest, TheElevenVariantsInOrderWithTheirSettings) {
    const auto& all = tessaro::allStreamingModelVariants();
    ASSERT_EQ(all.size(), rows().size());
    for (std::size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        EXPECT_EQ(all[i], row.variant) << row.raw;
        EXPECT_EQ(tessaro::rawValue(row.variant), row.raw);
        EXPECT_EQ(tessaro::streamingModelVariantFromRawValue(row.raw), row.variant);
        EXPECT_EQ(tessaro::displayName(row.variant), row.displayName);
        EXPECT_EQ(tessaro::engineFamily(row.variant), row.family) << row.raw;
        EXPECT_EQ(tessaro::repo(row.variant), row.repo) << row.raw;
        EXPECT_EQ(tessaro::eouChunkSize(row.variant), row.eou) << row.raw;
        EXPECT_EQ(tessaro::nemotronChunkSize(row.variant), row.nemotron) << row.raw;
        const auto unified = tessaro::unifiedConfig(row.variant);
        ASSERT_EQ(unified.has_value(), row.unifiedChunkAndRight.has_value()) << row.raw;
        if (unified) {
            EXPECT_EQ(*unified, unifiedGeometry(row.unifiedChunkAndRight->first, row.unifiedChunkAndRight->second));
            // Ties each display name to the computed latency: {13, 13} must give latencyMs() ==
            // 2080 and {7, 1} 640.
            EXPECT_EQ(row.displayName, "Parakeet Unified 0.6B (" + std::to_string(unified->latencyMs()) + "ms)");
        }
    }
}

// Parsing is case-sensitive and does not trim spaces or accept a missing "ms" suffix. The family
// names follow the same rule.
TEST(ParakeetModelVariantTest, RawValuesMatchExactly) {
    EXPECT_EQ(tessaro::streamingModelVariantFromRawValue("parakeet-eou-320ms"), StreamingModelVariant::parakeetEou320ms);
    for (const char* text : {"Parakeet-EOU-320ms", "parakeet-eou-320", "", " nemotron-560ms", "nemotron-560ms "}) {
        EXPECT_EQ(tessaro::streamingModelVariantFromRawValue(text), std::nullopt) << text;
    }
    const std::vector<std::pair<StreamingEngineFamily, const char*>> families{
        {StreamingEngineFamily::parakeetEou, "parakeet-eou"},
        {StreamingEngineFamily::nemotron, "nemotron"},
        {StreamingEngineFamily::parakeetUnified, "parakeet-unified"}};
    for (const auto& [family, raw] : families) {
        EXPECT_EQ(tessaro::rawValue(family), raw);
        EXPECT_EQ(tessaro::streamingEngineFamilyFromRawValue(raw), family);
    }
    EXPECT_EQ(tessaro::streamingEngineFamilyFromRawValue("Nemotron"), std::nullopt);
}

// Only the compute units and the low-precision GPU flag are compared.
void expectConfiguration(const platform::ml::MLModelConfiguration& actual,
                         const platform::ml::MLModelConfiguration& expected, const std::string& variant) {
    EXPECT_EQ(actual.computeUnits, expected.computeUnits) << variant;
    EXPECT_EQ(actual.allowLowPrecisionAccumulationOnGPU, expected.allowLowPrecisionAccumulationOnGPU) << variant;
}

// Each family's recogniser with its settings, the given configuration or a fresh default one.
TEST(ParakeetModelVariantTest, CreateManagerBuildsEachRecogniserWithItsSettings) {
    // A non-default configuration, so the comparison proves it was passed through rather than
    // defaulted.
    const platform::ml::MLModelConfiguration given{platform::ml::MLComputeUnits::cpuOnly, true, std::nullopt};
    // The empty optional run checks that createManager falls back to a default-constructed
    // configuration.
    for (const auto& configuration : {std::optional(given), std::optional<platform::ml::MLModelConfiguration>()}) {
        const auto expected = configuration.value_or(platform::ml::MLModelConfiguration{});
        for (const Row& row : rows()) {
            const auto manager = tessaro::createManager(row.variant, configuration);
            ASSERT_NE(manager, nullptr);
            if (row.eou) {
                auto* eou = dynamic_cast<tessaro::StreamingEouAsrManager*>(manager.get());
                ASSERT_NE(eou, nullptr) << row.raw;
                EXPECT_EQ(eou->chunkSize(), *row.eou);
                // Every EOU variant gets a 1280 ms debounce with debug features off.
                EXPECT_EQ(eou->eouDebounceMs(), 1280);
                EXPECT_FALSE(eou->debugFeatures());
                expectConfiguration(eou->configuration(), expected, row.raw);
            } else if (row.nemotron) {
                auto* nemotron = dynamic_cast<tessaro::StreamingNemotronAsrManager*>(manager.get());
                ASSERT_NE(nemotron, nullptr) << row.raw;
                EXPECT_EQ(nemotron->requestedChunkSize(), row.nemotron);
                expectConfiguration(nemotron->mlConfiguration(), expected, row.raw);
            } else if (row.unifiedChunkAndRight) {
                auto* unified = dynamic_cast<tessaro::StreamingUnifiedAsrManager*>(manager.get());
                ASSERT_NE(unified, nullptr) << row.raw;
                EXPECT_EQ(unified->config(), *tessaro::unifiedConfig(row.variant));
                EXPECT_EQ(unified->encoderPrecision(), tessaro::UnifiedEncoderPrecision::int8);
                expectConfiguration(unified->mlConfiguration(), expected, row.raw);
            } else {
                auto* offline = dynamic_cast<tessaro::UnifiedAsrManager*>(manager.get());
                ASSERT_NE(offline, nullptr) << row.raw;
                // unifiedConfig gives nothing for the offline variant, yet its recogniser is built
                // with the {13, 13} geometry.
                EXPECT_EQ(offline->config(), unifiedGeometry(13, 13));
                EXPECT_EQ(offline->encoderPrecision(), tessaro::UnifiedEncoderPrecision::int8);
                expectConfiguration(offline->mlConfiguration(), expected, row.raw);
            }
        }
    }
    // The variant keeps nothing: two calls, two recognisers.
    const auto first = tessaro::createManager(StreamingModelVariant::nemotron560ms);
    const auto second = tessaro::createManager(StreamingModelVariant::nemotron560ms);
    EXPECT_NE(first.get(), second.get());
}

using ParakeetModelVariantHubTest = nemotrontest::NemotronHubFixture;

// The scripted repository is served by the hub fixture and fetched by loadModels into the models
// root.
TEST_F(ParakeetModelVariantHubTest, ACreatedRecogniserLoadsFromTheHubAndTranscribes) {
    hub.serve(repository(testsupport::NemotronModelOptions().withScript({{0, {10}}, {8, {11, 12}}})));
    const auto manager = tessaro::createManager(StreamingModelVariant::nemotron560ms);
    manager->loadModels();
    EXPECT_TRUE(std::filesystem::exists(modelsRoot() / "nemotron-streaming" / "560ms" / "tokenizer.json"));
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (560ms)");
    // processBufferedAudio yields only the first scripted word. finish decodes what remains and
    // adds the second.
    manager->appendAudio(*streamingtest::monoBuffer(streamingtest::speechLike(8960 + 100)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    EXPECT_EQ(manager->finish(), "hello world");
}

}  // namespace
