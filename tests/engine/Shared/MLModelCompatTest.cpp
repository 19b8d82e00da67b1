/*
 * Runs a scripted model bundle through `compatPrediction` and feeds its output back in as the next
 * input with `ZeroCopyFeatureProvider::chain`. It also checks that an input without the required
 * feature raises MLError.
 */
#include "engine/Shared/MLModelCompat.hpp"

#include "engine/Shared/ZeroCopyFeatureProvider.hpp"
#include "platform/ml/ScriptedModel.hpp"

#include "tests/support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace tessaro;
using namespace platform::ml;

namespace {

// Doubles "x" into "y".
class DoublingModel : public ScriptedModel {
public:
    // Both features are float32 vectors of 3; the chained call renames output y to input x.
    DoublingModel() {
        description_.inputDescriptionsByName = {{"x", multiArrayFeature("x", MLMultiArrayDataType::float32, {3})}};
        description_.outputDescriptionsByName = {{"y", multiArrayFeature("y", MLMultiArrayDataType::float32, {3})}};
    }

    void predict(const MLFeatureProvider& inputs, MLState*, MLPredictionOutputs& outputs) const override {
        const MLMultiArray& x = *inputs.featureValue("x")->multiArrayValue();
        MLMultiArray& y = outputs.array("y", {3});
        for (std::int64_t index = 0; index < 3; ++index) y.setValue(index, 2 * x.value(index));
    }
};

}  // namespace

TEST(MLModelCompatTest, PredictionsChainThroughAScriptedBundle) {
    // Registers the factory under the name the bundle written below refers to, so that loading the
    // bundle builds a DoublingModel.
    ScriptedModelRegistry::add("Doubling", [](const ScriptedParameters&) { return std::make_unique<DoublingModel>(); });
    const testsupport::TemporaryFolder folder;
    writeScriptedBundle(folder / "Doubling.mlmodelc", {"Doubling", {}});
    auto model = MLModel::load(folder / "Doubling.mlmodelc");

    auto x = MLMultiArray::make({3}, MLMultiArrayDataType::float32);
    x->setValue(2, 1.25);
    // With x[2] = 1.25, the first pass gives 2.5 and the chained pass gives 5.0.
    auto first = compatPrediction(*model, MLDictionaryFeatureProvider(multiArrayFeatures({{"x", x}})), {});
    auto next = ZeroCopyFeatureProvider::chain(*first, "y", "x");
    ASSERT_TRUE(next);
    auto second = compatPrediction(*model, *next, {});
    EXPECT_EQ(second->featureValue("y")->multiArrayValue()->value(2), 5.0);
    // An empty provider lacks "x", so prediction throws.
    EXPECT_THROW(compatPrediction(*model, MLDictionaryFeatureProvider({}), {}), MLError);
}
