/*
 * Pins the PocketTTS constants, the raw-value round trips for languages and model placements, the
 * compute-unit presets and how they resolve per placement, the unit labels and the error messages.
 * Expected values are written out as literals and row tables.
 */
#include "engine/TTS/PocketTTS/PocketTTSError.hpp"
#include "engine/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "engine/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "engine/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "engine/TTS/PocketTTS/PocketTtsModelPlacement.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using Units = platform::ml::MLComputeUnits;
using Placement = PocketTtsModelPlacement;

TEST(PocketTtsConstantsTest, FrameAndCacheNumbersAgree) {
    // At 24000 Hz, 1920 samples make each frame 80 ms, or 12.5 frames per second.
    EXPECT_EQ(PocketTtsConstants::audioSampleRate, 24000);
    EXPECT_EQ(PocketTtsConstants::samplesPerFrame, 1920);
    EXPECT_EQ(PocketTtsConstants::latentDim, 32);
    EXPECT_EQ(PocketTtsConstants::transformerDim, 1024);
    EXPECT_EQ(PocketTtsConstants::vocabSize, 4001);
    EXPECT_EQ(PocketTtsConstants::embeddingDim, 1024);
    EXPECT_EQ(PocketTtsConstants::numLsdSteps, 8);
    EXPECT_EQ(PocketTtsConstants::condPrefillMaxTokens, 256);
    EXPECT_FLOAT_EQ(PocketTtsConstants::temperature, 0.7F);
    EXPECT_FLOAT_EQ(PocketTtsConstants::eosThreshold, -4.0F);
    // The pad and extra frames, 3 and 1, are the framesAfterEos values the normalisation tests
    // expect. The 512-entry cache and the 125-frame voice prompt match the cache-position tests.
    EXPECT_EQ(PocketTtsConstants::shortTextPadFrames, 3);
    EXPECT_EQ(PocketTtsConstants::longTextExtraFrames, 1);
    EXPECT_EQ(PocketTtsConstants::extraFramesAfterDetection, 2);
    EXPECT_EQ(PocketTtsConstants::shortTextWordThreshold, 5);
    EXPECT_EQ(PocketTtsConstants::preferredTokensPerChunk, 50);
    EXPECT_EQ(PocketTtsConstants::maxTokensPerChunk, 512);
    EXPECT_EQ(PocketTtsConstants::kvCacheMaxLen, 512);
    EXPECT_EQ(PocketTtsConstants::defaultVoice, "alba");
    EXPECT_EQ(PocketTtsConstants::voicePromptLength, 125);
    EXPECT_EQ(PocketTtsConstants::defaultModelsSubdirectory, "Models");
}

TEST(PocketTtsLanguageTest, EveryPackRoundTripsWithItsFolderAndLayers) {
    struct Row {
        PocketTtsLanguage language;
        const char* raw;
        int layers;
    };
    // Every base pack has 6 transformer layers and every 24L pack has 24, and the raw value also
    // names the pack's model folder.
    const Row rows[] = {
        {PocketTtsLanguage::english, "english", 6},           {PocketTtsLanguage::french24L, "french_24l", 24},
        {PocketTtsLanguage::german, "german", 6},             {PocketTtsLanguage::german24L, "german_24l", 24},
        {PocketTtsLanguage::italian, "italian", 6},           {PocketTtsLanguage::italian24L, "italian_24l", 24},
        {PocketTtsLanguage::portuguese, "portuguese", 6},     {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
        {PocketTtsLanguage::spanish, "spanish", 6},           {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
    };
    // Checking the sizes first lets the index loop compare against allPocketTtsLanguages without
    // reading past it; the loop then fixes that list's order.
    ASSERT_EQ(std::size(rows), allPocketTtsLanguages.size());
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allPocketTtsLanguages[index], row.language);
        EXPECT_EQ(rawValue(row.language), row.raw);
        EXPECT_EQ(pocketTtsLanguageFromRawValue(row.raw), row.language);
        EXPECT_EQ(repoSubdirectory(row.language), std::string("v2.1/") + row.raw);
        EXPECT_EQ(transformerLayers(row.language), row.layers);
    }
}

TEST(PocketTtsLanguageTest, OnlyExactRawValuesParse) {
    // Only exact raw values parse. Wrong case, a leading space, a base name without its suffix, or
    // empty text all give nullopt.
    for (const char* text : {"french", "English", "FRENCH_24L", " english", "french_24L", ""}) {
        EXPECT_EQ(pocketTtsLanguageFromRawValue(text), std::nullopt) << text;
    }
}

TEST(PocketTtsModelPlacementTest, RawValuesRoundTripAndTheCaseNameDoesNot) {
    // The state placement's raw value is hyphenated, so its case name "aneState" does not parse,
    // and neither do upper-case spellings.
    const std::pair<Placement, const char*> rows[] = {
        {Placement::gpu, "gpu"}, {Placement::ane, "ane"}, {Placement::aneState, "ane-state"}};
    for (const auto& [placement, raw] : rows) {
        EXPECT_EQ(rawValue(placement), raw);
        EXPECT_EQ(pocketTtsModelPlacementFromRawValue(raw), placement);
    }
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("aneState"), std::nullopt);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("GPU"), std::nullopt);
}

TEST(PocketTtsComputeUnitsTest, PresetsHoldTheirFields) {
    // Default units equal a default-constructed value. The preset that avoids the neural engine
    // uses cpuAndGPU everywhere except its fourth field, which is cpuOnly.
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits(), (PocketTtsComputeUnits{}));
    const PocketTtsComputeUnits avoid{Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly,
                                      Units::cpuAndGPU};
    EXPECT_EQ(PocketTtsComputeUnits::avoidNeuralEngine(), avoid);
    const PocketTtsComputeUnits uniform{Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly};
    EXPECT_EQ(PocketTtsComputeUnits::uniform(Units::cpuOnly), uniform);
    PocketTtsComputeUnits encoderOnly;
    encoderOnly.mimiEncoder = Units::all;
    // Setting only mimiEncoder leaves the other fields at their defaults, so the value differs
    // from uniform(all).
    EXPECT_NE(PocketTtsComputeUnits::uniform(Units::all), encoderOnly);
}

TEST(PocketTtsComputeUnitsTest, ResolvedFillsAbsentFieldsWithThePlacementsDefaults) {
    using R = PocketTtsComputeUnits::Resolved;
    const auto defaults = PocketTtsComputeUnits::defaultUnits();
    const auto avoid = PocketTtsComputeUnits::avoidNeuralEngine();
    const auto uniform = PocketTtsComputeUnits::uniform(Units::cpuAndNeuralEngine);
    PocketTtsComputeUnits flowOnly;
    flowOnly.flowLM = Units::cpuOnly;
    struct Row {
        const char* name;
        PocketTtsComputeUnits units;
        Placement placement;
        R expected;
    };
    // Five fields resolve to four. Default units give all except cpuOnly last, and only the ane
    // placement changes the second field, to cpuAndNeuralEngine; aneState resolves like gpu.
    // Fields that are set win over placement, as flowOnly's cpuOnly in the second field shows
    // under ane. Uniform units give the same result under any placement.
    const Row rows[] = {
        {"default gpu", defaults, Placement::gpu, {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"default ane", defaults, Placement::ane, {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {"default aneState", defaults, Placement::aneState, {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {"avoid gpu", avoid, Placement::gpu, {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
        {"avoid ane", avoid, Placement::ane, {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
        {"avoid aneState", avoid, Placement::aneState,
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
        {"uniform ane", uniform, Placement::ane,
         {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine}},
        {"uniform gpu", uniform, Placement::gpu,
         {Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine}},
        {"flow only ane", flowOnly, Placement::ane, {Units::all, Units::cpuOnly, Units::all, Units::cpuOnly}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.units.resolved(row.placement), row.expected) << row.name;
}

TEST(PocketTtsComputeUnitsTest, LabelsNameTheKnownUnitsAndNumberTheOthers) {
    EXPECT_EQ(pocketTtsLabel(Units::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndGPU), "cpuAndGPU");
    EXPECT_EQ(pocketTtsLabel(Units::all), "all");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    // Values outside the four named ones print as "unknown" with their number, negative numbers
    // included.
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(7)), "unknown(7)");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(-1)), "unknown(-1)");
}

TEST(PocketTTSErrorTest, EachCaseGivesItsSentence) {
    using Case = PocketTTSError::Case;
    // Download and processing failures put a prefix before the detail, while the model cases wrap
    // the name as "Model X is corrupted" or "Model X not found". The processing prefix is the one
    // that failureText messages in the synthesizer tests begin with.
    EXPECT_STREQ(PocketTTSError(Case::downloadFailed, "no network").what(), "Download failed: no network");
    EXPECT_STREQ(PocketTTSError(Case::corruptedModel, "mimi_decoder").what(), "Model mimi_decoder is corrupted");
    EXPECT_STREQ(PocketTTSError(Case::modelNotFound, "PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    EXPECT_STREQ(PocketTTSError(Case::processingFailed, "bad voice").what(), "Processing failed: bad voice");
}

}  // namespace
}  // namespace tessaro
