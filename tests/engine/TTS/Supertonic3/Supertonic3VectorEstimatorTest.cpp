/*
 * Checks how each vector-estimator option names its download variant and the files a repository
 * must hold. It also covers the default option, equality, and the raw names and lookups of the
 * quantization and voice enums.
 */
#include "engine/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"

#include "engine/ModelNames.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Quantization.hpp"
#include "engine/TTS/Supertonic3/Supertonic3Voice.hpp"

#include <gtest/gtest.h>

namespace tessaro {
namespace {

using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;
using Names = ModelNames::NameSet;

// Files every option requires; each row adds its estimator files to these.
const Names shared{"TextEncoder_v2.mlmodelc", "DurationPredictor_v2.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                   "unicode_indexer.json"};

// The set is taken by value, so `shared` stays unchanged.
Names with(Names names, std::initializer_list<std::string> more) {
    names.insert(more);
    return names;
}

TEST(Supertonic3VectorEstimatorTest, EachVariantNamesItsDownloadAndRequiredFiles) {
    struct Row {
        VE option;
        std::optional<std::string> variant;
        Names required;
    };
    // fp16 dynamic has no variant and uses the base estimator. Each dynamic quantization needs one
    // variant file, and each ANE-bucketed one needs three, for the 128, 256 and 512 buckets.
    const Row rows[] = {
        {VE::fp16Dynamic(), std::nullopt, with(shared, {"VectorEstimator_v2.mlmodelc"})},
        {VE::dynamic(Q::int8), "dyn-int8", with(shared, {"VectorEstimatorVariants/VectorEstimator_v2_int8.mlmodelc"})},
        {VE::dynamic(Q::int6), "dyn-int6", with(shared, {"VectorEstimatorVariants/VectorEstimator_v2_int6.mlmodelc"})},
        {VE::dynamic(Q::int4), "dyn-int4", with(shared, {"VectorEstimatorVariants/VectorEstimator_v2_int4.mlmodelc"})},
        {VE::aneBucketed(Q::int4), "ane-int4",
         with(shared, {"VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc",
                       "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc",
                       "VectorEstimatorVariants/VectorEstimator_v2_L512_int4.mlmodelc"})},
        {VE::aneBucketed(Q::int8), "ane-int8",
         with(shared, {"VectorEstimatorVariants/VectorEstimator_v2_L128_int8.mlmodelc",
                       "VectorEstimatorVariants/VectorEstimator_v2_L256_int8.mlmodelc",
                       "VectorEstimatorVariants/VectorEstimator_v2_L512_int8.mlmodelc"})},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.option.downloadVariant(), row.variant) << row.variant.value_or("none");
        EXPECT_EQ(ModelNames::Supertonic3::requiredFiles(row.option.downloadVariant()), row.required)
            << row.variant.value_or("none");
    }
}

TEST(Supertonic3VectorEstimatorTest, DefaultIsBucketedInt4AndEqualityComparesCaseAndQuantisation) {
    // Equality compares both the kind, dynamic or bucketed, and the quantization. fp16 dynamic
    // carries no quantization.
    EXPECT_EQ(VE::defaultValue(), VE::aneBucketed(Q::int4));
    EXPECT_EQ(VE::defaultValue().downloadVariant(), "ane-int4");
    EXPECT_NE(VE::dynamic(Q::int4), VE::aneBucketed(Q::int4));
    EXPECT_NE(VE::dynamic(Q::int4), VE::dynamic(Q::int8));
    EXPECT_EQ(VE::fp16Dynamic(), VE::fp16Dynamic());
    EXPECT_EQ(VE::fp16Dynamic().quantization(), std::nullopt);
}

TEST(Supertonic3QuantizationTest, RawValuesInOrder) {
    std::vector<std::string> names;
    // Raw values come as int8, int6, int4 in that order, and parsing is case-sensitive.
    for (const auto quantization : allSupertonic3Quantizations) names.emplace_back(rawValue(quantization));
    EXPECT_EQ(names, (std::vector<std::string>{"int8", "int6", "int4"}));
    EXPECT_EQ(supertonic3QuantizationFromRawValue("int6"), Q::int6);
    EXPECT_EQ(supertonic3QuantizationFromRawValue("INT6"), std::nullopt);
}

TEST(Supertonic3VoiceTest, NamesFilesAndLookUpInAnySpelling) {
    std::vector<std::string> names;
    // Voices list F1–F5 then M1–M5. Unlike quantization, name lookup ignores case, an unknown or
    // empty name gives nullopt, and voice files sit under voice_styles/.
    for (const auto voice : allSupertonic3Voices) names.emplace_back(rawValue(voice));
    EXPECT_EQ(names, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"}));
    EXPECT_EQ(defaultSupertonic3Voice, Supertonic3Voice::m1);
    EXPECT_EQ(supertonic3VoiceNamed("f3"), Supertonic3Voice::f3);
    EXPECT_EQ(supertonic3VoiceNamed("M5"), Supertonic3Voice::m5);
    EXPECT_EQ(supertonic3VoiceNamed("x1"), std::nullopt);
    EXPECT_EQ(supertonic3VoiceNamed(""), std::nullopt);
    EXPECT_EQ(fileName(Supertonic3Voice::m2), "voice_styles/M2.json");
}

}  // namespace
}  // namespace tessaro
