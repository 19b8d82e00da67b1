/*
 * Tests the two zero-copy providers that rename one output of a model so it can be fed as the next
 * model's input. `chain` looks up the source feature and returns a provider offering that same
 * array under the input name, or nothing when the source name is absent. The diarizer variant also
 * merges extra features, and `batchProvider` builds one waveform-and-mask provider per pair.
 * Arrays are compared by pointer, so a passing test means the provider hands back the very array
 * it was given.
 */
#include "engine/Shared/ZeroCopyDiarizerFeatureProvider.hpp"
#include "engine/Shared/ZeroCopyFeatureProvider.hpp"

#include <gtest/gtest.h>

using namespace tessaro;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Each call makes a new two-element float32 array, so pointer comparisons tell the arrays apart.
std::shared_ptr<MLMultiArray> array() { return MLMultiArray::make({2}, MLMultiArrayDataType::float32); }

}  // namespace

TEST(ZeroCopyFeatureProviderTest, ChainCarriesTheSameArrayUnderTheInputName) {
    auto encoder = array();
    MLDictionaryFeatureProvider output(platform::ml::multiArrayFeatures({{"encoder", encoder}, {"length", array()}}));

    auto chained = ZeroCopyFeatureProvider::chain(output, "encoder", "encoder_output");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"encoder_output"}));
    EXPECT_EQ(chained->featureValue("encoder_output")->multiArrayValue(), encoder);
    // Only the renamed feature is offered; both the original name and the other output ("length")
    // are dropped.
    EXPECT_FALSE(chained->featureValue("encoder"));
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "x"));
}

TEST(ZeroCopyDiarizerFeatureProviderTest, ChainMergesAdditionalFeatures) {
    auto embeddings = array();
    auto stale = array();
    auto mask = array();
    MLDictionaryFeatureProvider output(platform::ml::multiArrayFeatures({{"embeddings", embeddings}}));

    auto chained = ZeroCopyDiarizerFeatureProvider::chain(
        output, "embeddings", "input", {{"input", MLFeatureValue(stale)}, {"mask", MLFeatureValue(mask)}});
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"input", "mask"}));
    EXPECT_EQ(chained->featureValue("input")->multiArrayValue(), embeddings);
    EXPECT_EQ(chained->featureValue("mask")->multiArrayValue(), mask);
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "input", {}));
}

TEST(ZeroCopyDiarizerFeatureProviderTest, BatchPairsUpToTheShorterList) {
    std::vector<std::shared_ptr<MLMultiArray>> waveforms = {array(), array(), array()};
    std::vector<std::shared_ptr<MLMultiArray>> masks = {array(), array()};
    // Three waveforms and two masks give two providers; the third waveform is left unpaired.
    auto providers = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[1].featureValue("waveform")->multiArrayValue(), waveforms[1]);
    EXPECT_EQ(providers[1].featureValue("mask")->multiArrayValue(), masks[1]);
    EXPECT_EQ(providers[0].featureNames(), (std::set<std::string>{"mask", "waveform"}));
}
