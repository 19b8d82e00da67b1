/*
 * Tests the TDT decoder's per-stream state, the duration bin lookup and the V2 config adapter. A
 * state holds zeroed float32 hidden and cell arrays shaped [layers, 1, 640], plus an optional last
 * token, predictor output and time jump. from() makes a deep copy without the predictor output,
 * while a plain copy shares the arrays. update() replaces arrays from a model's outputs, and
 * adaptConfigForV2 is checked to change only the blank id.
 */
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV2.hpp"
#include "engine/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Runs body and returns the message of the ASRError it throws, or "no error" if it returns
// normally. An ASRError of another kind fails the expectation, and other exception types pass
// through.
std::string failureText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return error.message();
    }
    return "no error";
}

// Exact element-by-element comparison, which is true for an empty array.
bool allEqual(const MLMultiArray& array, double value) {
    for (std::int64_t index = 0; index < array.count(); ++index) {
        if (array.value(index) != value) return false;
    }
    return true;
}

TEST(TdtDecoderStateTest, FreshStateHoldsZeroedArraysAndNothingElse) {
    const TdtDecoderState state(2);
    EXPECT_EQ(state.hiddenState->shape(), (platform::ml::MLShape{2, 1, 640}));
    EXPECT_EQ(state.cellState->shape(), (platform::ml::MLShape{2, 1, 640}));
    EXPECT_EQ(state.hiddenState->dataType(), MLMultiArrayDataType::float32);
    EXPECT_TRUE(allEqual(*state.hiddenState, 0));
    EXPECT_TRUE(allEqual(*state.cellState, 0));
    // Hidden and cell are separate arrays, not one shared allocation.
    EXPECT_NE(state.hiddenState, state.cellState);
    EXPECT_FALSE(state.lastToken);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump);
    EXPECT_EQ(TdtDecoderState::make(1).hiddenState->shape(), (platform::ml::MLShape{1, 1, 640}));
}

TEST(TdtDecoderStateTest, MakeReportsAnImpossibleAllocationInsteadOfEndingTheProcess) {
    // 2^60 layers of 640 floats cannot be allocated, and the failure must come back as a catchable
    // exception.
    EXPECT_ANY_THROW(TdtDecoderState::make(std::int64_t{1} << 60));
}

TEST(TdtDecoderStateTest, NoLayersGiveEmptyStates) {
    const auto state = TdtDecoderState::make(0);
    EXPECT_EQ(state.hiddenState->shape(), (platform::ml::MLShape{0, 1, 640}));
    EXPECT_EQ(state.cellState->count(), 0);
}

TEST(TdtDecoderStateTest, IndependentCopyDropsTheCachedOutput) {
    TdtDecoderState source(2);
    source.hiddenState->setValue(3, 1.5);
    source.cellState->setValue(7, -2);
    source.lastToken = 42;
    source.timeJump = -3;
    source.predictorOutput = MLMultiArray::make({1, 1, 640}, MLMultiArrayDataType::float32);

    // from() copies array contents, so later writes to the source arrays do not reach the copy.
    const TdtDecoderState copy = TdtDecoderState::from(source);
    EXPECT_EQ(copy.lastToken, 42);
    EXPECT_EQ(copy.timeJump, -3);
    // The cached predictor output is left empty in the copy.
    EXPECT_FALSE(copy.predictorOutput);
    EXPECT_EQ(copy.hiddenState->value(3), 1.5);
    EXPECT_EQ(copy.cellState->value(7), -2);

    source.hiddenState->setValue(3, 9);
    source.cellState->setValue(7, 9);
    EXPECT_EQ(copy.hiddenState->value(3), 1.5);
    EXPECT_EQ(copy.cellState->value(7), -2);

    // Copies the shared pointers only, so both states read and write the same arrays.
    const TdtDecoderState shared = source;  // a plain copy shares the arrays
    EXPECT_EQ(shared.hiddenState, source.hiddenState);
}

TEST(TdtDecoderStateTest, UpdateTakesOnlyTheOutputsPresent) {
    TdtDecoderState state(2);
    const auto originalCell = state.cellState;
    const auto hidden = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    // Only "h_out" is supplied. The hidden array becomes that very array, and the cell array is
    // kept.
    state.update(MLDictionaryFeatureProvider(platform::ml::multiArrayFeatures({{"h_out", hidden}})));
    EXPECT_EQ(state.hiddenState, hidden);
    EXPECT_EQ(state.cellState, originalCell);

    platform::ml::MLFeatureDictionary notArrays;
    // A feature under "h_out" that is not a multi-array is ignored, and the previous hidden array
    // stays.
    notArrays.emplace("h_out", platform::ml::MLFeatureValue(std::int64_t{3}));
    state.update(MLDictionaryFeatureProvider(notArrays));
    EXPECT_EQ(state.hiddenState, hidden);
}

TEST(TdtDurationMappingTest, MapsInsideTheTableAndNamesTheIndexOutside) {
    const std::vector<std::int64_t> bins{0, 1, 2, 3, 4};
    // Valid indices run from 0 to bins.size() − 1, and the result is the bin's value, which here
    // equals its index.
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, bins), 0);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(failureText([&] { TdtDurationMapping::mapDurationBin(5, bins); }),
              "Duration bin index out of range: 5");
    EXPECT_EQ(failureText([&] { TdtDurationMapping::mapDurationBin(-1, bins); }),
              "Duration bin index out of range: -1");
    try {
        TdtDurationMapping::mapDurationBin(5, bins);
    } catch (const ASRError& error) {
        // what() adds the "ASR processing failed: " prefix to the message.
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 5");
    }
}

// Positional arguments follow the accessor order used below. They are sample rate 22050, the TDT
// config, encoder hidden size 512 and the concurrency. Next come streaming on with threshold 99,
// the mel chunk context override, dual decode arbitration, seam gap repair, the min gap seconds
// and seam timing realignment.
ASRConfig configWith(std::int64_t blankId, std::int64_t concurrency, double minGap) {
    TdtConfig tdt;
    tdt.blankId = blankId;
    tdt.maxSymbolsPerStep = 7;
    return ASRConfig(22050, tdt, 512, concurrency, true, 99, false, true, false, minGap, false);
}

TEST(TdtDecoderV2Test, AdaptsOnlyTheBlankId) {
    const ASRConfig alreadyV2 = configWith(1024, 3, 2.0);
    // A config whose blank id is already 1024 comes back equal.
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(alreadyV2), alreadyV2);

    const ASRConfig adapted = TdtDecoderV2::adaptConfigForV2(ASRConfig::defaultConfig());
    EXPECT_EQ(adapted.tdtConfig().blankId, 1024);
    TdtConfig expectedTdt = TdtConfig::defaultConfig();
    expectedTdt.blankId = 1024;
    const ASRConfig& base = ASRConfig::defaultConfig();
    // Every setting other than the blank id is rebuilt from the default, so any other change would
    // break equality.
    EXPECT_EQ(adapted, ASRConfig(base.sampleRate(), expectedTdt, base.encoderHiddenSize(),
                                 base.parallelChunkConcurrency(), base.streamingEnabled(), base.streamingThreshold(),
                                 base.melChunkContextOverride(), base.dualDecodeArbitration(), base.seamGapRepair(),
                                 base.seamGapRepairMinGapSeconds(), base.seamTimingRealignment()));
}

TEST(TdtDecoderV2Test, SettingsKeepTheirClampedValues) {
    // ASRConfig clamps at construction, so unclamped settings cannot reach the adapter.
    const ASRConfig fromV3 = TdtDecoderV2::adaptConfigForV2(configWith(8192, 0, 0.2));
    // Concurrency 0 reads back as 1 and the 0.2 s min gap as 0.5 s. The adapter keeps
    // maxSymbolsPerStep and the sample rate.
    EXPECT_EQ(fromV3.parallelChunkConcurrency(), 1);
    EXPECT_EQ(fromV3.seamGapRepairMinGapSeconds(), 0.5);
    EXPECT_EQ(fromV3.tdtConfig().maxSymbolsPerStep, 7);
    EXPECT_EQ(fromV3.sampleRate(), 22050);
    // A config whose blank id is already 1024 shows the same clamped values.
    const ASRConfig v2 = configWith(1024, 0, 0.2);
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(v2).parallelChunkConcurrency(), 1);
    EXPECT_EQ(TdtDecoderV2::adaptConfigForV2(v2).seamGapRepairMinGapSeconds(), 0.5);
}

}  // namespace
}  // namespace tessaro
