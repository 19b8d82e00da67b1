/*
 * Pins the Nano synthesizer's fixed numbers. The sampling defaults are checked as the exact double
 * value of the nearest float, so a constant declared as double would fail. The relations between
 * context, prefill and sample rate are checked as arithmetic, and each output capacity is checked
 * against its token and mel-frame buckets, its model folder names and its vocoder noise length.
 */
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "engine/TTS/Chatterbox/Nano/ChatterboxNanoOutputCapacity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaro {
namespace {

namespace C = ChatterboxNanoConstants;

TEST(ChatterboxNanoConstantsTest, SamplingDefaultsAreSinglePrecision) {
    // 0.8 has no exact float form, so only a float constant widens to exactly this double.
    EXPECT_EQ(static_cast<double>(C::temperature), 0.800000011920929);
    EXPECT_EQ(static_cast<double>(C::topP), 0.949999988079071);
    EXPECT_EQ(static_cast<double>(C::repetitionPenalty), 1.2000000476837158);
    EXPECT_EQ(C::topK, 1000);
}

TEST(ChatterboxNanoConstantsTest, FixedRelations) {
    EXPECT_EQ(C::layerStateElements, 1'179'648);
    // The decode budget must fit after the prefill plus one more position in the context.
    EXPECT_GE(C::maxContext - 1 - C::prefillLength, C::maxNewTokens);
    // With 24,000 Hz this gives 480 samples per mel frame, so 25 tokens of two frames each make
    // one second.
    EXPECT_EQ(2 * C::samplesPerMelFrame * 25, C::sampleRate);
}

TEST(ChatterboxNanoConstantsTest, CapacityTable) {
    struct Row {
        ChatterboxNanoOutputCapacity capacity;
        int tokens;
        int frames;
        const char* flow;
        const char* vocoder;
        int noise;
    };
    // Extended doubles every bucket, and the noise length is frames × 480, so 1000 × 480 =
    // 480,000.
    for (const auto& row : {Row{ChatterboxNanoOutputCapacity::standard, 500, 1000, "FlowMean-N500-fp16.mlmodelc",
                                "HiFT-T1000-fp16.mlmodelc", 480'000},
                            Row{ChatterboxNanoOutputCapacity::extended, 1000, 2000, "FlowMean-N1000-fp16.mlmodelc",
                                "HiFT-T2000-fp16.mlmodelc", 960'000}}) {
        SCOPED_TRACE(std::string(rawValue(row.capacity)));
        EXPECT_EQ(flowTokenBucket(row.capacity), row.tokens);
        EXPECT_EQ(melFrameBucket(row.capacity), row.frames);
        EXPECT_EQ(flowModelFile(row.capacity), row.flow);
        EXPECT_EQ(vocoderModelFile(row.capacity), row.vocoder);
        EXPECT_EQ(vocoderNoiseLength(row.capacity), row.noise);
    }
}

}  // namespace
}  // namespace tessaro
