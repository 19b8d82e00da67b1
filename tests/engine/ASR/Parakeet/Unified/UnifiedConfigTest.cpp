/*
 * Checks the sizes UnifiedConfig derives from its frame counts for four catalogue geometries. It
 * also checks that each out-of-range or overflowing constructor field is refused with its name in
 * the message, and how encoder precision names are parsed.
 */
#include "engine/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "engine/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"

#include "tests/engine/ASR/Parakeet/Unified/UnifiedTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using tessaro::UnifiedConfig;
using unifiedtest::catalogue;

TEST(UnifiedConfigTest, DerivedValuesOfTheCatalogueGeometries) {
    struct Case {
        UnifiedConfig config;
        std::int64_t latencyMs, windowSamples, chunkSamples, rightSamples, melFrames;
        std::string suffix;
    };
    // Trace for 13/13: a frame is 1280 samples (80 ms). The window is (70 + 13 + 13) × 1280 =
    // 122880 samples, the chunk and right parts are 13 × 1280 = 16640 each, and the latency is (13
    // + 13) × 80 = 2080 ms. For 7/1 the latency is 8 × 80 = 640 ms.
    for (const Case& c : {Case{catalogue(13, 13), 2080, 122880, 16640, 16640, 769, "70_13_13"},
                          Case{catalogue(7, 7), 1120, 107520, 8960, 8960, 673, "70_7_7"},
                          Case{catalogue(2, 2), 320, 94720, 2560, 2560, 593, "70_2_2"},
                          Case{catalogue(7, 1), 640, 99840, 8960, 1280, 625, "70_7_1"}}) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(c.config.latencyMs(), c.latencyMs);
        EXPECT_EQ(c.config.windowSamples(), c.windowSamples);
        EXPECT_EQ(c.config.chunkSamples(), c.chunkSamples);
        EXPECT_EQ(c.config.rightSamples(), c.rightSamples);
        EXPECT_EQ(c.config.windowSamples() / 160 + 1, c.melFrames);
        EXPECT_EQ(c.config.contextSuffix(), c.suffix);
    }
    // No look-ahead and no left context are allowed.
    EXPECT_EQ(UnifiedConfig(0, 1, 0, 16000, 1280, 128, 2, 640, 1024, 10, false).windowSamples(), 1280);
}

TEST(UnifiedConfigTest, RefusesFieldsOutsideTheirRangeNamingThem) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::array<std::int64_t, 10> fields;
        std::string field;
    };
    // The fields are, in order: leftFrames, chunkFrames, rightFrames, sampleRate, frameSamples,
    // melFeatures, decoderLayers, decoderHidden, blankIdx and maxSymbolsPerFrame.
    const std::array<std::int64_t, 10> good{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10};
    auto with = [&](std::size_t index, std::int64_t value) {
        auto fields = good;
        fields[index] = value;
        return fields;
    };
    // blankIdx must fit a signed 32-bit value, so 2^31 and −2^31 − 1 are refused. The huge values
    // are chosen so that the named sum or product overflows 64 bits. For example, 96 frames ×
    // max/50 samples overflows windowSamples, and 2 layers × (max/2 + 1) overflows the decoder
    // product.
    for (const Case& c : {Case{with(0, -1), "leftFrames"}, Case{with(1, 0), "chunkFrames"},
                          Case{with(2, -1), "rightFrames"}, Case{with(3, 0), "sampleRate"},
                          Case{with(4, 0), "frameSamples"}, Case{with(5, 0), "melFeatures"},
                          Case{with(6, 0), "decoderLayers"}, Case{with(7, 0), "decoderHidden"},
                          Case{with(8, std::int64_t{1} << 31), "blankIdx"},
                          Case{with(8, -(std::int64_t{1} << 31) - 1), "blankIdx"},
                          Case{with(9, 0), "maxSymbolsPerFrame"}, Case{with(0, big), "leftFrames + chunkFrames"},
                          Case{with(4, big / 50), "windowSamples"}, Case{with(4, big / 20000), "latencyMs"},
                          Case{with(7, big / 2 + 1), "decoderLayers x decoderHidden"},
                          Case{with(3, big / 10), "sampleRate"}}) {
        const auto& f = c.fields;
        try {
            UnifiedConfig(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], true);
            ADD_FAILURE() << c.field;
        } catch (const std::invalid_argument& error) {
            // Only the presence of the field name in the message is checked, not the full wording.
            EXPECT_NE(std::string(error.what()).find(c.field), std::string::npos) << error.what();
        }
    }
}

TEST(UnifiedConfigTest, EncoderPrecisionRawValues) {
    using tessaro::UnifiedEncoderPrecision;
    EXPECT_EQ(tessaro::unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_EQ(tessaro::unifiedEncoderPrecisionFromRawValue("int8"), UnifiedEncoderPrecision::int8);
    // Matching is exact and case-sensitive, so other spellings and the empty string give nullopt.
    for (const char* text : {"INT8", "float16", "", "fp32"}) {
        EXPECT_EQ(tessaro::unifiedEncoderPrecisionFromRawValue(text), std::nullopt) << text;
    }
    EXPECT_EQ(tessaro::allUnifiedEncoderPrecisions[0], UnifiedEncoderPrecision::int8);
}

}  // namespace
